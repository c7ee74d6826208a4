"""A user's own CSV with gaps in a numeric and in a text column, from intake through every family to every panel."""

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from ombrix.dashboard import checkupdeck, insightdeck, sessionhub, tabledeck, versusdeck
from ombrix.dashboard.sessionhub import Experiment

from support.platform_models import DISPLAY_NAMES, FAST_SETTINGS

ROWS, NUMERIC_GAPS, TEXT_GAPS = 400, 30, 20


def write_csv(path, seed=0):
    """Two numeric features and a text one; "income" and "city" have gaps, "y" (last) has none."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"age": rng.uniform(20, 70, ROWS), "income": rng.lognormal(3, 0.5, ROWS),
                          "city": rng.choice(["Lyon", "Oslo", "Pune"], ROWS)})
    frame["y"] = (np.sin(frame["age"] / 10) + np.log(frame["income"]) + (frame["city"] == "Oslo")
                  + rng.normal(0, 0.1, ROWS))
    frame.loc[rng.choice(ROWS, NUMERIC_GAPS, replace=False), "income"] = np.nan
    frame.loc[rng.choice(ROWS, TEXT_GAPS, replace=False), "city"] = np.nan
    frame.to_csv(path, index=False)
    return path


def children_of(obj):
    """The widgets `obj` holds: a box's children and, for an output area, what was displayed in it."""
    found = list(getattr(obj, "children", ()))
    found += [e[1] for e in getattr(obj, "_events", ()) if e[0] == "display"]
    return [o for o in found if isinstance(o, widgets.Widget)]


def shown_widgets(rec):
    """Every widget reachable from what was displayed at the top, through boxes and output areas."""
    todo = [e[1] for e in rec.top if e[0] == "display" and isinstance(e[1], widgets.Widget)]
    seen = {}
    for obj in todo:  # grows while it is walked: breadth first, in the order things were shown
        if id(obj) not in seen:
            seen[id(obj)] = obj
            todo += children_of(obj)
    return list(seen.values())


def shown_errors(rec):
    """The errors recorded at the top or in an area that a user can reach."""
    errors = [e[1] for e in rec.top if e[0] == "error"]
    for obj in shown_widgets(rec):
        errors += rec.errors(obj)
    return errors


def newest(rec, kind, test=lambda w: True):
    return [w for w in shown_widgets(rec) if isinstance(w, kind) and test(w)]


def visit_every_option(rec, test):
    """Sets each shown drop-down or toggle row passing `test` to each of its options in turn."""
    for control in newest(rec, (widgets.Dropdown, widgets.ToggleButtons), test):
        for option in control.options:
            control.value = option


def pick_in_picker(rec, name):
    (picker,) = newest(rec, widgets.Dropdown, lambda d: d.options[:1] == ("Select Model",))
    picker.value = name


def figures_shown(rec):
    return sum(len(rec.figures(w)) for w in shown_widgets(rec))


@pytest.fixture(scope="module")
def experiment(tmp_path_factory):
    """An Experiment that took the CSV in, prepared it by default and trained and registered every family."""
    folder = tmp_path_factory.mktemp("gaps")
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(folder)
        exp = Experiment()
        exp.intake(data=pd.read_csv(write_csv(folder / "gaps.csv")))
        exp.data_prepare()
        engine = exp.experiment
        engine.model_config_setting(**dict(FAST_SETTINGS, relu_lr=0.01, relu_epochs=100))
        engine.model_config["ebm"]["n_jobs"] = 1
        for key, entry in engine.model_prepare().items():
            engine.custom_model_dict[DISPLAY_NAMES[key]] = entry
            engine.singlerun(DISPLAY_NAMES[key])
            exp.register(entry["pipeline"], DISPLAY_NAMES[key])
    return exp


@pytest.fixture
def rec(recorder, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return recorder.watch(sessionhub, tabledeck, insightdeck, checkupdeck, versusdeck)


def test_the_gaps_are_filled_and_every_family_trains(experiment, rec):
    data, engine = experiment.DataSet, experiment.experiment
    assert int(data.data["income"].isna().sum()) == NUMERIC_GAPS and int(data.data["city"].isna().sum()) == TEXT_GAPS
    summary = data.summary()
    assert summary["Numerical"].set_index("Attribute").loc["income", "Missing"] == NUMERIC_GAPS
    assert summary["Categorical"].set_index("Attribute").loc["city", "Missing"] == TEXT_GAPS
    assert data.category_levels["city"][0] == ["Lyon", "Oslo", "Pune"]
    assert list(engine.registered_pipeline) == ["EBM", "GAMI-Net", "ReLU-DNN"]
    gaps = data.data[["age", "income", "city"]].to_numpy(dtype=object)
    for pipeline in engine.registered_pipeline.values():
        assert np.isfinite(pipeline.scores_["test"]["MSE"]) and pipeline.scores_["test"]["R2"] > 0.5
        assert np.isfinite(pipeline.predict(gaps)).all()
    assert shown_errors(rec) == []


def test_every_panel_opens_without_an_error(experiment, rec):
    for name in ["EBM", "GAMI-Net", "ReLU-DNN"]:
        experiment.model_interpret()
        pick_in_picker(rec, name)
        visit_every_option(rec, lambda w: "Local-Interpretability" in w.options)
        gappy_row = int(np.flatnonzero(experiment.DataSet.data["city"].isna())[0])
        (index,) = newest(rec, widgets.BoundedIntText, lambda w: w.max == ROWS - 1)
        index.value = gappy_row
        assert shown_errors(rec) == [] and figures_shown(rec) > 0, name
        rec.top.clear()

        experiment.model_diagnose()
        pick_in_picker(rec, name)
        visit_every_option(rec, lambda w: "WeakSpot" in w.options)
        for feature in newest(rec, widgets.Dropdown, lambda d: "income" in d.options and d.value != "None"):
            feature.value = "income"
        approaches = newest(rec, widgets.Dropdown, lambda w: "Histogram slicing" in w.options)
        assert len(approaches) == 2  # weak spots, overfit and underfit
        visit_every_option(rec, lambda w: "Histogram slicing" in w.options)
        assert shown_errors(rec) == [] and figures_shown(rec) > 0, name
        rec.top.clear()

    experiment.model_compare()
    selects = newest(rec, widgets.Dropdown, lambda d: d.options[:1] == ("Select Model",))
    for select, name in zip(selects, ["EBM", "GAMI-Net", "ReLU-DNN"], strict=True):
        select.value = name
    (button,) = newest(rec, widgets.Button, lambda b: b.description == "Compare")
    button.click()
    visit_every_option(rec, lambda w: "Robustness" in w.options)
    assert len(newest(rec, widgets.ToggleButtons, lambda w: "Robustness" in w.options)) == 1
    assert shown_errors(rec) == [] and figures_shown(rec) > 0


def test_the_data_exploration_and_explanation_panels_open_without_an_error(experiment, rec):
    experiment.data_summary()
    experiment.eda()
    visit_every_option(rec, lambda w: "income" in w.options)
    assert figures_shown(rec) == 2 and shown_errors(rec) == []  # a distribution and the correlations
    for name in ["EBM", "GAMI-Net", "ReLU-DNN"]:
        rec.top.clear()
        experiment.model_explain()
        pick_in_picker(rec, name)
        visit_every_option(rec, lambda w: "income" in w.options)
        assert shown_errors(rec) == [], name
