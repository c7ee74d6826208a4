"""The interpretation panel against a recording engine: frame, tabs, progress, and each view's calls."""

import ipywidgets as widgets
import matplotlib.pyplot as plt
import numpy as np
import pytest

from ombrix.dashboard import insightdeck
from ombrix.dashboard.insightdeck import InsightDeck

from support.insight_fakes import FakeEngine, PlotRecorder, ebm_result

# The back end is settled before the recorder stands in for `plt.show` (settling it writes to `show`).
plt.switch_backend("Agg")


@pytest.fixture
def plots(recorder, monkeypatch):
    recorder.watch(insightdeck)
    rec = PlotRecorder()
    for name, cls in rec.classes().items():
        monkeypatch.setattr(insightdeck, name, cls)
    return rec


def deck(family="ebm", platform="jupyter", **engine_kwargs):
    return InsightDeck(experiment=FakeEngine(family, **engine_kwargs), reg_model_name="m", platform=platform)


def progress_row(recorder):
    rows = [e[1] for e in recorder.top if e[0] == "display" and isinstance(e[1], widgets.HBox)]
    return rows[-1].children[0], rows[-1].children[2]


def no_errors(recorder):
    assert recorder.all_errors() == []


# ---------------------------------------------------------------- frame


@pytest.mark.parametrize("platform, widget_size, space_size", [
    ("colab", "36%", "18%"), ("jupyter", "45%", "1%"), ("Colab", "45%", "1%"), (None, "45%", "1%")])
def test_sizes_follow_the_platform_and_construction_interprets(platform, widget_size, space_size):
    panel = deck(platform=platform)
    assert (panel.widget_size, panel.space_size, panel.space_style) == (widget_size, space_size, "space-between")
    assert panel.experiment.calls.named("interpret_single") == [("interpret_single", ("m",), {})]


@pytest.mark.parametrize("family, class_name, short_name, tabs, heading", [
    ("ebm", None, "ebm", 2, "<h4>Effect Plot:</h4>"),
    ("gaminet", None, "gaminet", 2, "<h4>Effect Plot:</h4>"),
    ("reludnn", None, "reludnn", 3, "<h4>Local Linear Profiles:</h4>"),
    ("reludnn", "ReluDNNClassifier", "other", 3, "<h4>Effect Plot:</h4>"),
    ("ebm", "ExplainableBoostingRegressor", "reludnn", 2, "<h4>Local Linear Profiles:</h4>"),
])
def test_tabs_follow_the_class_name_and_heading_the_short_name(plots, recorder, family, class_name, short_name,
                                                               tabs, heading):
    panel = deck(family, class_name=class_name, short_name=short_name).interpret_all_panel()
    toggle, spacer, inter_out = panel.children
    assert "fix-img" in panel._dom_classes
    assert toggle.options == ("Global-Interpretability", "Local-Interpretability", "LLM-Summary")[:tabs]
    assert toggle.value == "Global-Interpretability"
    (global_view,) = recorder.displayed(inter_out)
    effect_label = global_view.children[3]
    assert effect_label.children[0].value == heading
    assert effect_label.children[1].layout.height == "15px"
    # The summary is asked of every model; one without it leaves the error in its hidden area.
    assert [type(e) for e in recorder.all_errors()] == ([] if family == "reludnn" else [AttributeError])


def test_tab_switch_shows_the_prebuilt_views(plots, recorder):
    panel = deck("reludnn").interpret_all_panel()
    toggle, _, inter_out = panel.children
    (global_view,) = recorder.displayed(inter_out)
    row = global_view.children[4]
    vi_row = global_view.children[1].children[0]
    assert row.children[3] is vi_row.children[3]  # one spacer box stands in both rows
    assert row.layout.height == "45%" and row.layout.justify_content == "space-between"
    shown = []
    for option in ("Local-Interpretability", "LLM-Summary", "Global-Interpretability"):
        toggle.value = option
        shown.append(recorder.displayed(inter_out)[0])
    local, llm, again = shown
    assert local.children[0].value == "<h4>Local Exact Interpretability:</h4>"
    assert isinstance(llm, widgets.Output) and recorder.displayed(llm) == ["summary table"]
    assert again is global_view


