"""The comparison panel, driven headlessly against a recording engine."""

import ipywidgets as widgets
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import ombrix.dashboard.versusdeck as versusdeck
from ombrix.dashboard.versusdeck import ModelVersusDeck

from support.fake_engine import FakeEngine, find

plt.switch_backend("Agg")  # resolved before the recorder stands in for plt.show

TABS = ["Accuracy", "Reliability", "Robustness", "Resilience"]
FAILED = "<p class='notification error'>The run failed, so there is no result to show.</p>"
REGRESSORS = {"r1": LinearRegression(), "r2": LinearRegression(), "r3": LinearRegression()}


@pytest.fixture
def rec(recorder):
    return recorder.watch(versusdeck)


def deck(slots=("r1", "r2", "Select Model"), models=None, features=("a", "b"), numeric=("a",), platform="jupyter"):
    engine = FakeEngine(models or dict(REGRESSORS, c1=LogisticRegression()))
    return ModelVersusDeck(experiment=engine, reg_model_name1=slots[0], reg_model_name2=slots[1],
                           reg_model_name3=slots[2], feature_lis=list(features), numer_feature_lis=list(numeric),
                           platform=platform)


# The frame


@pytest.mark.parametrize("platform, sizes", [
    ("colab", ("36%", "18%")), ("jupyter", ("45%", "1%")), ("", ("45%", "1%")), ("Colab", ("45%", "1%")),
])
def test_platform_picks_the_widths(platform, sizes):
    panel = ModelVersusDeck(platform=platform, reg_model_name3="Select Model")
    assert (panel.widget_size, panel.space_size) == sizes
    assert panel.reg_model_name3 == "Select Model" and panel.reg_model_name1 == ""


def test_panels_built_without_lists_share_one_empty_default():
    first, second = ModelVersusDeck(), ModelVersusDeck()
    assert first.feature_lis is second.feature_lis and first.feature_lis == []
    assert first.numer_feature_lis is second.numer_feature_lis
    with pytest.raises(TypeError):
        ModelVersusDeck(None, "a", "b", "c", [], [], "jupyter", "extra")


def test_build_shows_progress_then_offers_the_four_tabs(rec):
    panel = deck()
    root = panel.compare_all_panel()
    (margin, line) = rec.top[0][1].children
    assert margin.value == "<div style='margin-top: 5px'></div>" and "no-margin" not in line._dom_classes
    progress_out, _, captain_out = line.children
    bar = rec.events(progress_out)[0][1]
    assert (bar.description, bar.max, bar.value) == ("Computing comparative statistics:", 4, 4)
    assert bar.style.description_width == "initial"
    stages = [e[1].value for e in rec.events(captain_out) if e[0] == "display"]
    assert stages == [f"<p>Calculating {name}..</p>" for name in TABS]
    assert rec.shown(progress_out) == [] and rec.shown(captain_out) == []
    switcher, inter_out = root.children
    assert list(switcher.options) == TABS and switcher._dom_classes == ()
    accuracy = rec.displayed(inter_out)[0].children[0]
    switcher.value = "Robustness"
    switcher.value = "Accuracy"
    (box,) = rec.displayed(inter_out)
    assert box.children[0] is accuracy and "inner-padding" in box._dom_classes
    assert panel.experiment.count("get_accuracy") == 1


def test_a_failing_tab_stops_the_build(rec):
    class Broken(ModelVersusDeck):
        def robustness_panel(self):
            raise ValueError("no robustness")

    with pytest.raises(ValueError, match="no robustness"):
        Broken(experiment=FakeEngine(REGRESSORS), reg_model_name1="r1", reg_model_name2="r2").compare_all_panel()
    progress_out, _, captain_out = rec.top[0][1].children[1].children
    assert rec.events(progress_out)[0][1].value == 2
    assert rec.text(captain_out) == "<p>Calculating Robustness..</p>"


# "Select Model" filtering, the same in every tab


@pytest.mark.parametrize("slots, sent", [
    (("r1", "r2", "Select Model"), ["r1", "r2"]),
    (("r1", "Select Model", "r3"), ["r1", "r3"]),
    (("r1", "r2", "r3"), ["r1", "r2", "r3"]),
    (("r2", "r2", ""), ["r2", "r2", ""]),
])
def test_each_tab_sends_the_chosen_models_in_slot_order(rec, slots, sent):
    engine = FakeEngine(dict(REGRESSORS, **{"": LinearRegression()}))
    panel = ModelVersusDeck(experiment=engine, reg_model_name1=slots[0], reg_model_name2=slots[1],
                            reg_model_name3=slots[2], feature_lis=["a"], numer_feature_lis=["a"])
    for builder in ("accuracy_panel", "reliability_panel", "robustness_panel", "resilience_panel"):
        getattr(panel, builder)()
    assert [c[1][0] for c in engine.calls] == [sent] * 4


