"""The training and tuning panels, driven through their widgets against a recording engine."""

import warnings

import ipywidgets as widgets
import pandas as pd
import pytest

from ombrix.dashboard import trainerdeck
from ombrix.dashboard.trainerdeck import ModelParameterPanel, ModelTrainingPanel, ModelTuningPanel

from support.trainer_fakes import (
    ExplainableBoostingRegressor, FakeDataSet, FakeEngine, GAMINetRegressor, LinearRegression, ReluDNNClassifier,
)

FAMILIES = ["ebm", "gaminet", "reludnn"]
NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}


@pytest.fixture
def rec(recorder):
    return recorder.watch(trainerdeck)


def walk(widget):
    yield widget
    for child in getattr(widget, "children", ()):
        yield from walk(child)


# ---- Parameter forms ----

RENDER_CASES = [
    (["BoundedIntText", [10, 0, 100]], widgets.BoundedIntText, dict(value=10, min=0, max=100)),
    (["BoundedFloatText", [0.5, 0, 1]], widgets.BoundedFloatText, dict(value=0.5, min=0, max=1, step=None)),
    (["Text", ["[20,]", "[40,40]..."]], widgets.Text, dict(value="[20,]", placeholder="[40,40]...")),
    (["Dropdown", ["b", ["a", "b"]]], widgets.Dropdown, dict(value="b", options=("a", "b"))),
]


@pytest.mark.parametrize("spec, cls, attrs", RENDER_CASES)
def test_widget_render_builds_each_kind(spec, cls, attrs):
    w = ModelParameterPanel().widget_render(spec, "Max:")
    assert type(w) is cls and w.description == "Max:" and w.layout.width == "auto" and not w.disabled
    assert {k: getattr(w, k) for k in attrs} == attrs


def test_widget_render_unknown_kind_and_short_arguments():
    assert ModelParameterPanel().widget_render(["Slider", [1]], "") is None
    with pytest.raises(IndexError):
        ModelParameterPanel().widget_render(["BoundedIntText", [1, 0]], "")


def test_train_form_returns_the_widgets_it_shows():
    spec = {"b_first": ["BoundedIntText", [3, 0, 9]], "a_second": ["Text", ["x", "hint"]]}
    card, name, inputs = ModelParameterPanel("EBM", spec).train_panel()
    assert list(inputs) == ["b_first", "a_second"] and name.value == "EBM" and name.placeholder == "Input name"
    shown = list(walk(card))
    assert all(any(w is s for s in shown) for w in [name, *inputs.values()])
    labels = [w.value for w in shown if isinstance(w, widgets.HTML)]
    assert labels == ["<h4 style='margin: 10px 0px;'>Customize Model</h4>", "Model name:",
                      "<div class='divider'></div>", "b_first:", "a_second:"]
    _, empty_name, empty = ModelParameterPanel().train_panel()
    assert empty == {} and empty_name.value == ""


TUNE_SIG_CASES = [
    # (model_sig, number of results, texts of the extra fields)
    (0, 3, []),
    (1, 5, ["[20, ]; [40, 40]; [100, 100]", "[20, ]; [40, 40]"]),
    (1.0, 5, ["[20, ]; [40, 40]; [100, 100]", "[20, ]; [40, 40]"]),
    (2, 4, ["[20, ]; [40, 40]; [100, 100]"]),
    (3, 3, []),
    ("1", 3, []),
]


@pytest.mark.parametrize("model_sig, count, extras", TUNE_SIG_CASES)
def test_tune_form_by_model_sig(model_sig, count, extras):
    spec = {"n_interactions": [["BoundedIntText", [5, 0, 100]], ["BoundedIntText", [20, 0, 100]]]}
    result = ModelParameterPanel("m", spec).tune_panel(model_sig)
    assert len(result) == count
    content, up, down = result[:3]
    assert (up["n_interactions"].value, up["n_interactions"].description) == (20, "Max:")
    assert (down["n_interactions"].value, down["n_interactions"].description) == (5, "Min:")
    row = content.children[1].children[0]
    assert row.children[1].children[0] is up["n_interactions"] and row.children[2].children[0] is down["n_interactions"]
    assert [f.value for f in result[3:]] == extras
    assert content.layout.width == "50%"


def test_tune_form_default_and_empty_specification():
    assert len(ModelParameterPanel().tune_panel()) == 3
    content, up, down, layers = ModelParameterPanel().tune_panel(model_sig=2)
    assert up == down == {} and len(content.children[1].children) == 1


# ---- Training page ----

def training_panel(engine=None, platform=None, data=None):
    engine = engine or FakeEngine()
    return ModelTrainingPanel(platform, engine, data or FakeDataSet(), FAMILIES, NAMES), engine


def test_box_shows_three_ticked_families_and_toggles_their_cards(rec):
    panel, _ = training_panel()
    box, area, to_train, configs, names = panel.train_box_panel()
    assert [r["check"].description for r in to_train.values()] == ["EBM", "GAMI-Net", "ReLU-DNN"]
    assert all(r["check"].value for r in to_train.values()) and list(box.children) == [r["box"] for r in to_train.values()]
    assert all("obtn" in r["button"]._dom_classes and r["button"].icon == "cog" for r in to_train.values())
    assert rec.shown(area) == [] and panel.last_but == 0
    cards = {}
    for key, expect_shown in [("ebm", "ebm"), ("gaminet", "gaminet"), ("ebm", "ebm"), ("ebm", None)]:
        to_train[key]["button"].click()
        shown = rec.displayed(area)
        assert panel.last_but == (expect_shown or 0) and len(shown) == (1 if expect_shown else 0)
        if expect_shown:
            assert shown[0] is cards.setdefault(key, shown[0])
    configs["ebm"]["Outer_bags"].value = 3
    to_train["ebm"]["button"].click()
    assert any(w is configs["ebm"]["Outer_bags"] and w.value == 3 for w in walk(rec.displayed(area)[0]))
    assert names["reludnn"].value == "ReLU-DNN"
    assert list(configs["gaminet"]) == ["n_interactions", "Batch_size", "Feature_increasing", "Feature_decreasing",
                                        "Subnet1_size", "Subnet2_size", "Max_epochs", "Learning_rates", "Random_state"]
    assert configs["gaminet"]["Feature_increasing"].placeholder == '1,2... or "f1","f2"...'


def test_box_needs_three_families():
    with pytest.raises(IndexError):
        ModelTrainingPanel().train_box_panel()


