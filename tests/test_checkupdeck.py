"""The diagnosis panel, driven headlessly against a recording engine."""

import ipywidgets as widgets
import matplotlib.pyplot as plt
import numpy as np
import pytest

import ombrix.dashboard.checkupdeck as checkupdeck
from ombrix.dashboard.checkupdeck import CheckupDeck

from support.fake_engine import FakeEngine, find

plt.switch_backend("Agg")  # resolved before the recorder stands in for plt.show

TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]
FAILED = "<p class='notification error'>The run failed, so there is no result to show.</p>"


def labels(root):
    return [w.value for w in find(root, widgets.HTML)]


@pytest.fixture
def rec(recorder):
    return recorder.watch(checkupdeck)


def deck(model="reg", features=("a", "b"), numeric=("a",), test_rows=100, platform="jupyter", engine=None):
    engine = engine or FakeEngine(test_rows=test_rows)
    return CheckupDeck(experiment=engine, reg_model_name=model, feature_lis=list(features),
                       numer_feature_lis=list(numeric), platform=platform)


# The frame


@pytest.mark.parametrize("platform, sizes", [
    ("colab", ("36%", "18%")), ("jupyter", ("45%", "1%")), ("", ("45%", "1%")), ("Colab", ("45%", "1%")),
])
def test_platform_picks_the_widths(platform, sizes):
    panel = CheckupDeck(platform=platform)
    assert (panel.widget_size, panel.space_size) == sizes
    assert (panel.experiment, panel.reg_model_name, panel.task_type) == (None, "", "Regression")


def test_panels_built_without_lists_share_one_empty_default():
    first, second = CheckupDeck(), CheckupDeck()
    assert first.feature_lis is second.feature_lis and first.feature_lis == []
    assert first.numer_feature_lis is second.numer_feature_lis


def test_constructor_takes_its_six_parameters_only():
    assert CheckupDeck(None, "m", ["a"], ["a"], "Classification", "colab").widget_size == "36%"
    with pytest.raises(TypeError):
        CheckupDeck(None, "m", [], [], "Regression", "jupyter", "extra")
    with pytest.raises(TypeError):
        CheckupDeck(models=[])


def test_build_shows_progress_then_offers_the_six_tabs(rec):
    panel = deck()
    root = panel.diagnose_all_panel()
    line = rec.top[0][1]
    assert isinstance(line, widgets.HBox) and "no-margin" in line._dom_classes
    progress_out, _, captain_out = line.children
    bar = rec.events(progress_out)[0][1]
    assert (bar.description, bar.min, bar.max, bar.value) == ("Diagnosing:", 0, 6, 6)
    stages = [e[1].value for e in rec.events(captain_out) if e[0] == "display"]
    assert stages == [f"<p>Calculating {name}...</p>" for name in TABS]
    assert rec.shown(progress_out) == [] and rec.shown(captain_out) == []
    switcher, inter_out = root.children
    assert list(switcher.options) == TABS and switcher.value == "Accuracy"
    assert "narrow-tab" in switcher._dom_classes
    (box,) = rec.displayed(inter_out)
    assert "inner-padding" in box._dom_classes
    accuracy = box.children[0]
    switcher.value = "Overfit"
    switcher.value = "Accuracy"
    assert rec.displayed(inter_out)[0].children[0] is accuracy
    assert panel.experiment.count("get_accuracy") == 1


def test_a_failing_tab_stops_the_build(rec):
    class Broken(CheckupDeck):
        def overfit_panel(self):
            raise ValueError("no overfit")

    panel = Broken(experiment=FakeEngine(), reg_model_name="reg", feature_lis=["a"])
    with pytest.raises(ValueError, match="no overfit"):
        panel.diagnose_all_panel()
    progress_out, _, captain_out = rec.top[0][1].children
    assert rec.events(progress_out)[0][1].value == 2
    assert rec.text(captain_out) == "<p>Calculating Overfit...</p>"


# Accuracy tab and residual view