# Accuracy tab


def test_accuracy_tab_draws_both_charts_side_by_side(rec):
    panel = deck(platform="colab")
    tab = panel.accuracy_panel()
    margin, row = tab.children
    assert "fix-img" in tab._dom_classes and "fix-img" not in row._dom_classes
    left, gap, right, spacer = row.children
    assert (left.layout.width, gap.value, right.layout.width, spacer.layout.width) == (
        "36%", "<div style='margin-right: 30px'></div>", "36%", "18%")
    assert rec.text(left.children[0]) == "accuracy#1.plot_metric1()\n"
    assert rec.text(right.children[0]) == "accuracy#1.plot_metric2()\n"


# Reliability tab


def reliability_parts(tab):
    row = tab.children[2]
    return find(tab, widgets.BoundedFloatText)[0], row.children[0].children[0], row.children[2].children[0]


@pytest.mark.parametrize("coverage, alpha", [(0.9, 1 - 0.9), (1, 0), (0, 1)])
def test_coverage_chart_has_a_bar_per_model_and_a_dashed_line_at_the_coverage(rec, coverage, alpha):
    panel = deck(slots=("r1", "r2", "r3"))
    sig_level, left, _ = reliability_parts(panel.reliability_panel())
    sig_level.value = 0.5
    sig_level.value = coverage
    assert panel.experiment.last("get_reliability")[2] == {"alpha": alpha}
    (fig,) = rec.figures(left)
    (ax,) = fig.axes
    assert tuple(fig.get_size_inches()) == (8, 6) and ax.get_title() == "Empirical Coverage"
    assert [p.get_height() for p in ax.patches] == pytest.approx([0.9, 0.85, 0.8])
    assert [t.get_text() for t in ax.get_xticklabels()] == ["r1", "r2", "r3"]
    (line,) = ax.get_lines()
    assert list(line.get_ydata()) == [coverage, coverage]
    assert line.get_color() == "red" and line.get_linestyle() == "--"


def test_band_widths_of_regressors_are_boxes_per_model(rec):
    panel = deck(slots=("r1", "r2", "r3"))
    _, _, right = reliability_parts(panel.reliability_panel())
    (fig,) = rec.figures(right)
    (ax,) = fig.axes
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Band Width", "Model Name", "Band Width")
    assert [t.get_text() for t in ax.get_xticklabels()] == ["r1", "r2", "r3"]
    assert len(ax.patches) == 3  # one box per model


def test_band_widths_follow_the_first_returned_model(rec):
    panel = deck(slots=("r1", "c1", "Select Model"))
    panel.experiment.reliability_items = (["c1", "r1"], [0.8, 0.9], [1.5, 2.5])
    _, left, right = reliability_parts(panel.reliability_panel())
    (ax,) = rec.figures(right)[0].axes
    assert ax.get_title() == "Average Band Width"
    assert [p.get_height() for p in ax.patches] == [1.5, 2.5]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["c1", "r1"]
    assert (panel.reg_model_name, panel.coverage, panel.width) == (["c1", "r1"], [0.8, 0.9], [1.5, 2.5])


def test_a_regressor_without_widths_gets_no_box(rec):
    panel = deck()
    panel.experiment.reliability_items = (["r1", "r2"], [0.9, 0.9], [[1.0, 2.0], []])
    _, _, right = reliability_parts(panel.reliability_panel())
    (ax,) = rec.figures(right)[0].axes
    assert [t.get_text() for t in ax.get_xticklabels()] == ["r1"]


@pytest.mark.parametrize("items, named, measured", [
    ((["r1", "r2"], [0.9, 0.9], [[1.0, 2.0]]), 2, 1), ((["r1"], [0.9], [[1.0], [2.0], [3.0]]), 1, 3),
    (([], [], []), 0, 0),
])
def test_band_widths_that_do_not_pair_with_the_names_are_refused(rec, items, named, measured):
    panel = deck()
    panel.experiment.reliability_items = items
    _, _, right = reliability_parts(panel.reliability_panel())
    (error,) = rec.errors(right)
    assert str(error) == (f"The reliability result holds {named} model names and {measured} band widths; "
                          "one of each per model is needed.")
    assert rec.figures(right) == []