def test_progress_stages_replace_each_other_and_clear(plots, recorder):
    deck().interpret_all_panel()
    progress_out, captain_out = progress_row(recorder)
    lines = [e[1].value for e in recorder.events(captain_out) if e[0] == "display"]
    assert lines == ["<p>Calculating interpret...</p>", "<p>Calculating interpret FI...</p>",
                     "<p>Calculating interpret main effects...</p>",
                     "<p>Calculating interpret interact effects...</p>", "<p>Calculating local explainability...</p>"]
    events = recorder.events(captain_out)
    assert all(events[i] == ("clear",) for i in range(0, 10, 2))  # a clear before every line
    assert recorder.shown(captain_out) == [] and recorder.shown(progress_out) == []
    (bar,) = [e[1] for e in recorder.events(progress_out) if e[0] == "display"]
    assert (bar.min, bar.max, bar.value, bar.description) == (0, 5, 5, "Interpreting:")


class FailingDeck(InsightDeck):
    fail = None

    def _maybe_fail(self, name):
        if name == self.fail:
            raise RuntimeError("view failed")

    def main_effect_panel(self):
        self._maybe_fail("main_effect_panel")
        return super().main_effect_panel()

    def interaction_effect_panel(self):
        self._maybe_fail("interaction_effect_panel")
        return super().interaction_effect_panel()

    def interpret_local_panel(self):
        self._maybe_fail("interpret_local_panel")
        return super().interpret_local_panel()


@pytest.mark.parametrize("fail, line, value", [
    ("main_effect_panel", "<p>Calculating interpret main effects...</p>", 2),
    ("interaction_effect_panel", "<p>Calculating interpret interact effects...</p>", 3),
    ("interpret_local_panel", "<p>Calculating local explainability...</p>", 4),
])
def test_a_failing_view_leaves_its_stage_line_and_reaches_the_caller(plots, recorder, fail, line, value):
    panel = FailingDeck(experiment=FakeEngine(), reg_model_name="m")
    panel.fail = fail
    with pytest.raises(RuntimeError, match="view failed"):
        panel.interpret_all_panel()
    progress_out, captain_out = progress_row(recorder)
    assert [o.value for o in recorder.displayed(captain_out)] == [line]
    assert recorder.displayed(progress_out)[0].value == value


def test_unknown_model_name_fails_before_anything_is_shown(plots, recorder):
    panel = deck()
    panel.reg_model_name = "nope"
    with pytest.raises(KeyError):
        panel.interpret_all_panel()
    assert recorder.top == []


def test_llm_summary_error_stays_in_its_area_and_escaping_error_gives_not_support(recorder, monkeypatch):
    panel = deck("reludnn")
    panel.experiment.res_inter["m"].summary = lambda: 1 / 0
    out = panel.llm_panel()
    assert isinstance(out, widgets.Output)
    assert [type(e) for e in recorder.errors(out)] == [ZeroDivisionError]
    # An area that does not keep the error lets it escape: the fallback box stands in.
    monkeypatch.setattr(widgets.Output, "__exit__", lambda area, t, v, tb: None)
    fallback = panel.llm_panel()
    assert isinstance(fallback, widgets.Box) and fallback.children[0].value == "Not support"


# ---------------------------------------------------------------- importance view


@pytest.mark.parametrize("family, left_title", [
    ("ebm", "Feature Importance"), ("gaminet", "Feature Importance"), ("reludnn", "LLM Feature Importance")])
def test_importance_titles_and_the_pc_plot_fallback(plots, recorder, family, left_title):
    panel = deck(family, platform="colab")
    space = widgets.Box()
    (row,) = panel.vi_panel(space).children
    vi_output, _, ei_output, last = row.children
    assert last is space and row.layout.height == "36%" and vi_output.layout.width == "36%"
    bars = plots.calls.named("PlotHBar.plot")
    assert bars[0][2] == {"X": ["a", "b"], "height": [0.6, 0.4], "title": left_title}
    if family == "reludnn":
        assert len(bars) == 1
        assert panel.experiment.calls.named("pc_plot") == [("pc_plot", (), {"figsize": (8, 6), "xlabel_rotation": 90})]
    else:
        assert bars[1][2] == {"X": ["a x b"], "height": [0.3], "title": "Effect Importance"}
        assert panel.experiment.calls.named("pc_plot") == []
    no_errors(recorder)