@pytest.mark.parametrize("platform, width", [("colab", "70%"), ("jupyter", "100%"), ("other", "100%")])
def test_accuracy_tab_shows_table_then_figure(rec, platform, width):
    panel = deck(platform=platform)
    root = panel.performance_panel()
    table_box, divider, residual_box = root.children
    assert "fix-img" in root._dom_classes
    assert (table_box.layout.width, residual_box.layout.width) == (width, "66%")
    area = table_box.children[0]
    assert "fix-img" in area._dom_classes
    first, *rest = rec.shown(area)
    table = first[1].children[0].value
    assert table.index("<th class='oth'> </th><th class='oth'>MSE</th><th class='oth'>MAE</th>") > 0
    assert "<td class='otd'>Test</td><td class='otd'>1.5</td>" in table
    assert first[1].children[1].value == "<div style='margin-top: 10px'></div>"
    assert "".join(e[1] for e in rest) == "accuracy#1.show()\n" and divider.value == "<div class='divider'></div>"


def test_regressor_residuals_are_one_scatter_with_a_zero_line(rec):
    panel = deck()
    view = panel.residual_panel()
    assert panel.experiment.last("get_residual")[1] == ("a", "reg")
    (fig,) = rec.figures(find(view, widgets.Output)[0])
    (ax,) = fig.axes
    assert tuple(fig.get_size_inches()) == (8, 6) and ax.get_title() == "a" and ax.get_xlabel() == ""
    np.testing.assert_allclose(ax.collections[0].get_offsets(), [[0.2, 0.5], [0.5, -0.3], [0.9, 0.0]])
    (line,) = ax.get_lines()
    assert list(line.get_ydata()) == [0, 0] and line.get_color() == "black" and line.get_linestyle() == "-"


def test_classifier_residuals_split_by_true_label_at_own_feature_values(rec):
    engine = FakeEngine()
    engine.residual = {"x": [0.2, -0.4, 0.9, 0.6], "residual": [0.5, -0.3, 0.0, 0.0], "y": [1, 0, 1, 0]}
    view = deck(model="clf", engine=engine).residual_panel()
    (fig,) = rec.figures(find(view, widgets.Output)[0])
    left, right = fig.axes
    assert tuple(fig.get_size_inches()) == (12, 6)
    assert (left.get_title(), right.get_title()) == ("True response : 0", "True response : 1")
    for ax in (left, right):
        # Feature values are the user's own: the horizontal range is the data's, the axes square.
        assert (ax.get_ylim(), ax.get_box_aspect()) == ((0, 1), 1.0)
        assert (ax.get_xlabel(), ax.get_ylabel()) == ("a", "Residual")
    assert left.get_xlim()[0] < -0.4 and right.get_xlim()[1] > 0.9
    np.testing.assert_allclose(left.collections[0].get_offsets(), [[-0.4, 0.3], [0.6, 0.0]])
    np.testing.assert_allclose(right.collections[0].get_offsets(), [[0.2, 0.5], [0.9, 0.0]])


@pytest.mark.parametrize("model", ["reg", "clf"])
def test_categorical_residuals_list_the_levels_in_code_order(rec, model):
    engine = FakeEngine()
    engine.residual = {"x": ["Pune", "Lyon", "Pune", "Oslo"], "residual": [0.5, -0.3, 0.2, 0.1], "y": [1, 0, 1, 1],
                       "levels": ["Lyon", "Oslo", "Pune"]}
    view = deck(model=model, engine=engine).residual_panel()
    (fig,) = rec.figures(find(view, widgets.Output)[0])
    for ax in fig.axes:
        ax.figure.canvas.draw()
        assert [t.get_text() for t in ax.get_xticklabels()] == ["Lyon", "Oslo", "Pune"]
    positions = [list(ax.collections[0].get_offsets()[:, 0]) for ax in fig.axes]
    assert positions == ([[2, 0, 2, 1]] if model == "reg" else [[0], [2, 2, 1]])


def test_changing_the_residual_feature_asks_again(rec):
    panel = deck()
    view = panel.residual_panel()
    find(view, widgets.Dropdown)[0].value = "b"
    assert [c[1] for c in panel.experiment.calls] == [("a", "reg"), ("b", "reg")]


