"""The executed example notebook in JupyterLab, in a real headless browser: its cells run again, the
panels render and the style sheet takes effect. A screenshot is kept under build/browser/."""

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
WIDGET_VIEW = ".jp-OutputArea-output .jupyter-widgets"
WIDGET_CELLS = ("() => [...document.querySelectorAll('.jp-CodeCell')]"
                ".filter(c => c.querySelector('.jp-OutputArea-output .jupyter-widgets')).length")
# What a widget shows instead of its view when the page has no widget manager.
TEXT_FORM = ("() => [...document.querySelectorAll('.jp-OutputArea-output')]"
             ".filter(o => /^\\w*Box\\(children=/.test(o.textContent.trim())).length")
BUSY = "() => [...document.querySelectorAll('.jp-InputPrompt')].some(e => e.textContent.includes('*'))"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(url, server, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and server.poll() is None:
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                if answer.status == 200:
                    return
        except OSError:
            time.sleep(0.5)
    raise TimeoutError(f"JupyterLab did not answer at {url.split('?')[0]} within {seconds} s")


class Lab:
    def __init__(self, url, log_path):
        self.url, self.log_path = url, log_path

    def log_tail(self):
        return self.log_path.read_text(errors="replace")[-3000:]


@pytest.fixture(scope="module")
def lab(tmp_path_factory, executed_workflow):
    """A JupyterLab server on a free local port with a fresh token, serving the executed example notebook."""
    if not os.path.exists(CHROMIUM):
        pytest.skip("Chromium is not installed (Debian's package chromium; .ci/run installs it)")
    from support.jupyter_env import jupyter_env

    root = tmp_path_factory.mktemp("lab")
    shutil.copy(executed_workflow, root / "workflow.ipynb")
    port, token = free_port(), secrets.token_hex(16)
    log_path = root / "server.log"
    with open(log_path, "wb") as log:
        # `-m jupyterlab`, not `jupyter lab`: the server, and so the kernel, is this interpreter.
        server = subprocess.Popen(
            [sys.executable, "-m", "jupyterlab", "--no-browser", "--ServerApp.ip=127.0.0.1", f"--port={port}",
             f"--IdentityProvider.token={token}", f"--ServerApp.root_dir={root}", "--allow-root"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=jupyter_env(root / "settings"))
    try:
        wait_for(f"http://127.0.0.1:{port}/api/status?token={token}", server, 180)
        yield Lab(f"http://127.0.0.1:{port}/lab/tree/workflow.ipynb?token={token}", log_path)
    finally:
        server.terminate()
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def computed(page, selector, prop):
    return page.evaluate("([s, p]) => { const e = document.querySelector(s); return e && getComputedStyle(e)[p]; }",
                         [selector, prop])


def menu(page, menu_name, item):
    page.click(f"#jp-MainMenu .lm-MenuBar-itemLabel:text-is('{menu_name}')")
    page.click(f".lm-Menu-itemLabel:text-is('{item}')")


def test_the_workflow_runs_and_renders_in_jupyterlab(lab):
    from playwright.sync_api import Error as PlaywrightError
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=CHROMIUM, args=["--no-sandbox"])
        page = browser.new_page(viewport={"width": 1400, "height": 1400})
        console = []
        page.on("console", lambda m: console.append(f"{m.type}: {m.text}") if m.type == "error" else None)
        started = time.monotonic()

        def reached(step):  # shown with a failure: how far it got, and when
            print(f"{time.monotonic() - started:6.1f} s  {step}", flush=True)

        try:
            page.goto(lab.url, timeout=2 * MINUTE)
            page.wait_for_selector(".jp-Notebook .jp-Cell", timeout=2 * MINUTE)
            # The notebook names its kernel; JupyterLab asks only when it cannot start that one.
            page.wait_for_selector(".jp-StatusBar-TextItem:has-text('Idle'), .jp-Dialog", timeout=2 * MINUTE)
            if page.locator(".jp-Dialog .jp-mod-accept").count():
                page.click(".jp-Dialog .jp-mod-accept")
                page.wait_for_selector(".jp-StatusBar-TextItem:has-text('Idle')", timeout=2 * MINUTE)
            reached("kernel idle")
            menu(page, "Edit", "Clear Outputs of All Cells")
            page.wait_for_function(f"() => !document.querySelector('{WIDGET_VIEW}')", timeout=MINUTE)
            menu(page, "Run", "Run All Cells")
            page.wait_for_function(BUSY, timeout=MINUTE)
            reached("cells running")
            page.wait_for_function(f"() => !({BUSY})()", timeout=8 * MINUTE)
            reached("cells done")

            errors = page.locator(ERROR_OUTPUT)
            assert errors.count() == 0, errors.all_inner_texts()
            assert page.evaluate(TEXT_FORM) == 0, "widgets shown as text: the widget manager is not in the page"
            assert page.evaluate(WIDGET_CELLS) >= 8  # every panel's cell shows widget views
            assert page.locator(".widget-toggle-buttons").count() >= 3  # interpretation, diagnosis, comparison
            assert page.locator(".widget-dropdown").count() >= 5
            assert page.get_by_text("Permutation Importance").count() > 0  # the last panel's first tab
            assert computed(page, ".card", "paddingTop") == "24px"
            assert computed(page, ".card", "backgroundColor") == "rgb(255, 255, 255)"
            assert computed(page, "tr.otr.grey", "backgroundColor") == "rgb(128, 128, 128)"
            assert computed(page, "tr.otr.hightlight", "backgroundColor") == "rgb(255, 255, 0)"
            # The widget's own button style outranks the sheet's .obtn in colour and corners.
            assert computed(page, "button.obtn", "textTransform") == "uppercase"
        except (AssertionError, PlaywrightError) as failure:
            try:
                text = page.inner_text(".jp-NotebookPanel")[-2000:]
            except PlaywrightError:
                text = "(no notebook on the page)"
            raise AssertionError(
                f"{failure}\nscreenshot: {SCREENSHOT}\npage text, its end:\n{text}\n"
                f"browser console errors: {console[-10:]}\nserver log, its end:\n{lab.log_tail()}") from failure
        finally:
            SCREENSHOT.parent.mkdir(parents=True, exist_ok=True)
            page.screenshot(path=str(SCREENSHOT))  # kept whether the test passed or not
            browser.close()