@pytest.mark.parametrize("platform, width, register_class", [
    ("colab", "80%", "register-btn-colab"), ("jupyter", "99%", "register-btn"), (None, "99%", "register-btn"),
    ("Colab", "99%", "register-btn"),
])
def test_training_page_layout(rec, platform, width, register_class):
    panel, _ = training_panel(platform=platform)
    page = panel.train_all_panel()
    top, _m, out_c, prog_out, out_cap, _m2, divider, heading, reg_out, _m3, reg_res_out, out_d = page.children
    assert "card" in page._dom_classes and top.layout.width == width and register_class in reg_out._dom_classes
    assert heading.value == "<h4 style='margin-top: 0px;'>Register Trained Model</h4>"
    left, right = top.children
    assert left.children[0].value == "<h4 style='margin: 10px 0px;'>Choose Model</h4>"
    assert "fix-config-from-overflow" in right._dom_classes and len(right.children) == 1
    assert all(isinstance(w, widgets.Output) for w in (out_c, prog_out, out_cap, reg_out, reg_res_out, out_d))


class Page:
    """A training page with its widgets by name."""

    def __init__(self, rec, engine=None, data=None):
        self.rec = rec
        self.panel, self.engine = training_panel(engine, data=data)
        box, self.area, self.to_train, self.configs, self.names = self.panel.train_box_panel()
        (self.train_but, self.reg_out, self.reg_res_out, self.out_cap, self.out_c, self.out_d,
         self.prog_out) = self.panel.train_register_panel(self.to_train, self.configs, self.names)
        metrics, self.run_button = rec.displayed(self.train_but)[0].children
        self.metrics = metrics

    def run(self, **ticks):
        for key, value in ticks.items():
            self.to_train[key]["check"].value = value
        self.run_button.click()

    def register_row(self):
        (row,) = self.rec.displayed(self.reg_out)
        return row.children

    def mute_errors(self):
        return [str(e) for e in self.rec.errors(self.panel_mute())]

    def panel_mute(self):
        known = {self.out_c, self.out_d, self.out_cap, self.prog_out, self.reg_out, self.reg_res_out, self.train_but}
        return next(a for a in self.rec.outputs if a not in known and self.rec.events(a))


PARSE_CASES = [
    # (family, label, text, keyword, parsed)
    ("gaminet", "Subnet1_size", "[20,]", "gami_subnet_size_main_effect", [20]),
    ("gaminet", "Subnet1_size", "[ 20 , 30 ,]", "gami_subnet_size_main_effect", [20, 30]),
    ("gaminet", "Subnet2_size", "[20,20]", "gami_subnet_size_interaction", [20, 20]),
    ("gaminet", "Max_epochs", "1000, 1000, 1000", "gami_max_epochs", [1000, 1000, 1000]),
    ("gaminet", "Max_epochs", "10,20,", "gami_max_epochs", [10, 20]),
    ("gaminet", "Learning_rates", "1e-3, 1e-3, 1e-4", "gami_learning_rates", [0.001, 0.001, 0.0001]),
    ("gaminet", "Feature_increasing", "", "gami_mono_inc", []),
    ("gaminet", "Feature_increasing", "0, 2", "gami_mono_inc", ["a", "c"]),
    ("gaminet", "Feature_decreasing", '"b","c"', "gami_mono_dec", ["b", "c"]),
    ("gaminet", "Feature_decreasing", '"b", "c"', "gami_mono_dec", ["b", "c"]),
    ("reludnn", "Layer_sizes", "[40,40]", "relu_layer", [40, 40]),
    ("reludnn", "Learning_rate", 0.25, "relu_lr", 0.25),
    ("ebm", "Max_bins", 128, "ebm_max_bins", 128),
]


@pytest.mark.parametrize("family, label, text, keyword, parsed", PARSE_CASES)
def test_run_parses_the_cards(rec, family, label, text, keyword, parsed):
    page = Page(rec)
    page.configs[family][label].value = text
    page.run()
    (kwargs,) = page.engine.called("model_config_setting")
    assert kwargs[0][keyword] == parsed and page.engine.model_config == kwargs[0]


def test_run_sends_the_twenty_settings_in_order(rec):
    page = Page(rec)
    page.run()
    (kwargs,) = page.engine.called("model_config_setting")
    assert list(kwargs[0].items()) == [
        ("gami_interactions", 10), ("gami_random", 0), ("gami_mono_inc", []), ("gami_mono_dec", []),
        ("gami_subnet_size_main_effect", [20]), ("gami_subnet_size_interaction", [20, 20]),
        ("gami_max_epochs", [1000, 1000, 1000]), ("gami_learning_rates", [0.001, 0.001, 0.0001]),
        ("ebm_interactions", 10), ("ebm_outer_bags", 8), ("ebm_inner_bags", 0), ("ebm_max_bins", 256),
        ("ebm_max_interaction_bins", 32), ("relu_layer", [40, 40]), ("relu_epochs", 1000), ("relu_lr", 0.001),
        ("relu_batch", 500), ("relu_l1", 1e-05), ("relu_earlystop_thres", 20), ("relu_random", 0),
    ]


PARSE_FAILURES = [
    # (family, label, text, what the notice says after "No model trained: ValueError: ")
    ("gaminet", "Subnet1_size", "[20]",
     "GAMI-Net Subnet1_size &#x27;[20]&#x27; cannot be read: invalid literal for int() with base 10: &#x27;20]&#x27;"),
    ("gaminet", "Subnet1_size", "20]", "GAMI-Net Subnet1_size &#x27;20]&#x27; cannot be read: invalid literal"),
    ("gaminet", "Max_epochs", "1000, ", "GAMI-Net Max_epochs &#x27;1000, &#x27; cannot be read: invalid literal"),
    ("gaminet", "Learning_rates", "fast", "GAMI-Net Learning_rates &#x27;fast&#x27; cannot be read: could not convert"),
    ("gaminet", "Feature_increasing", "5",
     "GAMI-Net Feature_increasing &#x27;5&#x27; cannot be read: position 5 is not a feature position (0 to 2)"),
    ("gaminet", "Feature_decreasing", "0,-1",
     "GAMI-Net Feature_decreasing &#x27;0,-1&#x27; cannot be read: position -1 is not a feature position (0 to 2)"),
    ("gaminet", "Feature_increasing", ' "a"', "GAMI-Net Feature_increasing &#x27; &quot;a&quot;&#x27; cannot be read"),
    ("reludnn", "Layer_sizes", "[40,40", "ReLU-DNN Layer_sizes &#x27;[40,40&#x27; cannot be read: Expecting"),
]


