"""The workflow object: import, construction, loading, preparation, model entries and panel launchers."""

import datetime
import io
import subprocess
import sys
import urllib.error

import ipywidgets as widgets
import numpy as np
import pandas as pd
import pytest

from ombrix.dashboard import sessionhub, tabledeck
from ombrix.dashboard.sessionhub import Experiment

IMPORTED = ["widgets", "display", "clear_output", "Javascript", "HTML", "np", "pd", "io", "time", "warnings",
            "pkg_resources", "mlflow", "plt", "DataSet", "Model", "PrepStage", "load_online_data",
            "ModelParameterPanel", "ModelTuningPanel", "ModelTrainingPanel", "PlotHeatmap", "PlotEffect", "PlotHBar",
            "CheckupDeck", "ExplainPanel", "InsightDeck", "EdaPanel", "TableDeck", "ModelVersusDeck", "OmWidget",
            "dispaly_css", "is_notebook", "expand_colab_cell_height", "is_colab", "get_ipython", "InlineBackend"]


def frame(n=40, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 3))
    return pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2], "y": x @ [1.0, 2.0, 3.0]})


@pytest.fixture
def rec(recorder):
    return recorder.watch(sessionhub, tabledeck)


@pytest.fixture
def engines(monkeypatch):
    """`Model` replaced by a recorder of its construction arguments."""
    made = []

    class FakeModel:
        def __init__(self, data_set, **kwargs):
            self.data_set, self.kwargs = data_set, kwargs
            self.registered_pipeline = {}
            made.append(self)

    monkeypatch.setattr(sessionhub, "Model", FakeModel)
    return made


def loaded(data=None):
    exp = Experiment()
    exp.intake(data=frame() if data is None else data)
    return exp


def top_html(rec):
    return [e[1].value for e in rec.top if e[0] == "display" and isinstance(e[1], widgets.HTML)]


# ---- Import and construction ----

def test_imports_are_bound_in_order():
    expected = [n for n in IMPORTED if n != "pkg_resources" or hasattr(sessionhub, n)]
    assert [n for n in vars(sessionhub) if n in IMPORTED] == expected
    assert sessionhub.InlineBackend.__module__.startswith("matplotlib_inline")


