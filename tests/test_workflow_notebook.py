"""The example notebook executed by a real kernel: every panel lands where it should and nothing fails."""

import json
import pathlib
import re
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


@pytest.fixture(scope="module")
def executed(tmp_path_factory):
    pytest.importorskip("nbclient")
    sys.path.insert(0, str(EXAMPLES))
    try:
        import run_workflow
    finally:
        sys.path.remove(str(EXAMPLES))
    return run_workflow.execute(tmp_path_factory.mktemp("workflow"))


def widget_models(notebook):
    state = notebook.metadata["widgets"]["application/vnd.jupyter.widget-state+json"]["state"]
    return list(state.values())


def html_values(notebook):
    return [m["state"].get("value", "") for m in widget_models(notebook) if m["model_name"] == "HTMLModel"]


def toggle_options(notebook):
    return [tuple(m["state"]["_options_labels"]) for m in widget_models(notebook)
            if m["model_name"] == "ToggleButtonsModel"]


def test_no_cell_and_no_output_area_holds_an_error(executed):
    cell_errors = [o for c in executed.cells if c.cell_type == "code" for o in c.outputs if o.output_type == "error"]
    area_errors = [o for m in widget_models(executed) if m["model_name"] == "OutputModel"
                   for o in m["state"].get("outputs", []) if o.get("output_type") == "error"]
    assert cell_errors == [] and area_errors == []
    assert "Traceback" not in json.dumps(widget_models(executed))


def test_every_panel_shows_its_first_widgets(executed):
    toggles = toggle_options(executed)
    assert ("Global-Interpretability", "Local-Interpretability") in toggles
    diagnosis = next(t for t in toggles if "WeakSpot" in t)
    assert diagnosis[0] == "Accuracy" and len(diagnosis) == 6
    assert any(t[0] == "Accuracy" and "WeakSpot" not in t for t in toggles)  # the comparison panel
    titles = [m["state"].get("_titles", {}) for m in widget_models(executed) if m["model_name"] == "TabModel"]
    assert any("Permutation Importance" in json.dumps(t) for t in titles)  # the explanation panel


def test_training_registration_and_the_weak_region_table_landed(executed):
    values = "\n".join(html_values(executed))
    assert "Model Training Done" in values
    assert re.search(r"Register .*GAMI-Net.* Done", values) and re.search(r"Register .*ReLU-DNN.* Done", values)
    assert re.search(r"<th class='oth'>\[X\d+</th>", values) and "<th class='oth'>Gap</th>" in values
    assert "<tr class='otr grey'>" in values  # the excluded attribute in the summary table