# ---------------------------------------------------------------- main-effect view


def effect_calls(plots):
    return [(c[1], c[2]) for c in plots.calls.named("PlotEffect.plot")]


def test_ebm_continuous_effect_is_one_call_on_a_100_point_grid(plots, recorder):
    panel = deck("ebm")
    seen = []
    item = panel.experiment.res_inter["m"].main_effect_["a"]
    item["predict_func"] = lambda x: seen.append(x.copy()) or 2.0 * x[:, 0]
    box = panel.main_effect_panel()
    assert box.children[0].value == "a" and box.layout.width == "45%"
    (grid,) = seen
    assert grid.shape == (100, 3) and np.all(grid[:, 1:] == 0)
    np.testing.assert_array_equal(grid[:, 0], np.linspace(0.0, 1.0, 100))
    ((args, kwargs),) = effect_calls(plots)
    assert args == ("continuous",) and kwargs["figsize"] == (8, 6)
    assert list(kwargs) == ["importance", "density_names", "scores", "xgrid", "ygrid", "figsize"]
    np.testing.assert_array_equal(kwargs["ygrid"], 2.0 * np.linspace(0.0, 1.0, 100))
    assert plots.calls[0] == ("PlotEffect", (), {"feature": "a"})


@pytest.mark.parametrize("keys, expected", [
    (("0", "1", "2"), np.array([0.0, 1.0, 2.0])),
    (("Lyon", "Oslo", "3"), np.array(["Lyon", "Oslo", "3"])),  # not all numbers: shown by their labels
])
def test_ebm_categorical_effect_categories(plots, recorder, keys, expected):
    panel = deck("ebm")
    panel.experiment.res_inter["m"] = ebm_result(categories=keys)
    box = panel.main_effect_panel()
    box.children[0].value = "c"
    (args, kwargs) = effect_calls(plots)[-1]
    assert args == ("categorical",) and kwargs["figsize"] == (6, 6)
    assert list(kwargs) == ["importance", "categories", "height", "density_names", "scores", "figsize"]
    np.testing.assert_array_equal(kwargs["categories"], expected)
    no_errors(recorder)


def test_gaminet_effects_by_type(plots, recorder):
    panel = deck("gaminet")
    dropdown = panel.main_effect_panel().children[0]
    dropdown.value = "c"
    dropdown.value = "odd"
    (cont, cat) = effect_calls(plots)
    assert cont[0] == ("continuous",) and list(cont[1]) == ["importance", "density_names", "scores", "xgrid",
                                                           "ygrid", "figsize"]
    assert cat[0] == ("categorical",) and cat[1]["xticks_label"] == ["x", "y"] and cat[1]["figsize"] == (8, 6)
    assert len(plots.calls.named("PlotEffect")) == 3  # made for the odd type too, and not drawn
    no_errors(recorder)


def test_relu_profile_takes_the_one_based_position_of_the_full_name(plots, recorder):
    panel = deck("reludnn")
    dropdown = panel.main_effect_panel().children[0]
    dropdown.value = "c"
    calls = panel.experiment.calls.named("profile_plot")
    assert [c[2] for c in calls] == [{"feature_id": 1, "figsize": (8, 8)}, {"feature_id": 3, "figsize": (8, 8)}]
    no_errors(recorder)


def test_relu_label_missing_from_feature_names_fails_in_the_area(plots, recorder):
    engine = FakeEngine("reludnn")
    engine.res_inter["m"].feature_names = ["beta", "gamma"]
    InsightDeck(experiment=engine, reg_model_name="m").main_effect_panel()
    assert [type(e) for e in recorder.all_errors()] == [IndexError]