def test_import_ignores_every_warning_for_the_process():
    code = ("import warnings; import ombrix.dashboard.sessionhub as s; "
            "print(warnings.filters[0][:3] == ('ignore', None, Warning), hasattr(s, 'Experiment'))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["True", "True"]


@pytest.mark.parametrize("notebook, colab, calls, hooked", [
    (True, True, ["is_notebook"], True),
    (False, True, ["is_notebook", "is_colab"], True),
    (False, False, ["is_notebook", "is_colab"], False),
])
def test_the_style_hook_is_registered_only_in_a_notebook(monkeypatch, notebook, colab, calls, hooked):
    called, registered = [], []

    class Events:
        def register(self, event, fn):
            registered.append((event, fn))

    class Shell:
        events = Events()

    monkeypatch.setattr(sessionhub, "is_notebook", lambda: called.append("is_notebook") or notebook)
    monkeypatch.setattr(sessionhub, "is_colab", lambda: called.append("is_colab") or colab)
    monkeypatch.setattr(sessionhub, "get_ipython", lambda: Shell())
    backend = sessionhub.InlineBackend.instance()
    monkeypatch.setattr(backend, "print_figure_kwargs", {"bbox_inches": "tight"})
    Experiment()
    Experiment()
    assert called == calls * 2
    assert registered == ([("pre_run_cell", sessionhub.dispaly_css)] * 2 if hooked else [])
    assert backend.print_figure_kwargs == {"bbox_inches": None}


@pytest.mark.parametrize("args, kwargs, platform", [((), {}, "jupyter"), (("colab",), {}, "colab"),
                                                     ((), {"platform": "colab"}, "colab"), (("x",), {}, "x")])
def test_constructor_state(args, kwargs, platform):
    exp, other = Experiment(*args, **kwargs), Experiment()
    assert exp.platform == platform
    assert exp.model_lis == ["ebm", "gaminet", "reludnn"] and exp.model_lis is not other.model_lis
    assert list(exp.model_name_list.items()) == [("ebm", "EBM"), ("gaminet", "GAMI-Net"), ("reludnn", "ReLU-DNN")]
    assert exp.model_name_list is not other.model_name_list
    for name in ("inact_lis", "target_f", "task_type", "cv_fold", "test_ratio", "random_state", "inpute_enable",
                 "outlier_enable", "transform_enabl"):
        assert getattr(exp, name) == "None"
    assert exp.tuned_leaderboard.shape == (0, 0)
    assert not hasattr(exp, "DataSet") and not hasattr(exp, "experiment")


def test_config_on_a_fresh_object(rec):
    exp = Experiment()
    try:
        assert exp.config() is None
        assert pd.get_option("display.max_colwidth") == 200
    finally:
        pd.reset_option("display.max_colwidth")
    (table,) = [e[1] for e in rec.top]
    assert table is exp.config_info
    assert table.values.tolist() == [["Inactive columns name", "None"], ["Target colunm name", "None"],
                                     ["Task type", "None"], ["CV folds", "None"], ["Test ratio", "None"],
                                     ["Random state", "None"]]
    assert list(table.columns) == [0, 1]
    assert list(exp.preprocess_config) == [
        "impute", "numeric_imputation_strategy", "categorical_imputation_strategy", "outlier",
        "outlier_detection_strategy", "normalize", "normalize_strategy", "binning", "group_rare", "binning_strategy",
        "bins_num", "group_ratio", "encode", "encode_strategy"]
    assert exp.preprocess_config["normalize_strategy"] == "min_max"


# ---- Loading ----

@pytest.fixture
def loads(monkeypatch):
    """`load_online_data` replaced: `outcomes` maps a set name to a frame or to an error to raise."""
    asked, outcomes = [], {}

    def load(name):
        asked.append(name)
        outcome = outcomes.get(name)
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    monkeypatch.setattr(sessionhub, "load_online_data", load)
    return asked, outcomes


NETWORK_DOWN = urllib.error.URLError("name resolution failed")


def test_intake_by_name_loads_silently(rec, loads):
    asked, outcomes = loads
    outcomes["Friedman"] = outcomes["CaliforniaHousing_raw"] = frame()
    exp = Experiment()
    for name, set_name in [("Friedman", "Friedman"), ("CaliforniaHousing", "CaliforniaHousing_raw")]:
        before = getattr(exp, "DataSet", None)
        assert exp.intake(direct_data_name=name, data=frame(5)) is None
        assert asked[-1] == set_name and exp.DataSet is not before and len(exp.DataSet.data) == 40
    assert rec.top == []


@pytest.mark.parametrize("name, outcome, notice", [
    ("Covertype", None, 'Loading Fail: unknown data set "Covertype".'),
    ("<b>x</b>", None, 'Loading Fail: unknown data set "&lt;b&gt;x&lt;/b&gt;".'),
    ("BikeSharing", NETWORK_DOWN, "Loading Fail: No network."),
    ("BikeSharing", TimeoutError("timed out"), "Loading Fail: No network."),
    ("TaiwanCredit", ValueError("bad sheet"), "Loading Fail: ValueError: bad sheet"),
])
def test_intake_by_name_failure_keeps_the_data_set_and_says_why(rec, loads, name, outcome, notice):
    loads[1][name] = outcome
    exp = loaded()
    rec.top.clear()
    current = exp.DataSet
    exp.intake(name)
    assert exp.DataSet is current
    assert top_html(rec) == [f"<p class='notification error'>{notice}</p>"]
    exp.intake(name, frame(7))
    assert len(exp.DataSet.data) == 7


def test_intake_by_value_stores_and_shows_the_frame(rec):
    data = frame()
    exp = Experiment()
    exp.intake(data=data)
    assert exp.DataSet.columns == ["a", "b", "c", "y"]
    assert rec.top == [("display", data)]
    with pytest.raises(TypeError):
        exp.intake(data=[1, 2])
    assert exp.DataSet.columns == ["a", "b", "c", "y"]


def dropdown_intake(rec, exp):
    exp.intake()
    (_, select), (_, area) = rec.top
    return select, area


def test_intake_dropdown_offers_the_sets_and_loads_one(rec, loads):
    loads[1]["Friedman"] = data = frame()
    exp = Experiment()
    select, area = dropdown_intake(rec, exp)
    assert select.options == ("Select Data", "CoCircles", "Friedman", "BikeSharing", "TaiwanCredit",
                              "CaliforniaHousing_raw", "CaliforniaHousing_trim1", "CaliforniaHousing_trim2",
                              "Upload new data")
    assert select.value == "Select Data" and select.layout.width == "20%" and rec.shown(area) == []
    select.value = "Friedman"
    cap_out, shown = rec.displayed(area)
    assert shown is data and rec.shown(cap_out) == [] and exp.DataSet.columns == list(data.columns)
    select.value = "Select Data"
    assert rec.shown(area) == [] and exp.DataSet.columns == list(data.columns)


@pytest.mark.parametrize("outcome, notice", [
    (NETWORK_DOWN, "Loading Fail: No network."),
    (ConnectionResetError("reset"), "Loading Fail: No network."),
    (urllib.error.HTTPError("u", 404, "Not Found", {}, None), "Loading Fail: HTTPError: HTTP Error 404: Not Found"),
    (KeyError("sheet"), "Loading Fail: KeyError: &#x27;sheet&#x27;"),
    (None, "Loading Fail: TypeError: DataSet needs a pandas DataFrame as data, got NoneType."),
])
def test_intake_dropdown_failure_says_the_real_reason(rec, loads, outcome, notice):
    loads[1]["BikeSharing"] = outcome
    exp = loaded()
    rec.top.clear()
    current = exp.DataSet
    select, area = dropdown_intake(rec, exp)
    select.value = "BikeSharing"
    cap_out, message = rec.displayed(area)
    assert message.value == f"<p class='notification error'>{notice}</p>"
    assert rec.shown(cap_out) == [] and exp.DataSet is current


def test_the_errors_that_mean_no_network_are_looked_up_when_a_load_fails(rec, loads, monkeypatch):
    class Offline(Exception):
        pass

    monkeypatch.setattr(sessionhub, "HTTPException", Offline)
    loads[1]["BikeSharing"] = Offline("proxy down")
    exp = loaded()
    rec.top.clear()
    select, area = dropdown_intake(rec, exp)
    select.value = "BikeSharing"
    assert rec.displayed(area)[1].value == "<p class='notification error'>Loading Fail: No network.</p>"


def upload(csv_upload, content):
    csv_upload.value = ({"name": "d.csv", "type": "text/csv", "size": len(content), "content": memoryview(content),
                         "last_modified": datetime.datetime(2026, 1, 1)},)


def test_upload_reads_the_csv_and_a_bad_file_is_offered_again(rec):
    exp = loaded(frame(9))
    rec.top.clear()
    current = exp.DataSet
    select, area = dropdown_intake(rec, exp)
    select.value = "Upload new data"
    (box,) = rec.displayed(area)
    (csv_upload, sig), cap_out = box.children[0].children, box.children[1]
    assert csv_upload.accept == "csv" and not csv_upload.multiple and sig.value == "File size limit 10MB for the widget"

    upload(csv_upload, b"p,q\n\xff\xfe,2\n")
    (message,) = rec.displayed(cap_out)
    assert message.value.startswith("<p class='notification error'>Loading Fail: UnicodeDecodeError: ")
    assert not csv_upload.disabled and exp.DataSet is current

    upload(csv_upload, b"p,q\n1,2\n3,4\n")
    (shown,) = rec.displayed(cap_out)
    assert shown.values.tolist() == [[1, 2], [3, 4]] and exp.DataSet.columns == ["p", "q"]
    assert csv_upload.disabled and isinstance(exp.data_name, io.StringIO)
    assert "Loading..." in [getattr(e[1], "value", None) for e in rec.events(cap_out) if e[0] == "display"]

    select.value = "Select Data"
    select.value = "Upload new data"
    (box,) = rec.displayed(area)
    assert box.children[0].children[0] is not csv_upload and not box.children[0].children[0].disabled
    assert box.children[1] is cap_out and rec.displayed(cap_out)[0] is shown


# ---- Scripted preparation ----

class FakeDataSet:
    """Records the preparation calls; columns subtract as the data set's do."""

    def __init__(self, types):
        from ombrix.data.base import ColumnList

        self.columns = ColumnList(types)
        self.meta_info = {n: {"type": t} for n, t in types.items()}
        self.calls = []

    def __getattr__(self, name):
        if name in ("data_prepare", "preprocessing", "prepare_splits"):
            return lambda **kw: self.calls.append((name, kw))
        raise AttributeError(name)


@pytest.mark.parametrize("kwargs, inactive, target, task", [
    ({}, [], "y", "Regression"),
    ({"task_type": "Classification"}, [], "y", "Classification"),
    ({"target": "k"}, [], "k", "Classification"),
    ({"feature_include": ["a", "b"], "feature_exclude": ["c"]}, ["c", "k", "y"], "y", "Regression"),
])
def test_data_process(rec, kwargs, inactive, target, task):
    exp = Experiment()
    exp.DataSet = FakeDataSet({"a": "numerical", "b": "numerical", "c": "numerical", "k": "categorical",
                               "y": "numerical"})
    exp.data_process(**kwargs, with_display=False)
    assert exp.DataSet.calls == [
        ("data_prepare", {"inactive_feature": inactive, "target_feature": target, "task_type": task}),
        ("preprocessing", {"normalize_strategy": "minmax"}),
        ("prepare_splits", {"test_ratio": 0.2, "cv_fold": 5, "random_state": 0})]
    assert (exp.inact_lis, exp.target_f, exp.task_type) == (inactive, target, task)
    assert exp.feature_exclude is kwargs.get("feature_exclude", exp.feature_exclude)
    assert rec.top == []


def test_data_process_shares_its_default_lists_and_shows_the_table(rec):
    first, second = Experiment(), Experiment()
    for exp in (first, second):
        exp.DataSet = FakeDataSet({"a": "numerical", "y": "numerical"})
        exp.data_process(cv_fold=3)
    assert first.inact_lis is first.feature_exclude is second.feature_exclude
    assert first.feature_include is second.feature_include == []
    frames = [e[1] for e in rec.top if isinstance(e[1], pd.DataFrame)]
    assert [list(f[1]) for f in frames] == [[[], "y", "Regression", 3, 0.2, 0]] * 2
    pd.reset_option("display.max_colwidth")


def test_data_process_leaves_out_rows_without_a_target_and_says_so(rec):
    from support.platform_models import user_table

    exp = loaded(user_table())
    exp.data_process(cv_fold=3)
    assert top_html(rec) == ['<p class=\'notification info\'>Data Preparation Done; 6 rows whose target "y" is '
                             'missing were left out</p>']
    assert list(rec.top[-1][1][1]) == [[], "y", "Regression", 3, 0.2, 0]
    assert len(exp.DataSet.y) == 94 and not np.isnan(exp.DataSet.y).any()
    rec.top.clear()
    exp.data_process(target="a")
    assert top_html(rec) == [] and len(exp.DataSet.y) == 100
    pd.reset_option("display.max_colwidth")


@pytest.mark.parametrize("kwargs, message", [
    ({"target": "kind", "task_type": "Classification"},
     r"^The target 'kind' holds 3 classes \('p', 'q', 'r'\); a classification separates two"),
    ({"target": "kind"}, r"^The target 'kind' holds 3 classes"),
    ({"target": "flag", "cv_fold": 100}, r"^cv_fold 100 exceeds the 76 training rows"),
    ({"target": "kind", "task_type": "Regression"}, r"^The target 'kind' is not numeric"),
], ids=["three classes", "three classes by default", "failing split", "text for a regression"])
def test_data_process_that_fails_raises_and_leaves_the_preparation_in_force(rec, kwargs, message):
    from support.platform_models import user_table

    exp = loaded(user_table())
    exp.data_process(feature_exclude=["b"], cv_fold=3, with_display=False)
    data = exp.DataSet
    settings, state = dict(vars(exp)), dict(vars(data))
    rec.top.clear()
    with pytest.raises(ValueError, match=message):
        exp.data_process(**kwargs)
    assert vars(exp).keys() == settings.keys() and all(vars(exp)[k] is v for k, v in settings.items())
    assert vars(data).keys() == state.keys() and all(vars(data)[k] is v for k, v in state.items())
    assert rec.top == []


# ---- Interactive preparation ----

def prepared(rec, engines, exclude=()):
    exp = loaded()
    exp.data_summary()
    exp.tabledeck.exclude_lis.extend(exclude)
    rec.top.clear()
    exp.data_prepare()
    return exp


def test_data_prepare_without_a_summary_builds_a_panel_and_an_engine(rec, engines, monkeypatch):
    ticks = iter([100.5, 101.25])
    monkeypatch.setattr(sessionhub, "time", type("Clock", (), {"time": staticmethod(lambda: next(ticks))}))
    exp = loaded()
    exp.data_prepare()
    first = exp.experiment
    assert exp.inact_lis is exp.feature_exclude is exp.tabledeck.exclude_lis == []
    assert (exp.target_f, exp.task_type, exp.cv_fold, exp.test_ratio, exp.random_state) == ("y", "Regression", 5,
                                                                                           0.2, 0)
    assert first.data_set is exp.DataSet
    assert first.kwargs == {"model_list": exp.model_lis, "experiment_name": "test_100.5",
                            "tracking_uri": "sqlite:///mlruns.db"}
    exp.data_prepare()
    assert exp.experiment is not first and exp.experiment.kwargs["experiment_name"] == "test_101.25"


def test_data_prepare_after_a_summary_keeps_its_exclusions_as_one_list(rec, engines):
    exp = prepared(rec, engines, exclude=["b"])
    assert exp.inact_lis is exp.feature_exclude is exp.tabledeck.exclude_lis == ["b"]
    assert "b" not in exp.experiment.data_set.nfeature_names
    (form,) = [e[1] for e in rec.top if isinstance(e[1], widgets.VBox)]
    assert "Default Data Preparation Done" in rec.text(form.children[3])


def update_form(form, **values):
    forms = form.children[0].children
    controls = {"target": forms[1].children[0], "cv": forms[1].children[1], "type": forms[4].children[0],
                "holdout": forms[4].children[1], "seed": forms[7].children[0]}
    for name, value in values.items():
        controls[name].value = value
    forms[9].children[0].click()


def test_an_update_of_the_form_carries_over_to_the_settings_and_config(rec, engines):
    exp = prepared(rec, engines)
    (form,) = [e[1] for e in rec.top if isinstance(e[1], widgets.VBox)]
    update_form(form, target="c", type="Regression", cv=3, holdout=0.3, seed=7)
    assert (exp.target_f, exp.task_type, exp.cv_fold, exp.test_ratio, exp.random_state) == ("c", "Regression", 3,
                                                                                           0.3, 7)
    rec.top.clear()
    exp.config()
    pd.reset_option("display.max_colwidth")
    assert list(rec.top[0][1][1]) == [[], "c", "Regression", 3, 0.3, 7]


def test_a_failing_panel_preparation_is_shown_and_keeps_the_exclusions(rec, engines, monkeypatch):
    exp = loaded()
    exp.data_summary()
    panel = exp.tabledeck
    panel.exclude_lis.append("b")

    def fail(show_failure=False):
        raise RuntimeError("target <y> is constant")

    monkeypatch.setattr(panel, "data_prepare_panel", fail)
    rec.top.clear()
    exp.data_prepare()
    assert top_html(rec) == ["<p class='notification error'>Data preparation failed: "
                             "RuntimeError: target &lt;y&gt; is constant</p>"]
    assert exp.tabledeck is panel and panel.exclude_lis == ["b"]
    assert exp.inact_lis == "None" and engines == []


def three_class_table(n=100):
    """A table whose last column, the default target, holds three labels."""
    rng = np.random.default_rng(0)
    return pd.DataFrame({"x": rng.normal(size=n), "city": rng.choice(["A", "B"], n),
                         "kind": rng.choice(["p", "q", "r"], n)})


REFUSED_KIND = ("ValueError: The target &#x27;kind&#x27; holds 3 classes (&#x27;p&#x27;, &#x27;q&#x27;, "
                "&#x27;r&#x27;); a classification separates two: choose a target of two classes, or the task "
                "Regression for a numeric one.")


@pytest.mark.parametrize("summary", [True, False], ids=["after a summary", "without a summary"])
def test_a_refused_default_shows_the_form_to_choose_another_target(rec, summary):
    """Through the real data set and engine: the form stays the user's way out, and its first
    update that takes makes the engine the default would have made."""
    exp = loaded(three_class_table())
    if summary:
        exp.data_summary()
    rec.top.clear()
    exp.data_prepare()
    (form,) = [e[1] for e in rec.top]
    assert isinstance(form, widgets.VBox) and "form" in form.children[0]._dom_classes
    cap_out, config_out = form.children[3], form.children[2]
    assert rec.text(cap_out) == ('<p class="notification error">Default Data Preparation Failed: ' + REFUSED_KIND +
                                 " Choose another target or task type above and press UPDATE.</p>")
    assert rec.shown(config_out) == [] and "Done" not in rec.text(cap_out)
    assert not hasattr(exp, "experiment") and exp.target_f == "None" and not hasattr(exp.DataSet, "target_name")

    update_form(form)  # the same refused target again: nothing is taken, nothing made
    assert "Update Data Preparation Failed" in rec.text(cap_out)
    assert not hasattr(exp, "experiment") and exp.target_f == "None"

    update_form(form, target="x", type="Regression")
    assert rec.text(cap_out).startswith('<p class="notification info">Update Data Preparation Done</p>')
    assert (exp.target_f, exp.task_type, exp.DataSet.target_name) == ("x", "Regression", "x")
    engine = exp.experiment
    assert engine.data is exp.DataSet and rec.all_errors() == []
    update_form(form, target="x", seed=3)  # a later update keeps the engine, as after a default that took
    assert exp.experiment is engine and exp.random_state == 3

    rec.top.clear()
    exp.model_train()
    link, page = [e[1] for e in rec.top]
    assert "font-awesome.min.css" in link.value and isinstance(page, widgets.VBox) and "card" in page._dom_classes
    assert rec.all_errors() == []


def test_an_engine_the_update_fails_to_make_is_said_in_the_form(rec, engines, monkeypatch):
    exp = loaded(three_class_table())
    exp.data_prepare()
    (form,) = [e[1] for e in rec.top if isinstance(e[1], widgets.VBox)]
    monkeypatch.setattr(sessionhub, "Model", lambda *a, **k: 1 / 0)
    update_form(form, target="x", type="Regression")
    assert rec.text(form.children[3]).endswith("<p class='notification error'>Model engine not created: "
                                               "ZeroDivisionError: division by zero</p>")
    assert not hasattr(exp, "experiment") and exp.target_f == "x"


def test_a_panel_of_an_earlier_data_set_is_not_reused(rec, engines):
    exp = loaded()
    exp.data_summary()
    old = exp.tabledeck
    old.exclude_lis.append("b")
    exp.intake(data=frame().rename(columns={"y": "z"}))
    exp.data_prepare()
    assert exp.tabledeck is not old and exp.tabledeck.DataSet is exp.DataSet
    assert (exp.inact_lis, exp.target_f) == ([], "z") and engines[-1].data_set is exp.DataSet


def test_an_engine_that_fails_to_build_is_reported_and_the_old_one_goes(rec, engines, monkeypatch):
    exp = prepared(rec, engines)
    monkeypatch.setattr(sessionhub, "Model", lambda *a, **k: print("noise") or 1 / 0)
    rec.top.clear()
    exp.data_prepare()
    assert top_html(rec)[-1] == "<p class='notification error'>Model engine not created: " \
                                "ZeroDivisionError: division by zero</p>"
    assert not hasattr(exp, "experiment")
    assert "noise" not in [e[1] for e in rec.top if e[0] == "print"]


# ---- Data views ----

def test_data_summary_show_and_raw_data(rec):
    exp = loaded()
    rec.top.clear()
    raw = exp.get_raw_data(show_summary=False)
    assert rec.top == [] and raw.equals(frame()) and raw is not exp.DataSet.data
    exp.data_summary_show()
    link, shape, tab = [e[1] for e in rec.top]
    assert "font-awesome/4.7.0/css/font-awesome.min.css" in link.value and 'href="//' in link.value
    assert shape.value == "Data Shape:(40, 4)"
    assert [tab.get_title(i) for i in range(len(tab.children))] == ["Numerical Attributes", "Categorical Attributes"]
    assert tab.layout.height == "350px"
    numer, cate = tab.children
    assert rec.displayed(numer)[0] is not None and rec.displayed(cate)


def test_eda_shows_the_exploration_panel_as_a_card(rec, monkeypatch):
    made = []

    class FakeEda:
        def __init__(self, **kwargs):
            made.append(kwargs)

        def surveydeck(self):
            return widgets.VBox()

    monkeypatch.setattr(sessionhub, "EdaPanel", FakeEda)
    exp = loaded()
    exp.platform = "colab"
    rec.top.clear()
    exp.eda()
    assert made == [{"DataSet": exp.DataSet, "platform": "colab"}]
    (shown,) = [e[1] for e in rec.top]
    assert "card" in shown._dom_classes


# ---- Model entries and launchers ----

class Pipe:
    def __init__(self, estimator, features=("a", "b")):
        self.estimator, self.features = estimator, list(features)

    def get_feature_names(self):
        return list(self.features)


class FakeEngine:
    def __init__(self, **pipelines):
        self.registered_pipeline = dict(pipelines)
        self.calls = []

    def register_model(self, **kwargs):
        self.calls.append(("register_model", kwargs))
        self.registered_pipeline[kwargs["name"]] = kwargs["pipeline"]

    def _get_model_config(self, name):
        self.calls.append(("_get_model_config", name))
        return [["depth", 3]]

    def make_pipeline(self, **kwargs):
        self.calls.append(("make_pipeline", kwargs))
        return "pipeline"


GAMINetRegressor = type("GAMINetRegressor", (), {})
ExplainableBoostingClassifier = type("ExplainableBoostingClassifier", (), {})
LinearRegression = type("LinearRegression", (), {})
RenamedEbm = type("RenamedEbm", (ExplainableBoostingClassifier,), {})


@pytest.fixture
def panels(monkeypatch):
    """Every panel class replaced by a recorder of its keywords, whose entry returns a fresh VBox."""
    made = []

    def fake(cls_name, entry):
        def init(self, **kwargs):
            self.kwargs = kwargs
            made.append((cls_name, kwargs))

        def build(self):
            self.widget = widgets.VBox()
            return self.widget

        return type(cls_name, (), {"__init__": init, entry: build})

    for cls_name, entry in [("CheckupDeck", "diagnose_all_panel"), ("InsightDeck", "interpret_all_panel"),
                            ("ExplainPanel", "explain_all_panel"), ("ModelVersusDeck", "compare_all_panel"),
                            ("ModelTrainingPanel", "train_all_panel")]:
        monkeypatch.setattr(sessionhub, cls_name, fake(cls_name, entry))
    return made


def engined(**pipelines):
    exp = Experiment()
    exp.experiment = FakeEngine(**pipelines)
    exp.DataSet = type("Data", (), {"nfeature_names": ["a", "b", "c"]})()
    exp.inact_lis = ["b"]
    return exp


def test_model_tune_shows_only_its_notice(rec):
    Experiment().model_tune()
    assert top_html(rec) == ["<p class='notification info'>Model tuning is under improvement and will be released "
                             "in the next update.</p>"]


def test_model_entries_go_through_the_engine(rec):
    exp = engined(m0=Pipe(LinearRegression()))
    assert isinstance(exp.get_model("m0"), LinearRegression)
    with pytest.raises(KeyError):
        exp.get_model("nope")
    exp.register("pipe", "m<1>")
    assert exp.experiment.calls[-1] == ("register_model", {"pipeline": "pipe", "name": "m<1>", "_mlflow": False})
    assert top_html(rec) == ["<p class='notification info'>Register m&lt;1&gt; Done</p>"]
    with pytest.raises(TypeError):
        exp.register("pipe", 5)
    assert 5 in exp.experiment.registered_pipeline and len(top_html(rec)) == 1
    exp.register("other", "m<1>")
    assert exp.experiment.registered_pipeline["m<1>"] == "other"
    assert top_html(rec)[1:] == ["<p class='notification info'>Register m&lt;1&gt; Done</p>",
                                 "<p class='notification warn'>m&lt;1&gt; was registered before: the new model replaces "
                                 "the earlier one</p>"]
    exp.get_model_config()
    assert exp.experiment.calls[-1] == ("_get_model_config", "")
    assert rec.top[-1][1].values.tolist() == [["depth", 3]] and list(rec.top[-1][1].columns) == ["parameter", "value"]
    assert exp.make_pipeline("est") == "pipeline"
    assert exp.experiment.calls[-1] == ("make_pipeline", {
        "estimator": "est", "normalize": True, "encode": True, "normalize_encode": True,
        "normalize_strategy": "minmax", "encode_strategy": "ordinal"})


def test_registering_again_on_the_real_engine_says_so_once(rec):
    import warnings

    from sklearn.linear_model import Ridge

    from ombrix.models.base import Model
    from support.platform_models import prepared, regression_frame

    exp = Experiment()
    exp.DataSet = prepared(regression_frame(60))
    exp.experiment = Model(exp.DataSet, model_list=[], experiment_name="again")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for _ in range(2):
            exp.register(exp.make_pipeline(Ridge()), "lin")
    assert top_html(rec) == ["<p class='notification info'>Register lin Done</p>",
                             "<p class='notification info'>Register lin Done</p>",
                             "<p class='notification warn'>lin was registered before: the new model replaces the "
                             "earlier one</p>"]


def test_model_train_opens_the_training_page(rec, panels):
    exp = engined()
    exp.model_train()
    ((name, kwargs),) = panels
    assert name == "ModelTrainingPanel" and kwargs == {
        "platform": "jupyter", "experiment": exp.experiment, "DataSet": exp.DataSet,
        "model_name_list": exp.model_name_list, "model_lis": exp.model_lis}
    link, page = [e[1] for e in rec.top]
    assert "font-awesome.min.css" in link.value and page._dom_classes == ()


NO_TABLE = "No table is loaded. Load one first: exp.intake(data=...)."
NOT_PREPARED = "The data is not prepared yet. Prepare the data first: exp.data_prepare()."
ENGINE_SHOWN = [("model_train", ()), ("model_diagnose", ()), ("model_interpret", ()), ("model_explain", ()),
                ("model_compare", ()), ("get_model_config", ()), ("register", ("pipe", "m"))]
ENGINE_RETURNED = [("get_model", ("m",)), ("make_pipeline", ("est",))]
TABLE_SHOWN = [("data_summary", ()), ("data_summary_show", ()), ("data_prepare", ()), ("eda", ())]
TABLE_RETURNED = [("data_process", ()), ("get_raw_data", ()), ("get_processed_data", ())]


@pytest.mark.parametrize("stage, launch, args",
                         [(stage, *case) for stage in ("fresh", "loaded", "refused", "another table")
                          for case in ENGINE_SHOWN + ENGINE_RETURNED] +
                         [("fresh", *case) for case in TABLE_SHOWN + TABLE_RETURNED])
def test_a_launcher_called_too_early_says_what_to_do_first(rec, stage, launch, args):
    """Before a table, everything that needs one says to load it; before a preparation that took
    (none yet, a refused default, or none of a table loaded after the engine's), everything that
    needs the engine says to prepare."""
    exp = Experiment() if stage == "fresh" else loaded(three_class_table())
    if stage == "refused":
        exp.data_prepare()
    if stage == "another table":
        exp = loaded(three_class_table().drop(columns="kind"))
        exp.data_prepare()
        earlier = exp.experiment
        exp.intake(data=three_class_table())
    expected = NO_TABLE if stage == "fresh" else NOT_PREPARED
    rec.top.clear()
    if (launch, args) in ENGINE_RETURNED + TABLE_RETURNED:
        with pytest.raises(RuntimeError) as raised:
            getattr(exp, launch)(*args)
        assert str(raised.value) == expected and rec.top == []
    else:
        getattr(exp, launch)(*args)
        assert top_html(rec) == [f"<p class='notification error'>{expected}</p>"] and len(rec.top) == 1
    if stage == "another table":
        assert exp.experiment is earlier  # kept, but not used for the new table
    else:
        assert not hasattr(exp, "experiment")


def picker(rec):
    (card,) = [e[1] for e in rec.top]
    return card, card.children[0], card.children[-1]


def test_interpretation_picker_offers_only_interpretable_families(rec, panels):
    exp = engined(g=Pipe(GAMINetRegressor()), lin=Pipe(LinearRegression()), e=Pipe(ExplainableBoostingClassifier()),
                  renamed=Pipe(RenamedEbm()))
    exp.model_interpret()
    card, select, area = picker(rec)
    assert select.options == ("Select Model", "g", "e") and select.layout.width == "20%"
    assert "card-with-tab" in card._dom_classes and len(card.children) == 3
    select.value = "e"
    assert panels == [("InsightDeck", {"experiment": exp.experiment, "reg_model_name": "e", "platform": "jupyter"})]
    (shown,) = rec.displayed(area)
    assert "card-with-tab" not in shown._dom_classes


@pytest.mark.parametrize("method, panel", [("model_interpret", "InsightDeck"), ("model_explain", "ExplainPanel")])
def test_a_given_model_is_registered_as_custom_model(rec, panels, method, panel):
    exp = engined(g=Pipe(GAMINetRegressor()))
    model = Pipe(GAMINetRegressor(), features=("x",))
    getattr(exp, method)(model)
    assert exp.experiment.registered_pipeline["custom_model"] is model
    ((name, kwargs),) = panels
    assert name == panel and kwargs["reg_model_name"] == "custom_model"
    assert kwargs.get("feature_lis", ["x"]) == ["x"]
    (out,) = [e[1] for e in rec.top]
    (shown,) = rec.displayed(out)
    assert "card-with-tab" in shown._dom_classes
    rec.top.clear()
    exp.model_diagnose()
    assert picker(rec)[1].options == ("Select Model", "g", "custom_model")


@pytest.mark.parametrize("method", ["model_interpret", "model_explain"])
@pytest.mark.parametrize("model", ["g", LinearRegression(), type("NoNames", (), {"estimator": LinearRegression()})()],
                         ids=["a registered name", "a bare estimator", "no feature names"])
def test_an_object_that_is_no_model_pipeline_is_refused_and_the_registry_kept(rec, panels, method, model):
    exp = engined(g=Pipe(GAMINetRegressor()))
    with pytest.raises(TypeError, match=rf"^{method} takes a model pipeline \(with estimator and get_feature_names\), "
                                        rf"not \w+; to open a registered model, call {method}\(\) and choose it in "
                                        "the picker.$"):
        getattr(exp, method)(model)
    assert list(exp.experiment.registered_pipeline) == ["g"] and panels == [] and rec.top == []
    for launch in ("model_interpret", "model_explain"):
        getattr(exp, launch)()
        picker(rec)[1].value = "g"
        rec.top.clear()
    assert [name for name, _ in panels] == ["InsightDeck", "ExplainPanel"]


def test_diagnosis_and_explanation_pickers(rec, panels):
    exp = engined(m1=Pipe(LinearRegression(), ("a", "b", "z")))
    exp.model_diagnose()
    card, select, area = picker(rec)
    assert "card" in card._dom_classes and "overflow-fix" in area._dom_classes and len(card.children) == 3
    select.value = "m1"
    assert panels[-1] == ("CheckupDeck", {"experiment": exp.experiment, "reg_model_name": "m1",
                                          "feature_lis": ["a", "b", "z"], "numer_feature_lis": ["a", "c"],
                                          "platform": "jupyter"})
    select.value = "Select Model"
    assert len(panels) == 1 and rec.displayed(area) == []
    rec.top.clear()
    exp.model_explain()
    card, select, area = picker(rec)
    assert len(card.children) == 2 and "card-with-tab" in card._dom_classes
    select.value = "m1"
    assert panels[-1] == ("ExplainPanel", {"experiment": exp.experiment, "feature_lis": ["a", "b", "z"],
                                           "reg_model_name": "m1", "platform": "jupyter"})


S = "Select Model"


@pytest.mark.parametrize("slots, built, features", [
    ((S, S, S), False, None),
    (("m1", S, S), False, None),
    ((S, "m2", S), False, None),
    ((S, S, "m3"), False, None),
    (("m1", "m2", S), True, ["m1f"]),
    (("m1", S, "m3"), True, ["m1f"]),
    ((S, "m2", "m3"), True, ["m2f"]),
    (("m2", "m2", "m3"), True, ["m2f"]),
])
def test_compare_rule(rec, panels, slots, built, features):
    exp = engined(**{n: Pipe(LinearRegression(), [n + "f"]) for n in ("m1", "m2", "m3")})
    exp.model_compare()
    card = rec.top[0][1]
    (*selects, margin, button), all_out = card.children[0].children, card.children[2]
    assert [s.layout.width for s in selects] == ["30%"] * 3 and button.description == "Compare"
    assert "obtn" in button._dom_classes and "card" in card._dom_classes
    for select, value in zip(selects, slots):
        select.value = value
    button.click()
    if not built:
        assert panels == [] and rec.events(all_out) == []
        return
    ((name, kwargs),) = panels
    assert name == "ModelVersusDeck" and kwargs == {
        "experiment": exp.experiment, "feature_lis": features, "numer_feature_lis": ["a", "c"],
        "reg_model_name1": slots[0], "reg_model_name2": slots[1], "reg_model_name3": slots[2], "platform": "jupyter"}
    assert len(rec.displayed(all_out)) == 1


def test_compare_with_two_models_given_shows_nothing(rec, panels, monkeypatch):
    called = []
    monkeypatch.setattr(sessionhub, "expand_colab_cell_height", lambda: called.append(1))
    assert Experiment().model_compare("a", "b") is None
    assert called == [1] and rec.top == []


@pytest.mark.parametrize("launcher", ["model_diagnose", "model_explain", "model_compare", "model_interpret"])
def test_a_registered_model_of_another_task_opens_no_panel_of_this_one(rec, panels, empty_mlflow_dir, launcher):
    from sklearn.linear_model import Ridge

    from ombrix.models.base import Model
    from support.platform_models import user_table

    exp = loaded(user_table())
    exp.data_process(cv_fold=3, with_display=False)
    exp.experiment = Model(exp.DataSet, model_list=[], experiment_name="another task")
    for name in ("lin", "lin2"):
        exp.register(exp.make_pipeline(Ridge()), name)
    regressor = exp.make_pipeline(Ridge())
    exp.data_process(target="flag", task_type="Classification", cv_fold=3, with_display=False)
    rec.top.clear()
    if launcher == "model_interpret":
        exp.model_interpret(regressor)
        (area,) = [e[1] for e in rec.top]
        name = "custom_model"
    elif launcher == "model_compare":
        exp.model_compare()
        card = rec.top[0][1]
        (first, second, _third, _margin, button), area = card.children[0].children, card.children[2]
        first.value, second.value = "lin", "lin2"
        button.click()
        name = "lin"
    else:
        getattr(exp, launcher)()
        _card, select, area = picker(rec)
        select.value = name = "lin"
    assert panels == [] and rec.text(area) == (
        "<p class='notification error'>{} was fitted for target &quot;y&quot; (Regression), not for the preparation "
        "in force, target &quot;flag&quot; (Classification): train and register it again for this one.</p>".format(name))
    assert {"lin", "lin2"} <= set(exp.experiment.registered_pipeline)


# ---- The road on the real data set, engine and panels ----

def test_the_workflow_on_a_generated_set(rec, empty_mlflow_dir):
    from sklearn.linear_model import LinearRegression as RealLinear

    exp = Experiment()
    exp.intake("Friedman")
    exp.data_summary()
    exp.tabledeck.exclude_lis.append("X9")
    exp.data_prepare()
    assert exp.inact_lis == ["X9"] and exp.target_f == "target" and exp.task_type == "Regression"
    exp.register(exp.make_pipeline(RealLinear()), "linear")
    assert isinstance(exp.get_model("linear"), RealLinear)
    shown = len(rec.top)
    with pytest.raises(ValueError, match='"Select Model" cannot name a model'):
        exp.register(exp.make_pipeline(RealLinear()), "Select Model")
    assert list(exp.experiment.registered_pipeline) == ["linear"] and len(rec.top) == shown
    rec.top.clear()
    exp.model_explain()
    card, select, area = picker(rec)
    select.value = "linear"
    (shown,) = rec.displayed(area)
    assert isinstance(shown, widgets.Widget) and rec.all_errors() == []
    assert "X9" not in exp.experiment.registered_pipeline["linear"].get_feature_names()