@pytest.mark.parametrize("builder", [
    "residual_panel", "weakspot_panel", "overfit_panel", "reliability_panel", "resilience_panel",
])
def test_no_features_gives_a_notice_instead_of_an_error(rec, builder):
    panel = deck(features=())
    tab = getattr(panel, builder)()
    assert labels(tab) == ["<p class='notification warn'>The model has no features to choose from.</p>"]
    assert panel.experiment.calls == []


# WeakSpot and Overfit tabs


@pytest.mark.parametrize("rows, support", [
    (0, 0), (25, 0), (26, 1), (75, 2), (125, 2), (175, 4), (974, 19), (975, 20), (100000, 20),
])
@pytest.mark.parametrize("builder", ["weakspot_panel", "overfit_panel"])
def test_min_sample_default_follows_test_rows(rec, rows, support, builder):
    tab = getattr(deck(test_rows=rows), builder)()
    sup = find(tab, widgets.BoundedIntText)[0]
    assert (sup.value, sup.min, sup.max) == (support, 0, 10000)
    thres = find(tab, widgets.BoundedFloatText)[0]
    assert (thres.value, thres.min, thres.max, thres.step) == (1.2, 0, 100, 0.1)


def slicing_controls(tab):
    feature1, method, feature2 = find(tab, widgets.Dropdown)
    return {"feature1": feature1, "approach": method, "feature2": feature2,
            "threshold": find(tab, widgets.BoundedFloatText)[0], "support": find(tab, widgets.BoundedIntText)[0]}


@pytest.mark.parametrize("approach, code", [
    ("Histogram slicing", "histogram"), ("HDR slicing", "hdr"), ("Tree slicing", "tree"), ("Ensemble slicing", "xgb"),
])
def test_weakspot_method_codes(rec, approach, code):
    panel = deck()
    controls = slicing_controls(panel.weakspot_panel())
    controls["approach"].value = approach
    assert panel.experiment.last("frailscan")[2]["method"] == code


@pytest.mark.parametrize("feature2, fidx2", [("None", None), ("a", None), ("b", "b")])
@pytest.mark.parametrize("builder, ops", [
    ("weakspot_panel", ["frailscan"]), ("overfit_panel", ["overfitting_detection", "underfitting_detection"]),
])
def test_second_feature_rules_and_one_run_per_change(rec, feature2, fidx2, builder, ops):
    panel = deck()
    controls = slicing_controls(getattr(panel, builder)())
    controls["feature2"].value = "b"
    controls["feature2"].value = feature2
    controls["threshold"].value = 2.5
    engine = panel.experiment
    assert [c[0] for c in engine.calls] == ops * (4 if feature2 != "b" else 3)
    for op in ops:
        name, args, kwargs = engine.last(op)
        assert args == ("reg",)
        assert kwargs == {"fidx1": "a", "fidx2": fidx2, "method": "histogram", "threshold_ratio": 2.5,
                          "min_support": 2}
    assert controls["feature2"].value == feature2


def test_overfit_tab_offers_two_approaches_under_two_headings(rec):
    panel = deck()
    tab = panel.overfit_panel()
    controls = slicing_controls(tab)
    assert list(controls["approach"].options) == ["Histogram slicing", "Tree slicing"]
    controls["approach"].value = "Tree slicing"
    assert panel.experiment.last("underfitting_detection")[2]["method"] == "tree"
    assert "<h4>Overfit Analysis:</h4>" in labels(tab) and "<h4>Underfit Analysis:</h4>" in labels(tab)


def test_a_failed_underfit_run_leaves_the_overfit_area(rec):
    panel = deck()
    tab = panel.overfit_panel()
    over, under = find(tab, widgets.Output)
    panel.experiment.fail.add("underfitting_detection")
    slicing_controls(tab)["threshold"].value = 3.0
    assert rec.text(over) == "overfit 3\n"
    assert isinstance(rec.errors(under)[-1], RuntimeError)


# Reliability tab