def test_unknown_family_draws_nothing(plots, recorder):
    panel = deck("ebm", class_name="LinearRegression")
    main = panel.main_effect_panel().children[2]
    inter = panel.interaction_effect_panel().children[2]
    assert recorder.shown(main) == [] and recorder.shown(inter) == []
    assert [c[0] for c in plots.calls] == ["PlotEffect", "PlotHeatmap"]


# ---------------------------------------------------------------- interaction view


def test_ebm_interaction_grid_orientation(plots, recorder):
    panel = deck("ebm")
    seen = []
    item = panel.experiment.res_inter["m"].interaction_[("a", "b")]
    item["predict_func"] = lambda x: seen.append(x.copy()) or 1000.0 * x[:, 0] + x[:, 1]
    box = panel.interaction_effect_panel()
    assert box.children[0].description == "Interaction effect:" and box.children[0].value == "a x b"
    (grid,) = seen  # the whole grid in one call
    assert grid.shape == (10000, 3) and np.all(grid[:, 2] == 0)
    ((_, _, kwargs),) = plots.calls.named("PlotHeatmap.plot_interpret")
    assert list(kwargs) == ["extent", "mat_value", "importance", "figsize"]
    mat = kwargs["mat_value"]
    assert mat.shape == (100, 100)
    assert mat[0, 0] == pytest.approx(20.0)      # smallest first feature, largest second
    assert mat[-1, -1] == pytest.approx(1010.0)  # largest first feature, smallest second
    assert mat[0, -1] == pytest.approx(1020.0)
    assert kwargs["extent"] == [0.0, 1.0, 10.0, 20.0] and kwargs["figsize"] == (8, 6)
    assert plots.calls.named("PlotHeatmap") == [("PlotHeatmap", (), {"mesh_grid": 100, "feature": "a x b"})]


def test_no_interaction_prints_and_reads_nothing(plots, recorder):
    panel = deck("ebm", inter_labels=[])
    box = panel.interaction_effect_panel()
    assert box.children[0].options == ("None",)
    assert recorder.text(box.children[2]) == "No interaction effect\n"
    assert plots.calls == []


def test_interaction_labels_resolve_to_their_keys(plots, recorder):
    panel = deck("gaminet")
    panel.interaction_effect_panel()
    ((_, _, kwargs),) = plots.calls.named("PlotHeatmap.plot_interpret")
    assert list(kwargs) == ["mat_value", "extent", "importance", "figsize"] and kwargs["extent"] == [0, 1, 0, 1]
    # Of two keys with one label the later one is drawn.
    engine = panel.experiment
    engine.inter_effect_trunc_dict["m"] = {("a", "c"): "a x c", ("x", "y"): "a x c"}
    engine.res_inter["m"][("x", "y")] = {"outputs": np.zeros((2, 2)), "axis_extent": [5, 6, 7, 8], "importance": 0}
    panel.interaction_effect_panel()
    assert plots.calls.named("PlotHeatmap.plot_interpret")[-1][2]["extent"] == [5, 6, 7, 8]
    # A label that is no label of the model fails inside the area.
    engine.act_inter_lis["m"] = ["unknown"]
    panel.interaction_effect_panel()
    assert [type(e) for e in recorder.all_errors()] == [KeyError]


def test_relu_pair_plot_positions(plots, recorder):
    panel = deck("reludnn")
    box = panel.interaction_effect_panel()
    first, second = box.children[0].children
    assert (first.description, first.value, second.description, second.value) == ("Feature 1:", "a", "Feature 2:", "b")
    second.value = "a"
    calls = [c[2] for c in panel.experiment.calls.named("pair_plot")]
    assert calls == [{"feature_idx": [1, 2], "nllms": 50, "figsize": (6, 6), "offdiagsmooth": False},
                     {"feature_idx": [1, 1], "nllms": 50, "figsize": (6, 6), "offdiagsmooth": False}]
    assert plots.calls.named("PlotHeatmap")[0][2]["feature"] == "a"