def assert_stopped_before_the_engine(rec, page, caplog, message):
    assert page.engine.called("model_config_setting") == [] and page.engine.called("model_prepare") == []
    assert page.panel.leaderboard_df.empty and page.engine.custom_model_dict == {}
    assert rec.text(page.out_cap).startswith(f"<p class='notification error'>No model trained: ValueError: {message}")
    assert rec.shown(page.prog_out) == [] and "Exception in callback" not in caplog.text
    assert list(page.register_row()[0].options) == ["Select Model"]


@pytest.mark.parametrize("family, label, text, message", PARSE_FAILURES)
def test_a_card_that_does_not_parse_stops_the_run_before_the_engine(rec, caplog, family, label, text, message):
    page = Page(rec)
    page.configs[family][label].value = text
    page.run(ebm=False)
    assert page.engine.model_list == ["gaminet", "reludnn"]
    assert_stopped_before_the_engine(rec, page, caplog, message)


@pytest.mark.parametrize("name, reason", [
    ("Select Model", "&quot;Select Model&quot; cannot name a model: the model drop-downs use it for no choice"),
    ("All Features", "&quot;All Features&quot; cannot name a model"), ("None", "&quot;None&quot; cannot name"),
    ("Select Data", "&quot;Select Data&quot; cannot name"), ("", "a model name cannot be empty or blank"),
    (" \t", "a model name cannot be empty or blank"),
])
def test_a_name_no_drop_down_could_offer_stops_the_run(rec, caplog, name, reason):
    page = Page(rec)
    page.names["reludnn"].value = name
    page.run()
    assert_stopped_before_the_engine(rec, page, caplog, f"ReLU-DNN model name: {reason}")


def test_an_unticked_family_may_keep_any_name(rec):
    page = Page(rec)
    page.names["reludnn"].value = "Select Model"
    page.run(reludnn=False)
    assert list(page.engine.custom_model_dict) == ["EBM", "GAMI-Net"]


def test_run_trains_names_and_ranks_every_ticked_family(rec):
    page = Page(rec)
    page.metrics.value = "MAE"
    page.engine.add_model("EBM", ExplainableBoostingRegressor)
    page.names["reludnn"].value = "GAMI-Net"
    page.run()
    assert page.engine.model_list == FAMILIES
    assert page.engine.called("singlerun") == [("EBM_v2",), ("GAMI-Net",), ("GAMI-Net_v2",)]
    assert page.engine.called("get_leaderboard") == [("MAE",)] * 3
    assert page.panel.model_name_config == {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "GAMI-Net"}
    assert list(page.engine.custom_model_dict) == ["EBM", "EBM_v2", "GAMI-Net", "GAMI-Net_v2"]
    heading, table = rec.displayed(page.out_c)
    assert heading.children[1].value == "<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>"
    assert "otr hightlight" in table.value and list(page.panel.leaderboard_df["Model"]) == ["EBM_v2", "GAMI-Net",
                                                                                           "GAMI-Net_v2"]
    assert rec.text(page.out_cap) == "<p class='notification info'>Model Training Done</p>"
    assert rec.shown(page.prog_out) == []
    (bar,) = rec.displayed(page.prog_out) or [e[1] for e in rec.events(page.prog_out) if e[0] == "display"]
    assert (bar.value, bar.max, bar.description) == (3, 3, "Training GAMI-Net_v2:")
    assert "progress-train" in bar._dom_classes
    drop, button = page.register_row()
    assert list(drop.options) == ["Select Model", "EBM", "EBM_v2", "GAMI-Net", "GAMI-Net_v2"]
    drop.value = "GAMI-Net"
    button.click()
    assert page.engine.called("register_model")[0][1:] == ("GAMI-Net", False)
    assert rec.displayed(page.out_d) and page.engine.called("get_Regboard") == [("MAE",)]


def test_a_family_whose_names_are_taken_is_left_out(rec):
    page = Page(rec)
    for name in ["EBM"] + [f"EBM_v{v}" for v in range(2, 19)]:
        page.engine.add_model(name, ExplainableBoostingRegressor)
    page.run(gaminet=False)
    assert "EBM_v19" in page.engine.custom_model_dict
    page.run(gaminet=False)
    assert page.engine.called("singlerun") == [("EBM_v19",), ("ReLU-DNN",), ("ReLU-DNN_v2",)]
    _, table = rec.displayed(page.out_c)
    assert "hightlight" not in table.value  # fewer models than ticked families
    bar = [e[1] for e in rec.events(page.prog_out) if e[0] == "display"][-1]
    assert (bar.value, bar.max) == (1, 2)


@pytest.mark.parametrize("ticks, taken, prepares, message", [
    (dict(ebm=False, gaminet=False, reludnn=False), [], True, "No model trained: no model family is ticked"),
    (dict(gaminet=False, reludnn=False), ["EBM"] + [f"EBM_v{v}" for v in range(2, 20)], True,
     'No model trained: EBM skipped: the names "EBM" and "EBM_v2" to "EBM_v19" are all taken'),
    (dict(ebm=False), [], False, "No model trained: GAMI-Net skipped: the engine prepared no model for it; "
                                 "ReLU-DNN skipped: the engine prepared no model for it"),
])
def test_a_run_that_trains_nothing_says_why(rec, ticks, taken, prepares, message):
    page = Page(rec)
    for name in taken:
        page.engine.add_model(name, ExplainableBoostingRegressor)
    if not prepares:
        page.engine.model_prepare = dict
    page.run(**ticks)
    assert page.panel.leaderboard_df.empty and page.engine.called("singlerun") == []
    assert rec.text(page.out_cap) == f"<p class='notification warn'>{message}</p>"
    assert rec.shown(page.prog_out) == [] and rec.all_errors() == []
    assert list(page.register_row()[0].options) == ["Select Model"] + taken


RUN_FAILURES = [
    # (models whose training fails, failing engine method, notices after the run, models offered afterwards)
    ({"EBM", "GAMI-Net", "ReLU-DNN"}, None,
     [("error", f"Training {m} failed: ValueError: Input X contains NaN ({m})") for m in ("EBM", "GAMI-Net", "ReLU-DNN")],
     []),
    ({"GAMI-Net"}, None, [("error", "Training GAMI-Net failed: ValueError: Input X contains NaN (GAMI-Net)")],
     ["EBM", "ReLU-DNN"]),
    (set(), "get_leaderboard",
     [("error", f"The leaderboard after {m} failed: RuntimeError: get_leaderboard failed")
      for m in ("EBM", "GAMI-Net", "ReLU-DNN")], ["EBM", "GAMI-Net", "ReLU-DNN"]),
]


