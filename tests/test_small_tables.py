"""Every tab of the diagnosis and comparison panels, with every method and drop-down choice, on a
table of 100 rows (20 test rows): each view draws, or says in a notice what to change."""

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from ombrix.dashboard import checkupdeck, sessionhub, versusdeck
from ombrix.dashboard.sessionhub import Experiment
from ombrix.diagnoser import frailscan, gapprobe
from ombrix.models import diagnosis

from support.panel_recorder import Recorder
from support.platform_models import FAST_SETTINGS

ROWS = 100
SLICING = {"Histogram slicing", "HDR slicing", "Tree slicing", "Ensemble slicing"}
MODELS = ["Forest", "EBM"]


def table(task, seed=0):
    """A numeric and a text feature, each with gaps, and the target last."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"age": rng.uniform(20, 70, ROWS), "city": rng.choice(["Lyon", "Oslo", "Pune"], ROWS)})
    y = np.sin(frame["age"] / 10) + (frame["city"] == "Oslo") + rng.normal(0, 0.1, ROWS)
    frame.loc[rng.choice(ROWS, 8, replace=False), "age"] = np.nan
    frame.loc[rng.choice(ROWS, 6, replace=False), "city"] = np.nan
    frame["target"] = y if task == "Regression" else np.where(y > np.median(y), "yes", "no")
    return frame


@pytest.fixture(scope="module")
def experiments(tmp_path_factory):
    """Per task, an Experiment with a scikit-learn pipeline and an EBM registered, made when first asked."""
    made = {}

    def get(task):
        if task not in made:
            with pytest.MonkeyPatch.context() as patch:
                patch.chdir(tmp_path_factory.mktemp(task))
                exp = Experiment()
                exp.intake(data=table(task))
                exp.data_prepare()
                forest = RandomForestRegressor if task == "Regression" else RandomForestClassifier
                exp.register(exp.make_pipeline(forest(n_estimators=10, random_state=0)), "Forest")
                engine = exp.experiment
                engine.model_config_setting(**FAST_SETTINGS)
                engine.model_config["ebm"]["n_jobs"] = 1
                entry = engine.model_prepare()["ebm"]
                engine.custom_model_dict["EBM"] = entry
                engine.singlerun("EBM")
                exp.register(entry["pipeline"], "EBM")
            assert [len(p.te_idx) for p in engine.registered_pipeline.values()] == [20, 20]
            made[task] = exp
        return made[task]

    return get


@pytest.fixture
def rec(recorder, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return recorder.watch(sessionhub, checkupdeck, versusdeck, frailscan, gapprobe, diagnosis)


def inside(obj):
    """`obj` and every widget under it, through boxes and what output areas show now."""
    found, todo = [], [obj]
    while todo:
        w = todo.pop(0)
        found.append(w)
        todo += list(getattr(w, "children", ()))
        todo += [e[1] for e in Recorder.shown(w) if e[0] == "display" and isinstance(e[1], widgets.Widget)]
    return found


def opened_tab(rec, tab):
    """Selects `tab` in the panel shown last and returns the tab's widget."""
    (switch,) = [w for e in rec.top if e[0] == "display" for w in inside(e[1])
                 if isinstance(w, widgets.ToggleButtons) and tab in w.options][-1:]
    switch.value = tab
    frame = [w for w in inside(rec.top[-1][1]) if getattr(w, "children", ())[:1] == (switch,)][0]
    return rec.displayed(frame.children[1])[-1].children[0]


def open_panel(rec, exp, panel, model):
    rec.top.clear()
    if panel == "diagnosis":
        exp.model_diagnose()
        (picker,) = [w for w in inside(rec.top[-1][1])
                     if isinstance(w, widgets.Dropdown) and w.options[:1] == ("Select Model",)]
        picker.value = model
    else:
        exp.model_compare()
        root = rec.top[-1][1]
        selects = [w for w in inside(root) if isinstance(w, widgets.Dropdown) and w.options[:1] == ("Select Model",)]
        for select, name in zip(selects, MODELS):
            select.value = name
        (button,) = [w for w in inside(root) if isinstance(w, widgets.Button) and w.description == "Compare"]
        button.click()


def check(rec, tab, what):
    """No area of the tab holds an error, and every one shows something: a figure, a widget or text."""
    areas = [w for w in inside(tab) if isinstance(w, widgets.Output)]
    assert areas, what
    for area in areas:
        assert rec.errors(area) == [], (what, rec.errors(area))
        assert rec.shown(area), what


def notices(tab):
    return [w.value for w in inside(tab) if isinstance(w, widgets.HTML) and "notification error" in w.value]


def sweep_slicing(rec, tab, method, what):
    controls = [w for w in inside(tab) if isinstance(w, widgets.Dropdown)]
    (approach,) = [d for d in controls if SLICING & set(d.options)]
    first, second = [d for d in controls if "city" in d.options]
    approach.value = method
    for feature1, feature2 in [("age", "None"), ("city", "None"), ("age", "city"), ("city", "age")]:
        first.value, second.value = feature1, feature2
        check(rec, tab, (what, feature1, feature2))
    assert notices(tab) == [], what


def sweep_drop_downs(rec, tab, what):
    for control in [w for w in inside(tab) if isinstance(w, widgets.Dropdown)]:
        for option in control.options:
            control.value = option
            check(rec, tab, (what, control.options, option))


DIAGNOSIS = [("Accuracy", None), ("Reliability", None), ("Robustness", None), ("Resilience", None)]
DIAGNOSIS += [("WeakSpot", m) for m in ["Histogram slicing", "HDR slicing", "Tree slicing", "Ensemble slicing"]]
DIAGNOSIS += [("Overfit", m) for m in ["Histogram slicing", "Tree slicing"]]  # its overfit and underfit views
COMPARISON = [("Accuracy", None), ("Reliability", None), ("Robustness", None), ("Resilience", None)]
CASES = [(task, "diagnosis", tab, method) for task in ["Regression", "Classification"] for tab, method in DIAGNOSIS]
CASES += [(task, "comparison", tab, None) for task in ["Regression", "Classification"] for tab, _ in COMPARISON]


@pytest.mark.parametrize("task, panel, tab, method", CASES)
def test_every_view_draws_or_says_what_to_change(experiments, rec, task, panel, tab, method):
    exp = experiments(task)
    for model in MODELS if panel == "diagnosis" else ["compared"]:
        open_panel(rec, exp, panel, model)
        shown = opened_tab(rec, tab)
        what = (task, panel, tab, method, model)
        if method:
            sweep_slicing(rec, shown, method, what)
            continue
        check(rec, shown, what)
        if tab != "Reliability":
            sweep_drop_downs(rec, shown, what)
            assert notices(shown) == [], what
            continue
        # 20 test rows calibrate a classifier at the default coverage 0.9, a regressor (a quarter of
        # them calibrating) only from about 0.2 to 0.8.
        (coverage,) = [w for w in inside(shown) if isinstance(w, widgets.BoundedFloatText)]
        if task == "Regression":
            assert any("needs at least 40 test rows; it has 20" in n for n in notices(shown)), what
            coverage.value = 0.7
        check(rec, shown, what)
        assert notices(shown) == [], what
        sweep_drop_downs(rec, shown, what)
        for refused in [0.0, 1.0, 0.95]:
            coverage.value = refused
            assert notices(shown) and all(rec.errors(a) == [] for a in inside(shown) if isinstance(a, widgets.Output))
