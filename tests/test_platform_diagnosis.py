"""The engine's diagnosis operations on real fitted models."""

import re

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from IPython.display import HTML
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

from ombrix.diagnoser.frailscan import WeakSpot
from ombrix.diagnoser.gapprobe import OverFit, UnderFit
from ombrix.diagnoser.jitterbench import Robustness
from ombrix.models import diagnosis
from ombrix.models.diagnosis import population_stability_index

from support.platform_models import classification_frame, fast_engine, prepared, regression_frame

plt.switch_backend("Agg")  # resolved before the recorder stands in for plt.show


@pytest.fixture(scope="module")
def reg_engine():
    engine = fast_engine(prepared(regression_frame(2000)), families=())
    engine.register_model(Ridge(), name="ridge")
    engine.register_model(RandomForestRegressor(n_estimators=20, max_depth=6, random_state=0), name="forest")
    return engine


@pytest.fixture(scope="module")
def clf_engine():
    engine = fast_engine(prepared(classification_frame(2000)), families=())
    engine.register_model(LogisticRegression(), name="logit")
    engine.register_model(LogisticRegression(C=0.01), name="weak")
    return engine


def truth_and_rows(engine, name):
    pipe = engine.registered_pipeline[name]
    return pipe, engine.data.x[pipe.te_idx], np.asarray(engine.data.y)[pipe.te_idx]


# Accuracy and residuals


def test_accuracy_rows_are_the_data_sets_metrics_on_train_and_test(reg_engine, recorder):
    acc = reg_engine.get_accuracy("ridge")
    assert acc.metrics_list == list(reg_engine.data.scoring) == ["MSE", "MAE", "R2"]
    assert [row[0] for row in acc.get_scoring()] == ["Train", "Test"] and acc.get_metric() == acc.metrics_list
    pipe, x, y = truth_and_rows(reg_engine, "ridge")
    assert acc.scoring[1][1] == pytest.approx(np.mean((y - pipe.predict(x)) ** 2))
    acc.show()
    assert len(recorder.top) == 1 and recorder.top[0][0] == "figure"


@pytest.mark.parametrize("model", ["ridge", "forest"])
def test_every_accuracy_cell_is_the_librarys_metric_of_the_pipelines_predictions(reg_engine, recorder, model):
    from ombrix.dashboard import checkupdeck

    recorder.watch(checkupdeck)
    pipe = reg_engine.registered_pipeline[model]
    x, y = reg_engine.data.x, np.asarray(reg_engine.data.y)
    expected = []
    for row, rows in (("Train", pipe.tr_idx), ("Test", pipe.te_idx)):
        pred = pipe.predict(x[rows])
        expected.append([row] + [f(y[rows], pred) for f in (mean_squared_error, mean_absolute_error, r2_score)])
    acc = reg_engine.get_accuracy(model)
    assert acc.metrics_list == ["MSE", "MAE", "R2"]
    assert [r[0] for r in acc.scoring] == ["Train", "Test"]
    for shown, wanted in zip(acc.scoring, expected):
        assert shown[1:] == pytest.approx(wanted[1:], rel=1e-12)
    # The same cells as the diagnosis panel's Accuracy tab shows them (to six decimals).
    root = checkupdeck.CheckupDeck(experiment=reg_engine, reg_model_name=model, feature_lis=["age"]).performance_panel()
    table = recorder.shown(root.children[0].children[0])[0][1].children[0].value
    cells = re.findall(r"<td class='otd'>([^<]*)</td>", table)
    assert [cells[0], cells[4]] == ["Train", "Test"]
    assert [float(c) for c in cells[1:4] + cells[5:]] == pytest.approx(expected[0][1:] + expected[1][1:], abs=6e-7)