@pytest.mark.parametrize("failing_models, failing, notices, offered", RUN_FAILURES)
def test_models_that_fail_are_reported_and_not_offered(rec, caplog, failing_models, failing, notices, offered):
    page = Page(rec)
    page.engine.fail_models |= failing_models
    if failing:
        page.engine.fail.add(failing)
    page.run()
    assert len(page.engine.called("singlerun")) == 3 and rec.all_errors() == []
    assert rec.text(page.out_cap) == "".join(f"<p class='notification {k}'>{t}</p>" for k, t in notices)
    assert list(page.engine.custom_model_dict) == offered and list(page.register_row()[0].options) == ["Select Model",
                                                                                                      *offered]
    trained = [m for m in offered if not failing]
    assert list(page.panel.leaderboard_df.get("Model", [])) == trained
    if not trained:
        assert rec.shown(page.out_c) == []
    assert rec.shown(page.prog_out) == [] and "Exception in callback" not in caplog.text


def test_a_run_with_a_skipped_family_is_not_done(rec):
    page = Page(rec)
    for name in ["EBM"] + [f"EBM_v{v}" for v in range(2, 20)]:
        page.engine.add_model(name, ExplainableBoostingRegressor)
    page.run()
    assert page.engine.called("singlerun") == [("GAMI-Net",), ("ReLU-DNN",)]
    assert rec.text(page.out_cap) == ("<p class='notification warn'>EBM skipped: the names \"EBM\" and \"EBM_v2\" to "
                                      "\"EBM_v19\" are all taken</p>")


def test_register_row_warns_registers_and_keeps_its_metric(rec):
    page = Page(rec)
    page.engine.add_model("<i>m</i>", LinearRegression)
    row = page.panel.register_panel(page.reg_res_out, page.out_d, "R2")
    drop, button = row.children
    assert list(drop.options) == ["Select Model", "<i>m</i>"] and drop.description == "Model Name:"
    button.click()
    assert rec.text(page.reg_res_out) == "<p class='notification warn'>Please select a model to register</p>"
    assert page.engine.called("register_model") == []
    drop.value = "<i>m</i>"
    page.metrics.value = "MAE"
    button.click()
    assert rec.text(page.reg_res_out) == "<p class='notification info'>Register &lt;i&gt;m&lt;/i&gt; Done</p>"
    button.click()
    pipeline = page.engine.custom_model_dict["<i>m</i>"]["pipeline"]
    assert page.engine.called("register_model") == [(pipeline, "<i>m</i>", False)] * 2
    assert rec.text(page.reg_res_out) == (
        "<p class='notification info'>Register &lt;i&gt;m&lt;/i&gt; Done</p><p class='notification warn'>&lt;i&gt;m"
        "&lt;/i&gt; was registered before: the new model replaces the earlier one</p>")
    head, table = rec.displayed(page.out_d)
    assert head.children[1].value == "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>"
    assert page.engine.called("get_Regboard") == [("R2",)] * 2 and "hightlight" not in table.value


def test_register_errors_keep_the_board(rec, caplog):
    page = Page(rec)
    page.engine.add_model("m", LinearRegression)
    drop, button = page.panel.register_panel(page.reg_res_out, page.out_d, "MSE").children
    drop.value = "m"
    button.click()
    page.engine.fail.add("get_Regboard")
    button.click()
    assert len(rec.displayed(page.out_d)) == 2 and [str(e) for e in rec.errors(page.out_d)] == ["get_Regboard failed"]
    page.engine.fail.add("register_model")
    button.click()
    assert rec.text(page.reg_res_out) == ("<p class='notification error'>Register m failed: RuntimeError: "
                                          "register_model failed</p>")
    assert len(rec.displayed(page.out_d)) == 2 and "Exception in callback" not in caplog.text


@pytest.mark.parametrize("name, reason", [
    ("None", "&quot;None&quot; cannot name a model: the model drop-downs use it for no choice."),
    ("All Features", "&quot;All Features&quot; cannot name a model"), ("Select Data", "&quot;Select Data&quot; cannot"),
    ("", "A model name cannot be empty or blank."), ("  ", "A model name cannot be empty or blank."),
])
def test_registering_under_a_name_no_drop_down_could_offer_is_refused(rec, name, reason):
    pytest.importorskip("ombrix.models.base")
    from ombrix.models.base import Model
    from support.platform_models import prepared, regression_frame

    engine = Model(prepared(regression_frame(60)), experiment_name="names")
    engine.custom_model_dict[name] = engine.model_prepare()["ebm"]
    page = Page(rec, engine=engine)
    drop, button = page.register_row()
    drop.value = name
    button.click()
    assert rec.text(page.reg_res_out).startswith(
        f"<p class='notification error'>Register {name} failed: ValueError: {reason}")
    assert engine.registered_pipeline == {} and rec.shown(page.out_c) == []


# ---- Tuning page ----

def tuning_panel(platform=None, **models):
    engine = FakeEngine()
    for name, cls in models.items():
        engine.add_model(name, cls)
    return ModelTuningPanel(platform=platform, experiment=engine, DataSet=FakeDataSet("MSE", "MAE", "RMSE", "R2")), engine


def test_search_form_defaults():
    panel, _ = tuning_panel()
    labels = panel.tuning_basic_panel()
    method, metrics, trials = labels[3:6]
    assert [w.value for w in labels[:3]] == ["Select Method:", "Select Metric:", "No. of Trails:"]
    assert list(method.options) == ["Select Method", "TPE", "Random_Search"] and method.value == "Random_Search"
    assert list(metrics.options) == ["Select Metrics", "MSE", "MAE", "RMSE", "R2"] and metrics.value == "MSE"
    assert (trials.value, trials.min, trials.max, trials.step) == (10, 1, 50, 1)
    with pytest.raises(IndexError):
        ModelTuningPanel(DataSet=type("NoMetrics", (), {"scoring": {}})()).tuning_basic_panel()


SETTING_CASES = [
    # (estimator class, label, Min, Max, attributes set)
    (GAMINetRegressor, "n_interactions", 5, 20, {"subnet_main_config", "subnet_interaction_config"}),
    (ExplainableBoostingRegressor, "n_interactions", 5, 20, set()),
    (ReluDNNClassifier, "L1_regularization", 1e-05, 0.01, {"layer_size_config"}),
]