def test_reliability_layout_for_regressor_and_classifier(rec):
    reg = deck().reliability_panel()
    title, controls, _, results = reg.children
    assert title.value == "<h4>Conformal Prediction:</h4>" and len(controls.children) == 11
    assert len(find(results, widgets.Output)) == 2 and "fix-img" in results._dom_classes
    clf_panel = deck(model="clf")
    clf = clf_panel.reliability_panel()
    assert [w.value for w in clf.children[1].children[:1]] == ["Expected Coverage:"]
    assert len(clf.children[1].children) == 2 and len(find(clf, widgets.Output)) == 1
    assert clf_panel.experiment.last("get_reliability")[2]["depth"] == 7
    assert not any("plot_feature" in rec.text(a) for a in find(clf, widgets.Output))


@pytest.mark.parametrize("coverage, alpha", [(0.9, 1 - 0.9), (1, 0), (0, 1), (0.95, 1 - 0.95)])
def test_reliability_sends_one_minus_the_coverage(rec, coverage, alpha):
    panel = deck()
    tab = panel.reliability_panel()
    sig_level = find(tab, widgets.BoundedFloatText)[0]
    sig_level.value = 0.5
    sig_level.value = coverage
    assert panel.experiment.last("get_reliability")[2] == {"alpha": alpha, "depth": 7}


def test_reliability_controls_redraw_only_their_own_view(rec):
    panel = deck()
    tab = panel.reliability_panel()
    main, single = find(tab, widgets.Output)
    depth, bins = find(tab, widgets.BoundedIntText)
    depth.value = 3
    assert rec.text(main) == "relia#2.show()\n" and rec.text(single) == "relia#1.plot_feature('a', 10)\n"
    find(tab, widgets.Dropdown)[0].value = "b"
    bins.value = 4
    assert rec.text(single) == "relia#2.plot_feature('b', 4)\n"
    assert panel.experiment.count("get_reliability") == 2


def test_a_failed_reliability_run_leaves_no_stale_view(rec):
    panel = deck()
    tab = panel.reliability_panel()
    main, single = find(tab, widgets.Output)
    sig_level = find(tab, widgets.BoundedFloatText)[0]
    panel.experiment.fail.add("get_reliability")
    sig_level.value = 0.8
    assert not hasattr(panel, "relia")
    assert isinstance(rec.errors(main)[-1], RuntimeError) and rec.text(single) == FAILED
    find(tab, widgets.BoundedIntText)[1].value = 5
    assert rec.text(single) == FAILED
    panel.experiment.fail.clear()
    sig_level.value = 0.7
    assert rec.text(single) == "relia#3.plot_feature('a', 5)\n"


def test_a_refused_reliability_run_shows_the_engines_reason_as_a_notice(rec):
    panel = deck()
    tab = panel.reliability_panel()
    main, single = find(tab, widgets.Output)
    sig_level = find(tab, widgets.BoundedFloatText)[0]
    panel.experiment.refuse["get_reliability"] = "Coverage 0.95 needs at least 80 test rows & <more>."
    sig_level.value = 0.95
    assert rec.text(main) == ("<p class='notification error'>Coverage 0.95 needs at least 80 test rows &amp; "
                              "&lt;more&gt;.</p>")
    assert rec.text(single) == FAILED and not hasattr(panel, "relia")
    assert rec.errors(main) == [] and rec.errors(single) == []
    del panel.experiment.refuse["get_reliability"]
    sig_level.value = 0.9
    assert rec.text(main) == "relia#3.show()\n" and rec.text(single) == "relia#3.plot_feature('a', 10)\n"


# Robustness tab


def robust_controls(tab):
    perturb, level = find(tab, widgets.Dropdown)
    return perturb, find(tab, widgets.BoundedFloatText)[0], level


@pytest.mark.parametrize("step, levels", [
    (0.1, [0.0, 0.1, 0.2, 0.3, 0.4]),
    (0.123456, [0.0, 0.12346, 0.24691, 0.37037, 0.49382]),
    (0, [0.0] * 5),
])
def test_noise_levels_follow_the_step(rec, step, levels):
    panel = deck()
    perturb, step_box, level = robust_controls(panel.robustness_panel())
    level.value = level.options[2]
    step_box.value = step
    assert list(level.options) == levels and level.value == 0.0
    assert panel.experiment.last("get_robust")[1] == ("reg", ["a"], step)