def test_accuracy_of_a_list_charts_each_models_test_metric(reg_engine, recorder):
    compared = reg_engine.get_accuracy(["ridge", "forest"])
    compared.plot_metric1()
    compared.plot_metric2()
    first, second = (e[1].axes[0] for e in recorder.top)
    expected = [reg_engine.get_accuracy(n).scoring[1] for n in ("ridge", "forest")]
    assert [p.get_height() for p in first.patches] == pytest.approx([row[1] for row in expected])
    assert [p.get_height() for p in second.patches] == pytest.approx([row[2] for row in expected])
    assert (first.get_title(), second.get_title()) == ("Test MSE", "Test MAE")


@pytest.mark.parametrize("engine_name, model", [("reg_engine", "ridge"), ("clf_engine", "logit")])
def test_residual_is_truth_minus_prediction(request, engine_name, model):
    engine = request.getfixturevalue(engine_name)
    res = engine.get_residual("age", model)
    pipe, x, y = truth_and_rows(engine, model)
    if engine_name == "clf_engine":
        assert set(np.unique(res["y"])) == {0, 1}
        expected = res["y"] - pipe.predict_proba(x)[:, 1]
    else:
        expected = y - pipe.predict(x)
    np.testing.assert_allclose(res["residual"], expected)
    np.testing.assert_array_equal(res["x"], x[:, 0].astype(float))  # the raw ages, not their scaled values
    assert "levels" not in res
    city = engine.get_residual("city", model)
    assert list(city["x"]) == list(x[:, 2]) and city["levels"] == ["Lyon", "Oslo", "Pune"]
    np.testing.assert_array_equal(city["residual"], res["residual"])
    with pytest.raises(ValueError, match="Unknown feature 'height'"):
        engine.get_residual("height", model)


# The system's diagnosers


@pytest.mark.parametrize("operation, cls, line", [
    ("frailscan", WeakSpot, "Weak Regions cut-off at test MSE"),
    ("overfitting_detection", OverFit, "Overfit Regions cut-off"),
    ("underfitting_detection", UnderFit, "Underfit Regions cut-off"),
])
def test_region_operations_show_the_systems_diagnosers(reg_engine, recorder, capsys, operation, cls, line):
    found = getattr(reg_engine, operation)("forest", fidx1="age", fidx2="income", method="histogram",
                                           threshold_ratio=1.1, min_support=5)
    assert isinstance(found, cls) and found.min_support == 5 and found.threshold_ratio == 1.1
    assert found.feature_names == ["age", "income", "city"]
    assert line in capsys.readouterr().out


# The user's units: every diagnoser computes on the rows as the model sees them; bounds and axes
# are shown in the user's units