@pytest.mark.parametrize("cls, label, low, high, extra", SETTING_CASES)
def test_range_card_by_family(rec, cls, label, low, high, extra):
    panel, _ = tuning_panel(m=cls)
    out = panel.tune_setting_panel("m", widgets.VBox())
    (row,) = rec.displayed(out)
    assert panel.tuning_name == "m_tuned" and row.layout.justify_content == "space-between"
    assert (panel.model_down_config[label].value, panel.model_up_config[label].value) == (low, high)
    assert {panel.model_up_config[label].min, panel.model_up_config[label].max} == {0, 100 if label != "L1_regularization"
                                                                                   else 1.0}
    optional = {"subnet_main_config", "subnet_interaction_config", "layer_size_config"}
    assert {a for a in optional if hasattr(panel, a)} == extra


def test_range_card_placeholder_and_unknown_family(rec):
    panel, _ = tuning_panel(lin=LinearRegression)
    assert panel.tune_setting_panel("Select Model", widgets.VBox()) is None
    assert panel.tuning_name == "Select Model_tuned" and not hasattr(panel, "model_up_config")
    out = panel.tune_setting_panel("lin", widgets.VBox())
    notice = rec.displayed(out)[0].children[1].value
    assert notice.startswith("<p class='notification warn'>No search space is known for a model of class "
                             "LinearRegression")
    assert not hasattr(panel, "model_up_config")


class TunePage:
    def __init__(self, rec, cls=GAMINetRegressor):
        self.rec = rec
        self.panel, self.engine = tuning_panel(m=cls)
        form = self.panel.tuning_basic_panel()
        self.method, self.metrics, self.trials = form[3:6]
        self.panel.tune_setting_panel("m", form[6])
        (self.tune_out, self.train_out, self.reg_widget_out, self.reg_result_out,
         self.cap_out) = self.panel.tune_register_panel("m", self.method, self.metrics, self.trials)
        (box,) = rec.displayed(self.train_out)
        self.run_button = box.children[1]

    def register_row(self):
        (row,) = self.rec.displayed(self.reg_widget_out)
        return row.children


SPACE_CASES = [
    # (class, (Min, Max), layer-field texts, expected space without wrappers)
    (GAMINetRegressor, (5, 20), ["[20, ]; [40, 40]; [100, 100]", "[20, ]; [20,]"],
     {"interact_num": {"Type": "integer", "Mapping": list(range(5, 21))},
      "subnet_size_main_effect": {"Type": "categorical", "Mapping": [[20], [40, 40], [100, 100]]},
      "subnet_size_interaction": {"Type": "categorical", "Mapping": [[20], [20]]}}),
    (GAMINetRegressor, (9, 3), ["(10, 10)", " ( 8 , ) "],
     {"interact_num": {"Type": "integer", "Mapping": []},
      "subnet_size_main_effect": {"Type": "categorical", "Mapping": [(10, 10)]},
      "subnet_size_interaction": {"Type": "categorical", "Mapping": [(8,)]}}),
    (ExplainableBoostingRegressor, (7, 7), [], {"interactions": {"Type": "integer", "Mapping": [7]}}),
    (ReluDNNClassifier, (1e-05, 0.01), ["[20, ]; [40, 40]"],
     {"l1_reg": {"Type": "continuous", "Range": [1e-05, 0.01]},
      "hidden_layer_sizes": {"Type": "categorical", "Mapping": [[20], [40, 40]]}}),
]


def set_ranges(page, cls, bounds, texts):
    label = "L1_regularization" if cls is ReluDNNClassifier else "n_interactions"
    page.panel.model_down_config[label].value, page.panel.model_up_config[label].value = bounds
    fields = {GAMINetRegressor: ["subnet_main_config", "subnet_interaction_config"],
              ReluDNNClassifier: ["layer_size_config"]}.get(cls, [])
    for field, text in zip(fields, texts):
        getattr(page.panel, field).value = text


@pytest.mark.parametrize("cls, bounds, texts, space", SPACE_CASES)
def test_run_builds_the_family_search_space(rec, cls, bounds, texts, space):
    page = TunePage(rec, cls)
    set_ranges(page, cls, bounds, texts)
    page.method.value = "TPE"
    page.run_button.click()
    (kwargs,) = page.engine.called("tune_all")
    got = {k: {kk: vv for kk, vv in v.items() if kk != "Wrapper"} for k, v in kwargs[0]["config_space"].items()}
    assert got == space and list(kwargs[0]) == ["model_name", "tune_iteration", "search_algorithm", "config_space",
                                                 "scoring_metric"]
    assert [list(v) for v in kwargs[0]["config_space"].values()][0][0] == "Type"
    assert (kwargs[0]["model_name"], kwargs[0]["tune_iteration"], kwargs[0]["search_algorithm"],
            kwargs[0]["scoring_metric"]) == ("m", 10, "TPE", "MSE")
    if cls is ReluDNNClassifier:
        assert page.panel.config_space["l1_reg"]["Wrapper"](0.004) == 0.004


EMPTY_CANDIDATE = "an empty candidate; separate lists of sizes such as [40, 40] with &quot;;&quot;, without one at the end"


@pytest.mark.parametrize("text, reason", [
    ("[20, ]; [40, 40];", EMPTY_CANDIDATE), ("", EMPTY_CANDIDATE), ("[20]; ;[4]", EMPTY_CANDIDATE),
    *[(text, "layer sizes must be lists of integers such as [40, 40], separated by &quot;;&quot;; cannot read "
             f"&#x27;{escaped}&#x27;")
      for text, escaped in [("[a]", "[a]"), ("(10)", "(10)"), ("[1.5]", "[1.5]"),
                            ("__import__('os')", "__import__(&#x27;os&#x27;)"), ("[20", "[20")]],
])
def test_candidate_texts_that_are_not_integer_lists_stop_the_run(rec, caplog, text, reason):
    page = TunePage(rec)
    page.panel.subnet_interaction_config.value = text
    page.run_button.click()
    assert page.engine.called("tune_all") == [] and not hasattr(page.panel, "config_space")
    assert rec.text(page.cap_out) == (f"<p class='notification error'>Model Tuning failed: ValueError: Subnet2_size: "
                                      f"{reason}</p>")
    assert "Exception in callback" not in caplog.text


