"""The example notebook executed by a real kernel: every panel lands where it should and nothing fails."""

import json
import pathlib
import re
import subprocess
import sys

import nbformat
import pytest


@pytest.fixture(scope="module")
def executed(executed_workflow):
    return nbformat.read(executed_workflow, as_version=4)


def widget_models(notebook):
    state = notebook.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]
    return list(state.values())


def html_values(notebook):
    return [m["state"].get("value", "") for m in widget_models(notebook) if m["model_name"] == "HTMLModel"]


def toggle_options(notebook):
    return [tuple(m["state"]["_options_labels"]) for m in widget_models(notebook)
            if m["model_name"] == "ToggleButtonsModel"]


def shown_models(notebook):
    """The widget models the page shows: those the cells display, and all they hold, output areas included."""
    state = notebook.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]
    views = [o["data"]["application/vnd.jupyter.widget-view+json"]["model_id"]
             for c in notebook.cells if c.cell_type == "code" for o in c.outputs
             if "application/vnd.jupyter.widget-view+json" in o.get("data", {})]
    seen = set()
    while views:
        model_id = views.pop()
        if model_id in seen or model_id not in state:
            continue
        seen.add(model_id)
        text = json.dumps(state[model_id]["state"])
        views += re.findall(r"IPY_MODEL_([0-9a-f]+)", text) + re.findall(r'"model_id": "([0-9a-f]+)"', text)
    return [state[m] for m in seen]


def area_outputs(models):
    return [o for m in models if m["model_name"] == "OutputModel" for o in m["state"].get("outputs", [])]


def test_no_cell_and_no_shown_area_holds_an_error(executed):
    cell_errors = [o for c in executed.cells if c.cell_type == "code" for o in c.outputs if o.output_type == "error"]
    area_errors = [o for o in area_outputs(shown_models(executed)) if o.get("output_type") == "error"]
    assert cell_errors == [] and area_errors == []


def test_every_panel_shows_its_first_widgets(executed):
    toggles = toggle_options(executed)
    assert ("Global-Interpretability", "Local-Interpretability") in toggles
    diagnosis = next(t for t in toggles if "WeakSpot" in t)
    assert diagnosis[0] == "Accuracy" and len(diagnosis) == 6
    assert any(t[0] == "Accuracy" and "WeakSpot" not in t for t in toggles)  # the comparison panel
    titles = [m["state"].get("titles", []) for m in widget_models(executed) if m["model_name"] == "TabModel"]
    assert any("Permutation Importance" in json.dumps(t) for t in titles)  # the explanation panel


def test_training_registration_and_the_weak_region_table_landed(executed):
    values = "\n".join(html_values(executed))
    assert "Model Training Done" in values
    assert re.search(r"Register .*GAMI-Net.* Done", values) and re.search(r"Register .*ReLU-DNN.* Done", values)
    assert "<tr class='otr grey'>" in values  # the excluded attribute in the summary table
    outputs = area_outputs(shown_models(executed))
    printed = "".join(o.get("text", "") for o in outputs if o.get("output_type") == "stream")
    tables = [o["data"].get("text/html", "") for o in outputs if o.get("output_type") == "display_data"]
    assert "Weak Regions cut-off at test MSE: " in printed
    assert any("[X" in t and "Gap" in t for t in tables)  # the weak-region report


def test_the_notebook_runs_after_the_unit_tests_and_before_the_browser():
    # The README's order of the test command: unit tests, the notebook in a kernel, the browser.
    root = pathlib.Path(__file__).resolve().parent.parent
    done = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider"],
                          cwd=root, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    files = list(dict.fromkeys(line.split("::")[0] for line in done.stdout.splitlines() if "::" in line))
    assert len(files) > 2 and files[-2:] == ["tests/test_workflow_notebook.py", "tests/test_browser.py"], files