def scale_frame(n=1500, seed=3):
    """The text column first, then columns of small scale, of a large offset (epoch seconds over a
    month) and of a wide range, and a numeric target last."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"city": rng.choice(["Lyon", "Oslo", "Pune"], n), "tiny": rng.uniform(1e-4, 1e-3, n),
                          "stamp": 1.7e9 + rng.integers(0, 30 * 86400, n).astype(float),
                          "wide": rng.lognormal(10, 1.5, n)})
    frame["y"] = (np.sin(frame["tiny"] * 8e3) + np.cos((frame["stamp"] - 1.7e9) / 4e5) + np.log(frame["wide"]) / 4
                  + (frame["city"] == "Oslo") + rng.normal(0, 0.2, n))
    return frame


@pytest.fixture(scope="module")
def scale_engine():
    engine = fast_engine(prepared(scale_frame()), families=())
    engine.register_model(RandomForestRegressor(n_estimators=20, max_depth=6, random_state=0), name="forest")
    return engine


OPERATIONS = {WeakSpot: "frailscan", OverFit: "overfitting_detection", UnderFit: "underfitting_detection"}
METHODS = {WeakSpot: ("histogram", "tree", "xgb", "hdr"), OverFit: ("histogram", "tree"), UnderFit: ("histogram", "tree")}
# (diagnoser, method, first feature, second feature, threshold ratio); each case finds regions. Every
# method of each diagnoser along each column, at the ratio 1.05 unless named here, then pairs. The
# density slicer reads numeric columns only; the other cases left out find no region.
RATIOS = {(WeakSpot, "histogram", "wide"): 0.9, (WeakSpot, "xgb", "wide"): 0.9, (UnderFit, "tree", "tiny"): 1.0}
LEFT_OUT = {(UnderFit, "histogram", "wide"), (UnderFit, "histogram", "city"), (UnderFit, "tree", "city"),
            (WeakSpot, "hdr", "city")}
SCALE_CASES = [(cls, method, feature, None, RATIOS.get((cls, method, feature), 1.05))
               for feature in ("tiny", "stamp", "wide", "city") for cls in METHODS for method in METHODS[cls]
               if (cls, method, feature) not in LEFT_OUT] + [
    (WeakSpot, "tree", "stamp", "tiny", 1.05), (WeakSpot, "tree", "wide", "tiny", 1.05),
    (WeakSpot, "histogram", "city", "wide", 1.05), (WeakSpot, "hdr", "wide", "stamp", 1.05),
    (WeakSpot, "xgb", "stamp", "city", 0.9), (OverFit, "histogram", "tiny", "stamp", 1.05),
    (OverFit, "tree", "wide", "city", 1.05), (UnderFit, "tree", "wide", "tiny", 1.05),
    (UnderFit, "histogram", "stamp", "city", 1.05)]

# xgboost's releases train other trees on the same rows (their histogram split candidates differ), so
# the pairs along which ensemble slicing finds a region of 10 rows differ too: 3.2 finds one along
# stamp and city, 3.5 none there but one along tiny and city.
OTHER_PAIR = {("xgb", "stamp", "city"): ("tiny", "city")}


def region_rows(columns, bounds):
    """Per region, the test and training rows inside its bounds, by the report's rule: lb <= v < ub on
    each feature, the upper bound closed where it equals the feature's largest test value (the second
    feature's largest among the test rows inside the first feature's bounds)."""
    found = []
    for region in bounds:
        inside = {}
        for side in ("test", "train"):
            keep = np.ones(len(columns[0][side]), dtype=bool)
            test_keep = np.ones(len(columns[0]["test"]), dtype=bool)
            for k, (lb, ub) in enumerate(region):
                test_values = columns[k]["test"]
                top = test_values[test_keep].max()
                values = columns[k][side]
                keep &= (lb <= values) & ((values < ub) | ((ub == top) & (values <= ub)))
                test_keep &= (lb <= test_values) & ((test_values < ub) | ((ub == top) & (test_values <= ub)))
            inside[side] = np.flatnonzero(keep)
        found.append(inside)
    return found


def bounds_of(report, features):
    return [[(report["[" + f].iloc[i], report[f + ")"].iloc[i]) for f in features] for i in range(len(report))]


def user_column(engine, feature, rows):
    """A column of the user's own table: its numbers, or a categorical's level codes."""
    raw = engine.data.x[rows, list(engine.data.feature_names).index(feature)]
    if feature == "city":
        return np.searchsorted(["Lyon", "Oslo", "Pune"], raw).astype(float)
    return raw.astype(float)


@pytest.mark.parametrize("cls, method, f1, f2, ratio", SCALE_CASES)
def test_regions_are_the_processed_rows_regions_with_bounds_that_select_the_same_rows(
        scale_engine, recorder, capsys, cls, method, f1, f2, ratio):
    split = scale_engine._diagnosis_split("forest")
    settings = dict(method=method, threshold_ratio=ratio, min_support=10)
    direct = cls(split.model, feature_names=split.feature_names, **settings)
    direct.fit(split.train_x, split.train_y, split.test_x, split.test_y)
    expected = direct.diagnose(feature_name0=f1, feature_name1=f2)
    if isinstance(expected, str) and (method, f1, f2) in OTHER_PAIR:
        f1, f2 = OTHER_PAIR[method, f1, f2]
        expected = direct.diagnose(feature_name0=f1, feature_name1=f2)
    assert not isinstance(expected, str)  # the case finds regions
    found = getattr(scale_engine, OPERATIONS[cls])("forest", fidx1=f1, fidx2=f2, **settings)
    report = found.diagnose(feature_name0=f1, feature_name1=f2)  # a later analysis shows as the first did
    numbers = ["#Test", "#Train", f"test_{found.diag.score_name}", f"train_{found.diag.score_name}", "Gap"]
    pd.testing.assert_frame_equal(report[numbers], expected[numbers])
    features = [f for f in (f1, f2) if f is not None]
    pipe = scale_engine.registered_pipeline["forest"]
    seen, shown = [], []
    for feature in features:
        j = split.feature_names.index(feature)
        seen.append({"test": split.test_x[:, j], "train": split.train_x[:, j]})
        shown.append({side: user_column(scale_engine, feature, rows)
                      for side, rows in (("test", pipe.te_idx), ("train", pipe.tr_idx))})
    by_model = region_rows(seen, bounds_of(expected, features))
    by_user = region_rows(shown, bounds_of(report, features))
    for region, (model_rows, user_rows) in enumerate(zip(by_model, by_user)):
        for side in ("test", "train"):
            np.testing.assert_array_equal(user_rows[side], model_rows[side])
        assert (len(user_rows["test"]), len(user_rows["train"])) == tuple(report[["#Test", "#Train"]].iloc[region])
    for k, feature in enumerate(features):  # the bounds read in the user's units, not the model's
        values = np.concatenate(list(shown[k].values()))
        assert values.min() <= report["[" + feature].min() and report[feature + ")"].max() <= values.max()


def test_a_density_bound_on_a_row_keeps_that_row_on_its_side(scale_engine, recorder, capsys, monkeypatch):
    """Density bounds put exactly on rows whose model values do not map back onto their own user values."""
    from ombrix.diagnoser import frailscan

    split = scale_engine._diagnosis_split("forest")
    j = split.feature_names.index("wide")
    seen, shown = np.concatenate([split.train_x[:, j], split.test_x[:, j]]), np.concatenate(
        [split.train_shown[:, j], split.test_shown[:, j]])
    # The rows whose model value maps back next to, not onto, their user value.
    moved = np.sort(seen[split.units.backward(j, seen) != shown])
    assert len(moved) > 100

    class OnRows(frailscan.HDRSlicing):
        def hdr(self, x, prob, bandwidth=0.1):
            found = super().hdr(x, prob, bandwidth)
            return {level: moved[np.clip(np.searchsorted(moved, roots), 0, len(moved) - 1)]
                    for level, roots in found.items()}

    monkeypatch.setattr(frailscan, "HDRSlicing", OnRows)
    found = scale_engine.frailscan("forest", fidx1="wide", method="hdr", threshold_ratio=1.0, min_support=5)
    report = found.diagnose(feature_name0="wide")
    stats = found.diag.weak_region_stats
    assert not isinstance(report, str) and np.isin([s["ub1"] for s in stats], moved).any()
    test = split.test_shown[:, j]
    for region, record in enumerate(stats):
        lb, ub = report["[wide"].iloc[region], report["wide)"].iloc[region]
        closed = ub == test.max()
        inside = (lb <= test) & ((test < ub) | (closed & (test <= ub)))
        assert inside.sum() == report["#Test"].iloc[region] == record["#Test"]
        on = seen == record["ub1"]
        if on.any() and not closed:  # the row on an open upper bound stays outside
            assert report["wide)"].iloc[region] == shown[on].min()


@pytest.mark.parametrize("cls, method, f1, f2, along", [
    (WeakSpot, "histogram", "stamp", None, ["stamp"]), (WeakSpot, "tree", "tiny", None, ["tiny"]),
    (WeakSpot, "hdr", "wide", None, ["wide"]), (WeakSpot, "histogram", "tiny", "city", ["tiny"]),
    (OverFit, "tree", "wide", "city", ["wide", "city"]), (WeakSpot, "tree", "city", "stamp", ["city", "stamp"]),
])
def test_figures_are_labelled_in_the_users_units(scale_engine, recorder, capsys, cls, method, f1, f2, along):
    split = scale_engine._diagnosis_split("forest")
    plt.close("all")
    getattr(scale_engine, OPERATIONS[cls])("forest", fidx1=f1, fidx2=f2, method=method, threshold_ratio=1.05,
                                           min_support=10)
    (figure,) = [e[1] for e in recorder.top if e[0] == "figure"]
    axes = {ax.get_xlabel(): ax.xaxis for ax in figure.axes if ax.get_xlabel()}
    axes.update({ax.get_ylabel(): ax.yaxis for ax in figure.axes if ax.get_ylabel() in split.feature_names})
    assert [f for f in split.feature_names if f in axes] == [f for f in split.feature_names if f in along]
    for feature in along:
        j = split.feature_names.index(feature)
        ticks = axes[feature].get_majorticklocs()
        labels = [t.get_text() for t in axes[feature].get_ticklabels()]
        if feature == "city":
            assert labels == ["Lyon", "Oslo", "Pune"]
            np.testing.assert_allclose(ticks, split.units.forward(j, [0, 1, 2]))
            continue
        values = np.array([float(t) for t in labels])
        column = np.concatenate([split.train_shown[:, j], split.test_shown[:, j]])
        assert len(values) >= 3 and column.min() <= values.min() and values.max() <= column.max()
        np.testing.assert_allclose(ticks, split.units.forward(j, values))  # placed where the model reads them
        step = np.diff(values)
        np.testing.assert_allclose(step, step[0])  # round values, evenly spaced
        assert float(np.format_float_positional(step[0], precision=2, fractional=False)) == step[0]
        np.testing.assert_allclose(values / step[0], np.round(values / step[0]), rtol=0, atol=1e-6)


def test_a_categorical_slicing_feature_comes_with_a_key_to_its_level_codes(reg_engine, recorder, capsys):
    recorder.watch(diagnosis)
    reg_engine.frailscan("forest", fidx1="city", fidx2="age", method="histogram", threshold_ratio=1.1, min_support=5)
    reg_engine.overfitting_detection("forest", fidx1="age", fidx2="city", method="tree", threshold_ratio=1.1,
                                     min_support=5)
    reg_engine.underfitting_detection("forest", fidx1="age", method="tree", threshold_ratio=1.1, min_support=5)
    keys = [e[1].data for e in recorder.top if e[0] == "display" and isinstance(e[1], HTML)]
    assert keys == ["<p class='notification info'>Levels of city by code: 0 = Lyon, 1 = Oslo, 2 = Pune</p>"] * 2


@pytest.mark.parametrize("feature, levels, key", [
    ("city", ["Lyon", "Oslo"], "Levels of city by code: 0 = Lyon, 1 = Oslo"),
    ("a<b", ["x&y", "<img src=x onerror=alert(1)>"],
     "Levels of a&lt;b by code: 0 = x&amp;y, 1 = &lt;img src=x onerror=alert(1)&gt;"),
])
def test_level_keys_escape_their_names(feature, levels, key):
    assert diagnosis._level_key(feature, levels) == f"<p class='notification info'>{key}</p>"


def test_reliability_along_a_feature_reads_the_users_units(reg_engine, recorder):
    view = reg_engine.get_reliability("forest", alpha=0.1, depth=3).reliability
    view.plot_feature("age", 4)
    ax, _ = recorder.top[-1][1].axes
    centres = [float(t.get_text()) for t in ax.get_xticklabels()]
    assert len(centres) == 4 and 20 < centres[0] < centres[-1] < 70  # mean ages of the bins, not scaled values
    view.plot_feature("city", 10)  # one bar per level, whatever the number of bins
    ax, twin = recorder.top[-1][1].axes
    assert [t.get_text() for t in ax.get_xticklabels()] == ["Lyon", "Oslo", "Pune"]
    codes = view.x[:, 2]
    assert [p.get_height() for p in ax.patches] == pytest.approx([view.widths[codes == k].mean() for k in range(3)])
    np.testing.assert_allclose(twin.lines[0].get_ydata(), [view.covered[codes == k].mean() for k in range(3)])


@pytest.mark.parametrize("feature", ["tiny", "stamp", "wide"])
def test_reliability_bins_of_any_scale_keep_a_bar_each(scale_engine, recorder, feature):
    view = scale_engine.get_reliability("forest", alpha=0.1, depth=3).reliability
    view.plot_feature(feature, 5)
    ax, twin = recorder.top[-1][1].axes
    values = view.x[:, view.feature_names.index(feature)]
    edges = np.quantile(values, np.linspace(0, 1, 6))
    where = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, 4)
    assert len({p.get_x() for p in ax.patches}) == 5 == len({t.get_text() for t in ax.get_xticklabels()})
    assert [p.get_height() for p in ax.patches] == pytest.approx([view.widths[where == b].mean() for b in range(5)])
    centres = [float(t.get_text()) for t in ax.get_xticklabels()]
    assert centres == pytest.approx([values[where == b].mean() for b in range(5)], rel=5e-3)


def test_resilience_distributions_read_the_users_units(reg_engine, recorder):
    resil = reg_engine.get_resilience(["ridge", "forest"], "city")
    resil.show_single_separated(alpha=0.3, x_feature_name="city", plot_density=True, plot_type="worst")
    ax = recorder.top[-1][1].axes[0]
    assert [t.get_text() for t in ax.get_xticklabels()] == ["Lyon", "Oslo", "Pune"] and len(ax.patches) == 6
    worst = resil.samples["ridge"].worst(0.3)
    shares = np.bincount(resil.samples["ridge"].x[worst, 2].astype(int), minlength=3) / len(worst)
    assert [p.get_height() for p in ax.patches[:3]] == pytest.approx(shares)
    resil.show_single_separated(alpha=0.3, x_feature_name="age", plot_density=False, plot_type="test")
    ax = recorder.top[-1][1].axes[0]
    edges = [p.get_x() for p in ax.patches]
    assert 20 <= min(edges) and max(edges) < 70


# Reliability


@pytest.mark.parametrize("engine_name, model", [("reg_engine", "forest"), ("clf_engine", "logit")])
@pytest.mark.parametrize("alpha", [0.1, 0.3])
def test_split_conformal_covers_held_out_rows_at_the_nominal_level(request, engine_name, model, alpha):
    relia = request.getfixturevalue(engine_name).get_reliability(model, alpha=alpha, depth=3)
    assert abs(relia.coverage - (1 - alpha)) < 0.06
    assert len(relia.widths) == 200


def test_regressor_bands_follow_the_difficulty_model(reg_engine, recorder):
    relia = reg_engine.get_reliability("forest", alpha=0.1, depth=3)
    assert np.std(relia.widths) > 0 and np.all(relia.widths > 0)
    assert relia.average_width < reg_engine.get_reliability("forest", alpha=0.02, depth=3).average_width
    relia.show()
    relia.reliability.plot_feature("age", 5)
    ax, twin = recorder.top[-1][1].axes
    assert ax.get_title() == "Reliability along age" and len(ax.patches) == 5


@pytest.mark.parametrize("widths", [np.full(50, 2.0), np.full(50, 2.0) + np.arange(50) * 1e-15, np.array([])])
def test_reliability_shows_bands_of_one_width(recorder, widths):
    recorder.watch(diagnosis)
    diagnosis.ReliabilityResult("m", 0.1, False, 0.9, widths).show()
    assert [e[0] for e in recorder.top] == ["display", "figure"]


def test_reliability_of_a_list(reg_engine, clf_engine):
    names, coverages, widths = reg_engine.get_reliability(["ridge", "forest"], alpha=0.1)
    assert names == ["ridge", "forest"] and len(coverages) == 2 and len(widths[1]) == 200
    _, _, class_widths = clf_engine.get_reliability(["logit"], alpha=0.1)
    assert isinstance(class_widths[0], float) and 0 < class_widths[0] <= 2
    with pytest.raises(ValueError, match="alpha must lie strictly between 0 and 1"):
        reg_engine.get_reliability("ridge", alpha=1.5, depth=3)


@pytest.fixture(scope="module")
def small_engines():
    return {"regressor": (fast_engine(prepared(regression_frame(300)), families=()), Ridge()),
            "classifier": (fast_engine(prepared(classification_frame(300)), families=()), LogisticRegression())}


# Test rows that the conformal library's rule, n >= max(1/a, 1/(1 - a)) calibration scores at
# miscoverage a, asks for: a classifier calibrates on half the test rows, a regressor on a
# quarter (its difficulty model takes the rest of that half); never fewer than eight rows.
@pytest.mark.parametrize("kind, coverage, needed", [
    ("regressor", 0.9, 40), ("classifier", 0.9, 20), ("regressor", 0.5, 8), ("classifier", 0.95, 40),
    ("regressor", 0.1, 44), ("classifier", 0.8, 10)])
def test_too_few_test_rows_for_the_coverage_are_refused_with_the_rows_it_needs(small_engines, kind, coverage,
                                                                                needed):
    engine, model = small_engines[kind]
    for rows in (needed, needed - 1):
        name = f"{kind}-{coverage}-{rows}"
        engine.register_model(model, name=name)
        pipe = engine.registered_pipeline[name]
        pipe.te_idx = pipe.te_idx[:rows]
        if rows == needed:
            engine.get_reliability(name, alpha=1 - coverage, depth=3)
            continue
        with pytest.raises(ValueError, match=rf"Conformal prediction of {name} at an expected coverage of "
                                             rf"{coverage:g} needs at least {needed} test rows; it has {rows}\."):
            engine.get_reliability(name, alpha=1 - coverage, depth=3)
        with pytest.raises(ValueError, match=rf"coverage of {coverage:g} needs at least {needed}"):
            engine.get_reliability([name], alpha=1 - coverage)


# Robustness and resilience


def test_robustness_is_the_systems_and_takes_the_panels_levels(reg_engine):
    robust = reg_engine.get_robust("ridge", [], 0.123456)
    assert isinstance(robust, Robustness) and list(robust.change_col) == ["age", "income", "city"]
    assert sorted(robust.std_resi_dict) == [0.0, 0.12, 0.25, 0.37, 0.49]
    robust.plot_resilience(std_=np.float64(0.24691))
    robust.plot_resilience(std_=0.37)
    assert len(plt.get_fignums()) == 2  # drawn through pylab, whose show the recorder leaves alone
    both = reg_engine.get_robust(["ridge", "forest"], ["age"], 0)
    assert list(both.res_dict) == ["ridge", "forest"] and list(both.change_col) == ["age"]
    with pytest.raises(ValueError, match="Unknown feature 'height'"):
        reg_engine.get_robust("ridge", ["height"], 0.01)


def test_population_stability_index():
    values = np.random.default_rng(0).normal(size=500)
    assert population_stability_index(values, values) == 0.0
    assert population_stability_index(values, values[values > 1]) > 1
    assert population_stability_index(np.ones(10), np.ones(3)) == 0.0


@pytest.mark.parametrize("labels, score", [
    ([0, 1, 0, 1, 1], [0.1, 0.4, 0.35, 0.8, 0.4]), ([1, 0, 1, 0], [0.5, 0.5, 0.5, 0.5]), ([0, 0, 1], [0.9, 0.8, 0.1]),
])
def test_binary_auc_matches_the_library(labels, score):
    from sklearn.metrics import roc_auc_score
    assert diagnosis._binary_auc(np.array(labels), np.array(score)) == pytest.approx(roc_auc_score(labels, score))
    assert np.isnan(diagnosis._binary_auc(np.ones(3, dtype=int), np.array(score[:3])))


def test_worst_samples_scores_and_their_psi(reg_engine):
    resil = reg_engine.get_resilience("ridge", None)
    scores = resil.scores["ridge"]
    pipe, x, y = truth_and_rows(reg_engine, "ridge")
    assert scores[1.0] == pytest.approx(np.mean((y - pipe.predict(x)) ** 2))
    assert list(scores) == sorted(scores, reverse=True)
    assert resil.samples["ridge"].psi(1.0).eq(0).all()
    held = reg_engine.get_resilience("ridge", "city").samples["ridge"]
    assert held.psi(0.2)["city"] == pytest.approx(0, abs=1e-3)


@pytest.mark.parametrize("names, feature, plot_type", [
    ("ridge", "age", "test"), ("ridge", "age", "worst"), ("ridge", "age", "psi"), (["ridge", "forest"], "None", "psi"),
    (["ridge", "forest"], "income", "worst"),
])
def test_resilience_views_draw_one_figure(reg_engine, recorder, names, feature, plot_type):
    resil = reg_engine.get_resilience(names, None)
    resil.show_single_separated(alpha=np.float64(0.3), x_feature_name=feature, plot_density=True, plot_type=plot_type)
    resil.show()
    assert [e[0] for e in recorder.top] == ["figure", "figure"]


@pytest.mark.parametrize("feature, plot_type, message", [
    ("age", "box", "Unknown plot_type 'box'"), ("None", "test", "Choose a feature"),
    ("height", "worst", "Unknown feature 'height'"),
])
def test_resilience_view_errors(reg_engine, feature, plot_type, message):
    with pytest.raises(ValueError, match=message):
        reg_engine.get_resilience("ridge", None).show_single_separated(x_feature_name=feature, plot_type=plot_type)


def test_classifier_resilience_scores_auc_of_the_worst(clf_engine):
    scores = clf_engine.get_resilience("logit", None).scores["logit"]
    pipe, x, y = truth_and_rows(clf_engine, "logit")
    from sklearn.metrics import roc_auc_score
    assert scores[1.0] == pytest.approx(roc_auc_score(y, pipe.predict_proba(x)[:, 1]))
    assert scores[0.1] < scores[1.0]
    assert diagnosis.RATIOS == (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0)


# The panels on a real engine


@pytest.mark.parametrize("engine_name, model", [("reg_engine", "forest"), ("clf_engine", "logit")])
def test_a_registered_model_opens_all_six_diagnosis_tabs(request, recorder, engine_name, model):
    from ombrix.dashboard import checkupdeck

    engine = request.getfixturevalue(engine_name)
    recorder.watch(checkupdeck, diagnosis)
    panel = checkupdeck.CheckupDeck(experiment=engine, reg_model_name=model, feature_lis=["age", "income", "city"],
                                    numer_feature_lis=list(engine.data.nfeature_names))
    panel.diagnose_all_panel()
    assert recorder.all_errors() == []
    assert {"relia", "robust", "resil"} <= set(vars(panel))
    drawn = [area for area in recorder.outputs if recorder.figures(area)]
    assert len(drawn) >= 7  # accuracy, residuals, weak spots, reliability, four resilience views


@pytest.mark.parametrize("slots", [("ridge", "forest", "Select Model"), ("ridge", "Select Model", "forest"),
                                   ("ridge", "forest", "ridge")])
def test_two_or_three_models_open_the_four_comparison_tabs(reg_engine, recorder, slots):
    from ombrix.dashboard import versusdeck

    recorder.watch(versusdeck, diagnosis)
    panel = versusdeck.ModelVersusDeck(experiment=reg_engine, reg_model_name1=slots[0], reg_model_name2=slots[1],
                                       reg_model_name3=slots[2], feature_lis=["age", "income", "city"],
                                       numer_feature_lis=["age", "income"])
    panel.compare_all_panel()
    assert recorder.all_errors() == []
    chosen = [s for s in slots if s != "Select Model"]
    assert panel.reg_model_name == chosen and len(panel.coverage) == len(chosen)