@pytest.mark.parametrize("result, message", [
    (RuntimeError("tune_all failed"), "RuntimeError: tune_all failed"),
    ((pd.DataFrame({"Score": [0.9]}), {}, None), "ValueError: tune_all must give (leaderboard, parameter sets), not 3 "
                                                 "items"),
    ((pd.DataFrame({"Score": []}), {}), "ValueError: tune_all gave a leaderboard without trials"),
])
def test_a_search_that_fails_says_so_and_keeps_the_last_results(rec, result, message):
    page = TunePage(rec)
    page.run_button.click()
    board, row = page.panel.tuned_leaderboard, page.register_row()

    def tune_all(**kwargs):
        if isinstance(result, Exception):
            raise result
        return result

    page.engine.tune_all = tune_all
    page.panel.model_up_config["n_interactions"].value = 6
    page.run_button.click()
    assert rec.text(page.cap_out) == f"<p class='notification error'>Model Tuning failed: {message}</p>"
    assert page.panel.config_space["interact_num"]["Mapping"] == [5, 6]
    assert page.panel.tuned_leaderboard is board and page.register_row() == row


def test_run_shows_the_leaderboard_and_offers_its_trials(rec):
    page = TunePage(rec)
    page.metrics.value = "Select Metrics"
    page.run_button.click()
    assert page.engine.called("tune_all")[0][0]["scoring_metric"] == "Select Metrics"
    head, table = rec.displayed(page.tune_out)
    assert head.children[1].value == "<h4 style='margin-top: 5px;margin-bottom: 0px;'>Leaderboard</h4>"
    assert table.value.count("hightlight") == 1 and list(page.panel.tuned_leaderboard.index) == [12, 3, 7]
    assert rec.text(page.cap_out) == '<p class="notification info">Model Tuning Done</p>'
    index, name, button = page.register_row()
    assert (index.value, index.min, index.max, name.value) == (12, 0, 1000, "m_tuned")
    name.value = "best"
    button.click()
    assert page.engine.called("refit_tuned") == [("m", {"trial": 12})]
    assert page.engine.called("register_model")[0][1:] == ("best", False)
    assert rec.text(page.reg_result_out) == "<p class='notification info'>Register 'best' Done</p>"
    page.run_button.click()
    assert len(rec.displayed(page.tune_out)) == 2 and len(rec.displayed(page.reg_widget_out)) == 1
    assert rec.text(page.reg_result_out).endswith("Done</p>")


@pytest.mark.parametrize("searched, index, message", [
    (False, 0, "No tuning search has run yet: run one before registering a tuned model"),
    (True, 5, "Trial 5 is not among the trials of the search"),
])
def test_registering_a_trial_that_does_not_exist_says_so(rec, searched, index, message):
    page = TunePage(rec)
    if searched:
        page.run_button.click()
    row_index, _name, button = page.register_row()
    row_index.value = index
    button.click()
    assert page.engine.called("refit_tuned") == [] and page.engine.called("register_model") == []
    assert rec.text(page.reg_result_out) == f"<p class='notification warn'>{message}</p>"


def test_a_failing_refit_registers_nothing(rec):
    page = TunePage(rec)
    page.run_button.click()
    page.engine.fail.add("refit_tuned")
    page.register_row()[2].click()
    assert page.engine.called("register_model") == [] and page.engine.registered_pipeline == {}
    assert rec.text(page.reg_result_out) == ("<p class='notification error'>Register 'm_tuned' failed: RuntimeError: "
                                             "refit_tuned failed</p>")


@pytest.mark.parametrize("name, notices", [
    ("Select Model", [("error", "Register 'Select Model' failed: ValueError: &quot;Select Model&quot; cannot name a "
                                "model: the model drop-downs use it for no choice.")]),
    ("", [("error", "Register '' failed: ValueError: A model name cannot be empty or blank.")]),
    ("m_tuned", [("info", "Register 'm_tuned' Done"),
                 ("warn", "m_tuned was registered before: the new model replaces the earlier one")]),
])
def test_a_tuned_name_that_is_refused_or_taken_says_so(rec, name, notices):
    page = TunePage(rec)
    page.run_button.click()
    page.engine.registered_pipeline["m_tuned"] = "earlier"
    _index, field, button = page.register_row()
    field.value = name
    button.click()
    assert rec.text(page.reg_result_out) == "".join(f"<p class='notification {k}'>{t}</p>" for k, t in notices)
    assert list(page.engine.registered_pipeline) == ["m_tuned"]
    assert (page.engine.registered_pipeline["m_tuned"] == "earlier") is (notices[0][0] == "error")


def test_run_for_a_model_of_no_known_family_says_so(rec):
    page = TunePage(rec)
    page.run_button.click()
    space = page.panel.config_space
    page.engine.custom_model_dict["m"]["pipeline"].estimator = LinearRegression()
    page.run_button.click()
    assert len(page.engine.called("tune_all")) == 1 and page.panel.config_space is space
    assert "notification warn'>No search space is known for a model of class LinearRegression" in rec.text(page.cap_out)


@pytest.mark.parametrize("platform, width", [("colab", "50%"), ("jupyter", "100%"), (None, "100%")])
def test_tuning_page_builds_the_content_of_the_chosen_model(rec, platform, width):
    panel, engine = tuning_panel(platform, A=GAMINetRegressor, B=ExplainableBoostingRegressor)
    panel.show()
    (card,) = [e[1] for e in rec.top if e[0] == "display"]
    drop, area = card.children
    assert list(drop.options) == ["Select Model", "A", "B"] and drop.layout.width == "45%"
    assert card.layout.width == width and "card" in card._dom_classes and rec.shown(area) == []
    drop.value = "A"
    (content,) = rec.displayed(area)
    assert len(content.children) == 8 and content.children[5].value == "<h4>Register Tuned model:</h4>"
    assert content.children[3].layout.width == "50%"
    drop.value = "B"
    drop.value = "Select Model"
    (content,) = rec.displayed(area)
    index, name, _ = rec.displayed(content.children[6])[0].children
    assert name.value == "B_tuned" and index.value == 0


def test_a_model_the_page_cannot_build_for_shows_why(rec):
    panel, engine = tuning_panel(A=GAMINetRegressor, broken=GAMINetRegressor)
    del engine.custom_model_dict["broken"]["pipeline"]
    panel.show()
    (card,) = [e[1] for e in rec.top if e[0] == "display"]
    drop, area = card.children
    drop.value = "A"
    drop.value = "broken"
    assert rec.text(area) == "<p class='notification error'>Cannot tune broken: KeyError: &#x27;pipeline&#x27;</p>"
    drop.value = "A"
    assert len(rec.displayed(area)[0].children) == 8