def test_relu_needs_two_features():
    engine = FakeEngine("reludnn")
    engine.act_fea_lis["m"] = ["a"]
    with pytest.raises(IndexError):
        InsightDeck(experiment=engine, reg_model_name="m").interaction_effect_panel()


# ---------------------------------------------------------------- local view


def test_local_view_draws_sample_zero_and_stops_at_the_last_row(plots, recorder):
    panel = deck("ebm", rows=7)
    view = panel.interpret_local_panel()
    name, row, _, holder = view.children
    index = row.children[2]
    assert (index.min, index.max, index.value) == (0, 6, 0)
    assert row.layout.width == "50%" and index.layout.width == "50%" and holder.layout.width == "50%"
    index.value = 6
    index.value = 7  # one past the last row: the box keeps the last row
    calls = [c[2] for c in panel.experiment.calls.named("local_interpret")]
    assert calls == [{"reg_model_name": "m", "sample_index": 0}, {"reg_model_name": "m", "sample_index": 6}]
    assert plots.calls.named("PlotHBar.plot")[0][2] == {"X": ["a", "b"], "height": [1.0, -1.0],
                                                        "value": [0.5, 0.25], "title": "Predicted: 3"}


@pytest.mark.parametrize("result, error", [((1, 2, 3), ValueError), (RuntimeError("engine failed"), RuntimeError)])
def test_local_view_errors_stay_in_its_area(plots, recorder, result, error):
    panel = deck("ebm")

    def local_interpret(**kwargs):
        if isinstance(result, Exception):
            raise result
        return result

    panel.experiment.local_interpret = local_interpret
    holder = panel.interpret_local_panel().children[3]
    assert [type(e) for e in recorder.errors(holder.children[0])] == [error]
    assert plots.calls.named("PlotHBar.plot") == []


def test_callbacks_take_the_bound_names_by_keyword(plots, recorder, monkeypatch):
    seen = {}
    real = widgets.interactive_output

    def spy(f, controls):
        seen[f.__name__] = sorted(controls)
        return real(f, controls)

    monkeypatch.setattr(insightdeck.widgets, "interactive_output", spy)
    deck("reludnn").interpret_all_panel()
    assert seen == {"show_tab": ["toggle"], "interpret": ["feature"], "interpret_inter": ["feature0", "feature1"],
                    "_local_interpret": ["idx"]}


# ---------------------------------------------------------------- on real models


@pytest.fixture(scope="module")
def real_engine():
    from support.platform_models import prepared, regression_frame, trained_engine

    return trained_engine(prepared(regression_frame(300)))


@pytest.mark.parametrize("name", ["EBM", "GAMI-Net", "ReLU-DNN"])
def test_every_view_draws_real_figures(recorder, real_engine, name):
    recorder.watch(insightdeck)
    panel = InsightDeck(experiment=real_engine, reg_model_name=name).interpret_all_panel()
    toggle, _, inter_out = panel.children
    (global_view,) = recorder.displayed(inter_out)
    vi_output, _, ei_output, _ = global_view.children[1].children[0].children
    main_view, _, inter_view, _ = global_view.children[4].children
    for area in (vi_output, ei_output, main_view.children[2], inter_view.children[2]):
        assert len(recorder.figures(area)) == 1
    main_view.children[0].value = "city"  # a categorical feature, by its category names
    assert len(recorder.figures(main_view.children[2])) == 1
    toggle.value = "Local-Interpretability"
    (local,) = recorder.displayed(inter_out)
    index = local.children[1].children[2]
    assert index.max == len(real_engine.data.x) - 1
    index.value = index.max
    assert len(recorder.figures(local.children[3].children[0])) == 1
    expected = [] if name == "ReLU-DNN" else [AttributeError]  # only the ReLU network has a summary
    assert [type(e) for e in recorder.all_errors()] == expected
    if name == "ReLU-DNN":
        toggle.value = "LLM-Summary"
        (llm,) = recorder.displayed(inter_out)
        (table,) = recorder.displayed(llm)
        assert list(table.columns) == ["Count", "Response Mean", "Response Std", "Output Mean"]