def test_robustness_build_and_feature_choice(rec):
    panel = deck(numeric=("a", "c"))
    tab = panel.robustness_panel()
    perturb, step_box, level = robust_controls(tab)
    left, right = find(tab, widgets.Output)
    assert list(level.options) == [0.0, 0.01, 0.02, 0.03, 0.04]
    assert list(perturb.options) == ["All Features", "a", "c"]
    assert rec.text(right) == "robust#1.plot_resilience(std_=np.float64(0.0))\n"
    perturb.value = "c"
    perturb.value = "All Features"
    assert [c[1][1] for c in panel.experiment.calls] == [["a", "c"], ["c"], ["a", "c"]]
    level.value = 0.03
    assert rec.text(right) == "robust#3.plot_resilience(std_=np.float64(0.03))\n"
    assert panel.experiment.count("get_robust") == 3


def test_robustness_without_numeric_features_perturbs_an_empty_list(rec):
    panel = deck(numeric=())
    perturb, _, _ = robust_controls(panel.robustness_panel())
    assert list(perturb.options) == ["All Features"]
    assert panel.experiment.last("get_robust")[1] == ("reg", [], 0.01)


def test_a_failed_robustness_run_leaves_no_stale_view(rec):
    engine = FakeEngine()
    engine.fail.add("get_robust")
    panel = deck(engine=engine)
    tab = panel.robustness_panel()
    perturb, step_box, level = robust_controls(tab)
    left, right = find(tab, widgets.Output)
    assert rec.text(right) == FAILED
    engine.fail.clear()
    step_box.value = 0.02
    assert rec.text(right) == "robust#2.plot_resilience(std_=np.float64(0.0))\n"
    engine.fail.add("get_robust")
    level.value = 0.04
    step_box.value = 0.03
    assert not hasattr(panel, "robust") and rec.text(right) == FAILED
    assert list(level.options) == [0.0, 0.02, 0.04, 0.06, 0.08] and level.value == 0.04


# Resilience tab


def resilience_views(tab):
    results = tab.children[2]
    left, right = results.children[0].children[0], results.children[2].children[0]
    return {"test": left.children[0], "worst": left.children[1], "psi": right.children[0], "all": right.children[1]}


def test_resilience_build_draws_four_views_from_one_result(rec):
    panel = deck()
    tab = panel.resilience_panel()
    sample, show, ratio = find(tab, widgets.Dropdown)
    assert list(sample.options) == ["None", "a", "b"] and list(show.options) == ["a", "b"]
    assert list(ratio.options) == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9] and ratio.value == 0.1
    assert panel.experiment.calls == [("get_resilience", ("reg", None), {})]
    views = resilience_views(tab)
    assert rec.text(views["all"]) == "resil#1.show()\n"
    for kind in ("test", "worst", "psi"):
        assert rec.text(views[kind]) == (
            f"resil#1.show_single_separated(alpha=np.float64(0.1), x_feature_name='a', plot_density=True, "
            f"plot_type='{kind}')\n")
    assert "fix-img" in tab._dom_classes


def test_resilience_controls(rec):
    panel = deck(features=("a", "None"))
    tab = panel.resilience_panel()
    sample, show, ratio = find(tab, widgets.Dropdown)
    views = resilience_views(tab)
    ratio.value = 0.3
    show.value = "None"
    assert panel.experiment.count("get_resilience") == 1
    assert rec.text(views["all"]) == "resil#1.show()\n"
    assert "alpha=np.float64(0.3), x_feature_name='None'" in rec.text(views["psi"])
    sample.value = "a"
    sample.value = "None"
    assert [c[1][1] for c in panel.experiment.calls] == [None, "a", None]
    assert rec.text(views["test"]).startswith("resil#3.")


def test_a_failed_resilience_run_leaves_no_stale_view(rec):
    panel = deck()
    tab = panel.resilience_panel()
    sample = find(tab, widgets.Dropdown)[0]
    views = resilience_views(tab)
    panel.experiment.fail.add("get_resilience")
    sample.value = "b"
    assert not hasattr(panel, "resil")
    assert isinstance(rec.errors(views["all"])[-1], RuntimeError)
    assert all(rec.text(views[kind]) == FAILED for kind in ("test", "worst", "psi"))