def test_form_labels_are_shown_as_text():
    spec = {"<b>n</b>": ["BoundedIntText", [1, 0, 9]]}
    card, _, _ = ModelParameterPanel("m", spec).train_panel()
    assert "&lt;b&gt;n&lt;/b&gt;:" in [w.value for w in walk(card) if isinstance(w, widgets.HTML)]
    content, _, _ = ModelParameterPanel("m", {"<b>n</b>": [spec["<b>n</b>"]] * 2}).tune_panel()
    assert "<p>&lt;b&gt;n&lt;/b&gt;:</p>" in [w.value for w in walk(content) if isinstance(w, widgets.HTML)]


# ---- On the real data set and engine ----

FAST_CARDS = {
    "ebm": {"n_interactions": 2, "Outer_bags": 1, "Max_bins": 32, "Max_interaction_bins": 8},
    "gaminet": {"n_interactions": 2, "Max_epochs": "40, 40, 40", "Subnet1_size": "[8,]", "Subnet2_size": "[4,4]",
                "Feature_increasing": '"age"'},
    "reludnn": {"Layer_sizes": "[8]", "Max_epochs": 40, "Batch_size": 100, "Early_stop_epochs": 5},
}


@pytest.fixture
def workflow(rec, tmp_path, monkeypatch):
    """A data frame through DataSet and the data panel, and an engine over it, in a scratch folder."""
    pytest.importorskip("ombrix.models.base")
    from ombrix.dashboard import tabledeck
    from ombrix.dashboard.tabledeck import TableDeck
    from ombrix.data.base import DataSet
    from ombrix.models.base import Model
    from support.platform_models import regression_frame

    monkeypatch.chdir(tmp_path)
    rec.watch(tabledeck)
    data = DataSet(data=regression_frame(300))
    deck = TableDeck(DataSet=data)
    deck.data_summary_panel()
    deck.data_prepare_panel()
    assert (deck.target_f, deck.task_type) == ("y", "Regression")
    engine = Model(data, model_list=FAMILIES, experiment_name="panels")
    setting = engine.model_config_setting

    def one_process(**kwargs):  # EBM's process pool is slow on a loaded machine
        config = setting(**kwargs)
        config["ebm"]["n_jobs"] = 1
        return config

    engine.model_config_setting = one_process
    return data, engine


def test_a_fit_that_fails_on_the_real_engine_is_reported_and_not_offered(rec, workflow):
    data, engine = workflow
    page = Page(rec, engine=engine, data=data)
    for label, value in FAST_CARDS["reludnn"].items():
        page.configs["reludnn"][label].value = value
    page.configs["reludnn"]["Layer_sizes"].value = "[0]"
    page.run(ebm=False, gaminet=False)
    assert rec.text(page.out_cap).startswith("<p class='notification error'>Training ReLU-DNN failed: ValueError: ")
    assert "Model Training Done" not in rec.text(page.out_cap) and rec.all_errors() == []
    assert engine.custom_model_dict == {} and list(page.register_row()[0].options) == ["Select Model"]
    assert page.panel.leaderboard_df.empty and rec.shown(page.out_c) == []


def test_registering_again_on_the_real_engine_says_so_once(rec, workflow):
    data, engine = workflow
    page = Page(rec, engine=engine, data=data)
    for label, value in FAST_CARDS["reludnn"].items():
        page.configs["reludnn"][label].value = value
    page.run(ebm=False, gaminet=False)
    drop, button = page.register_row()
    drop.value = "ReLU-DNN"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the engine's own warning would turn the registration into a failure
        button.click()
        first = engine.registered_pipeline["ReLU-DNN"]
        button.click()
    assert rec.text(page.reg_res_out) == (
        "<p class='notification info'>Register ReLU-DNN Done</p><p class='notification warn'>ReLU-DNN was registered "
        "before: the new model replaces the earlier one</p>")
    assert engine.registered_pipeline["ReLU-DNN"] is first and rec.all_errors() == []
    with pytest.warns(UserWarning, match="^ReLU-DNN was registered before"):  # the page's quiet is its own
        engine.register_model(first, name="ReLU-DNN")


def test_panels_train_register_and_tune_on_the_real_engine(rec, workflow):
    from sklearn.linear_model import Ridge

    data, engine = workflow
    page = Page(rec, engine=engine, data=data)
    for family, values in FAST_CARDS.items():
        for label, value in values.items():
            page.configs[family][label].value = value
    page.run()
    assert rec.all_errors() == [] and rec.text(page.out_cap).endswith("Model Training Done</p>")
    board = page.panel.leaderboard_df
    assert sorted(board["Model"]) == ["EBM", "GAMI-Net", "ReLU-DNN"] and "CV MSE" in board and "Test MSE" in board
    assert engine.model_config["gaminet"]["mono_increasing_list"] == ["age"]
    drop, button = page.register_row()
    for name in ["EBM", "GAMI-Net", "ReLU-DNN"]:
        drop.value = name
        button.click()
    engine.register_model(engine.make_pipeline(estimator=Ridge()), name="Ridge", _mlflow=False)
    assert list(engine.registered_pipeline) == ["EBM", "GAMI-Net", "ReLU-DNN", "Ridge"]
    assert sorted(engine.get_Regboard("MSE")["Model"]) == ["EBM", "GAMI-Net", "ReLU-DNN", "Ridge"]
    assert "Registered Model" in rec.displayed(page.out_d)[0].children[1].value

    tuning = ModelTuningPanel(platform="jupyter", experiment=engine, DataSet=data)
    tuning.show()
    (card,) = [e[1] for e in rec.top if e[0] == "display" and isinstance(e[1], widgets.Box)]
    model_drop, area = card.children
    model_drop.value = "GAMI-Net"
    (content,) = rec.displayed(area)
    (settings,) = rec.displayed(content.children[1])
    method, metric, trials = settings.children[0].children[1].children[1].children
    method.value, trials.value = "TPE", 3
    tuning.model_down_config["n_interactions"].value, tuning.model_up_config["n_interactions"].value = 0, 2
    tuning.subnet_main_config.value, tuning.subnet_interaction_config.value = "[4, ]; [8, ]", "[4, 4]"
    (run_box,) = rec.displayed(content.children[2])
    run_box.children[1].click()
    tune_out, cap_out = content.children[3].children
    assert rec.all_errors() == [] and rec.text(cap_out).endswith("Model Tuning Done</p>")
    assert len(tuning.tuned_leaderboard) == 3 and set(tuning.tuned_leaderboard["interact_num"]) <= {0, 1, 2}
    (row,) = rec.displayed(content.children[6])
    index, name, register = row.children
    assert (index.value, name.value) == (tuning.tuned_leaderboard.index[0], "GAMI-Net_tuned")
    register.click()
    assert rec.text(content.children[7]) == "<p class='notification info'>Register 'GAMI-Net_tuned' Done</p>"
    assert list(engine.registered_pipeline)[-1] == "GAMI-Net_tuned"
    tuned = engine.registered_pipeline["GAMI-Net_tuned"].estimator
    assert tuned.interact_num == tuning.tuned_params_all[index.value]["interact_num"]


