"""The example notebook in JupyterLab, in a real headless browser: its cells run, the panels render and
the style sheet takes effect. A screenshot is kept under build/browser/."""

import os
import pathlib
import secrets
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
SCREENSHOT = ROOT / "build" / "browser" / "workflow.png"
MINUTE = 60_000  # milliseconds
ERROR_OUTPUT = ".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(url, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                if answer.status == 200:
                    return
        except OSError:
            time.sleep(0.5)
    raise TimeoutError(f"JupyterLab did not answer at {url} within {seconds} s")


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    """A JupyterLab server on a free local port with a fresh token, serving a copy of the example notebook."""
    if not os.environ.get("OMBRIX_BROWSER_TEST"):
        pytest.skip("set OMBRIX_BROWSER_TEST=1 to run the browser test")
    if not os.path.exists(CHROMIUM):
        pytest.skip("Chromium is not installed (Debian's package chromium)")
    pytest.importorskip("playwright.sync_api")
    pytest.importorskip("jupyterlab")
    root = tmp_path_factory.mktemp("lab")
    shutil.copy(ROOT / "examples" / "workflow.ipynb", root)
    port, token = free_port(), secrets.token_hex(16)
    log = open(root / "server.log", "wb")
    # Kernel specs name "python": let it be this interpreter, the one that has ombrix installed.
    env = dict(os.environ, PATH=os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")]))
    server = subprocess.Popen(
        [sys.executable, "-m", "jupyterlab", "--no-browser", "--ServerApp.ip=127.0.0.1", f"--port={port}",
         f"--IdentityProvider.token={token}", f"--ServerApp.root_dir={root}", "--allow-root"],
        stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        wait_for(f"http://127.0.0.1:{port}/api/status?token={token}", 180)
        yield f"http://127.0.0.1:{port}/lab/tree/workflow.ipynb?token={token}"
    finally:
        server.terminate()
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()


def computed(page, selector, prop):
    return page.evaluate("([s, p]) => getComputedStyle(document.querySelector(s))[p]", [selector, prop])


def test_the_workflow_runs_and_renders_in_jupyterlab(lab):
    from playwright.sync_api import TimeoutError as PlaywrightTimeout
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        page = browser.new_page(viewport={"width": 1400, "height": 1000})
        try:
            page.goto(lab, timeout=2 * MINUTE)
            try:  # JupyterLab asks which kernel to start
                page.click(".jp-Dialog .jp-mod-accept", timeout=MINUTE)
            except PlaywrightTimeout:
                pass
            page.wait_for_selector(".jp-Notebook .jp-Cell", timeout=MINUTE)
            page.wait_for_selector(".jp-StatusBar-TextItem:has-text('Idle')", timeout=2 * MINUTE)  # kernel ready
            page.click("#jp-MainMenu .lm-MenuBar-itemLabel:text-is('Run')")
            page.click(".lm-Menu-itemLabel:text-is('Run All Cells')")
            # The last cell's panel, or the first error (Run All stops there).
            last_panel = page.get_by_text("Permutation Importance").or_(page.locator(ERROR_OUTPUT))
            last_panel.first.wait_for(timeout=10 * MINUTE)
            page.wait_for_function(
                "() => ![...document.querySelectorAll('.jp-InputPrompt')].some(e => e.textContent.includes('*'))",
                timeout=5 * MINUTE)
            errors = page.locator(ERROR_OUTPUT)
            assert errors.count() == 0, errors.all_inner_texts()
            assert page.locator(".widget-toggle-buttons").count() >= 3  # interpretation, diagnosis, comparison
            assert page.locator(".widget-dropdown").count() >= 5
            assert computed(page, ".card", "paddingTop") == "24px"
            assert computed(page, ".card", "backgroundColor") == "rgb(255, 255, 255)"
            assert computed(page, "tr.otr.grey", "backgroundColor") == "rgb(128, 128, 128)"
            assert computed(page, "tr.otr.hightlight", "backgroundColor") == "rgb(255, 255, 0)"
            assert computed(page, "button.obtn", "backgroundColor") == "rgb(215, 30, 40)"
        finally:
            SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
            page.screenshot(path=str(SCREENSHOT), full_page=True)  # kept whether the test passed or not
            browser.close()