@pytest.mark.parametrize("failure", ["raises", "two items"])
def test_a_failed_reliability_run_leaves_no_stale_chart(rec, failure):
    panel = deck()
    sig_level, left, right = reliability_parts(panel.reliability_panel())
    if failure == "raises":
        panel.experiment.fail.add("get_reliability")
    else:
        panel.experiment.reliability_items = (["r1"], [0.9])
    sig_level.value = 0.8
    assert not any(hasattr(panel, name) for name in ("reg_model_name", "coverage", "width"))
    assert isinstance(rec.errors(left)[-1], (RuntimeError, ValueError)) and rec.figures(left) == []
    assert rec.text(right) == FAILED


def test_a_refused_reliability_run_shows_the_engines_reason_as_a_notice(rec):
    panel = deck()
    sig_level, left, right = reliability_parts(panel.reliability_panel())
    panel.experiment.refuse["get_reliability"] = "Coverage 0.95 needs at least 80 test rows & <more>."
    sig_level.value = 0.95
    assert rec.text(left) == ("<p class='notification error'>Coverage 0.95 needs at least 80 test rows &amp; "
                              "&lt;more&gt;.</p>")
    assert rec.text(right) == FAILED and rec.errors(left) == [] and rec.figures(left) == []
    assert not any(hasattr(panel, name) for name in ("reg_model_name", "coverage", "width"))
    del panel.experiment.refuse["get_reliability"]
    sig_level.value = 0.9
    assert len(rec.figures(left)) == 1 and len(rec.figures(right)) == 1


# Robustness tab


def test_robustness_tab_levels_and_stored_result(rec):
    panel = deck(slots=("r1", "r2", "r3"), numeric=("a", "c"))
    tab = panel.robustness_panel()
    perturb, level = find(tab, widgets.Dropdown)
    step = find(tab, widgets.BoundedFloatText)[0]
    assert step.layout.width == "20%" and step in tab.children[0].children
    assert panel.experiment.calls == [("get_robust", (["r1", "r2", "r3"], ["a", "c"], 0.01), {})]
    left, right = find(tab, widgets.Output)
    assert rec.text(right) == "robust#1.plot_resilience(std_=np.float64(0.0))\n"
    level.value = 0.02
    step.value = 0.123456
    assert list(level.options) == [0.0, 0.12346, 0.24691, 0.37037, 0.49382] and level.value == 0.0
    perturb.value = "c"
    assert panel.experiment.last("get_robust")[1] == (["r1", "r2", "r3"], ["c"], 0.123456)
    assert rec.text(right) == "robust#2.plot_resilience(std_=np.float64(0.0))\n"
    assert panel.rob.serial == 3


# Resilience tab


def test_resilience_tab_draws_the_overall_and_psi_views(rec):
    panel = deck()
    tab = panel.resilience_panel()
    controls, _, row = tab.children
    assert [w.value for w in controls.children if "margin" in str(w.value)] == [
        "<div style='margin-right: 5px'></div>", "<div style='margin-right: 5px'></div>",
        "<div style='margin-right: 10px'></div>"]
    assert "fix-img" in row._dom_classes and "fix-img" not in tab._dom_classes
    left, right = row.children[0].children[0], row.children[2].children[0]
    sample, ratio = find(tab, widgets.Dropdown)
    assert list(ratio.options) == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]
    assert panel.experiment.calls == [("get_resilience", (["r1", "r2"], None), {})]
    assert rec.text(left) == "resil#1.show()\n"
    psi = "resil#{}.show_single_separated(alpha=np.float64({}), x_feature_name='None', plot_density=True, plot_type='psi')\n"
    assert rec.text(right) == psi.format(1, 0.1)
    ratio.value = 0.4
    assert rec.text(right) == psi.format(1, 0.4) and panel.experiment.count("get_resilience") == 1
    sample.value = "b"
    assert panel.experiment.last("get_resilience")[1] == (["r1", "r2"], "b")
    assert rec.text(right) == psi.format(2, 0.4)


def test_a_failed_resilience_run_leaves_no_stale_psi_view(rec):
    panel = deck()
    tab = panel.resilience_panel()
    sample, _ = find(tab, widgets.Dropdown)
    row = tab.children[2]
    panel.experiment.fail.add("get_resilience")
    sample.value = "a"
    assert not hasattr(panel, "resil") and rec.text(row.children[2].children[0]) == FAILED