def prepared_user_table(rec, tmp_path, monkeypatch):
    """An Experiment on a user's table (gaps in its target, a three-class label), prepared by its form."""
    from ombrix.dashboard import sessionhub, tabledeck
    from ombrix.dashboard.sessionhub import Experiment
    from support.platform_models import user_table

    monkeypatch.chdir(tmp_path)
    rec.watch(sessionhub, tabledeck)
    exp = Experiment()
    exp.intake(data=user_table())
    exp.data_summary()
    rec.top.clear()
    exp.data_prepare()
    (form,) = [e[1] for e in rec.top if e[0] == "display" and isinstance(e[1], widgets.VBox)]
    return exp, form


@pytest.mark.parametrize("target, outcome, estimator, rows", [
    ("kind", "<p class=\"notification error\">Update Data Preparation Failed: ValueError: The target "
             "&#x27;kind&#x27; holds 3 classes", "ReluDNNRegressor", 94),
    ("flag", '<p class="notification info">Update Data Preparation Done; 4 rows whose target "flag"',
     "ReluDNNClassifier", 96),
], ids=["refused update", "update with gaps in the label"])
def test_the_training_page_trains_on_the_preparation_in_force(rec, tmp_path, monkeypatch, target, outcome,
                                                              estimator, rows):
    """A user's table with gaps in its target and a three-class label, prepared by the Experiment's form."""
    exp, form = prepared_user_table(rec, tmp_path, monkeypatch)
    controls, cap_out = form.children[0].children, form.children[3]
    assert rec.text(cap_out) == ('<p class="notification info">Default Data Preparation Done; 6 rows whose target '
                                 '"y" is missing were left out</p>')
    controls[1].children[0].value, controls[4].children[0].value = target, "Classification"
    controls[9].children[0].click()
    assert rec.text(cap_out).startswith(outcome)
    data, engine = exp.DataSet, exp.experiment
    page = Page(rec, engine=engine, data=data)
    for label, value in FAST_CARDS["reludnn"].items():
        page.configs["reludnn"][label].value = value
    page.run(ebm=False, gaminet=False)
    assert rec.text(page.out_cap) == "<p class='notification info'>Model Training Done</p>"
    trained = engine.custom_model_dict["ReLU-DNN"]["pipeline"]
    assert type(trained.estimator).__name__ == estimator and trained.tr_idx is data.tr_idx
    assert len(data.tr_idx) + len(data.te_idx) == len(data.y) == rows
    assert exp.target_f == data.target_name == ("y" if rows == 94 else "flag")
    assert rec.all_errors() == []


@pytest.mark.parametrize("first_opened", ["training page", "tuning page"])
def test_a_new_task_leaves_the_earlier_models_out_of_the_training_pages(rec, tmp_path, monkeypatch, first_opened):
    """Regression on "y", then the form's UPDATE to a classification on "flag" under the same engine; the
    page opened first after it removes the regressor from the trained models, and says so."""
    exp, form = prepared_user_table(rec, tmp_path, monkeypatch)
    controls = form.children[0].children
    engine = exp.experiment

    def page_with_fast_cards():
        page = Page(rec, engine=engine, data=exp.DataSet)
        for label, value in FAST_CARDS["reludnn"].items():
            page.configs["reludnn"][label].value = value
        page.to_train["ebm"]["check"].value = page.to_train["gaminet"]["check"].value = False
        return page

    before = page_with_fast_cards()
    before.run()
    drop, register = before.register_row()
    drop.value = "ReLU-DNN"
    register.click()
    regressor = engine.registered_pipeline["ReLU-DNN"]
    rec.top.clear()
    ModelTuningPanel(platform="jupyter", experiment=engine, DataSet=exp.DataSet).show()
    (tuning_card,) = [e[1] for e in rec.top if e[0] == "display"]
    tuning_card.children[0].value = "ReLU-DNN"
    (tuning,) = rec.displayed(tuning_card.children[1])
    (tune_row,) = rec.displayed(tuning.children[2])
    controls[1].children[0].value, controls[4].children[0].value = "flag", "Classification"
    controls[9].children[0].click()
    assert exp.DataSet.task_type == "Classification"
    outdated = ("<p class='notification error'>The preparation changed since this page was opened (now target "
                "\"flag\", Classification): open the training page again.</p>")
    before.run()
    assert rec.text(before.out_cap) == outdated and list(engine.custom_model_dict) == ["ReLU-DNN"]
    register.click()
    assert rec.text(before.reg_res_out) == outdated and engine.registered_pipeline == {"ReLU-DNN": regressor}
    tune_row.children[1].click()
    assert rec.text(tuning.children[3].children[1]) == outdated.replace("training page", "tuning page")

    removed = ("<p class='notification warn'>Trained models of an earlier preparation removed (train them again for "
               "this one): ReLU-DNN was fitted for target &quot;y&quot; (Regression), not for the preparation in "
               "force, target &quot;flag&quot; (Classification)</p>")
    if first_opened == "tuning page":
        rec.top.clear()
        ModelTuningPanel(platform="jupyter", experiment=engine, DataSet=exp.DataSet).show()
        notice, card = [e[1] for e in rec.top if e[0] == "display"]
        assert notice.value == removed and list(card.children[0].options) == ["Select Model"]
    after = page_with_fast_cards()
    assert rec.text(after.out_cap) == ("" if first_opened == "tuning page" else removed)
    assert engine.custom_model_dict == {} and list(after.register_row()[0].options) == ["Select Model"]
    after.run()
    assert rec.text(after.out_cap) == "<p class='notification info'>Model Training Done</p>"
    board = after.panel.leaderboard_df
    assert list(board["Model"]) == ["ReLU-DNN"] and "CV ACC" in board and board.notna().all(axis=None)
    classifier = engine.custom_model_dict["ReLU-DNN"]["pipeline"]
    assert type(classifier.estimator).__name__ == "ReluDNNClassifier"
    # The regressor stays registered, the user's own, but shows no classification scores.
    assert engine.registered_pipeline == {"ReLU-DNN": regressor}
    assert engine.get_Regboard("ACC").drop(columns="Model").isna().all(axis=None)
    assert rec.all_errors() == []
