"""Histogram slicing: the edge rule, flagging, merging, supports, clipping and the two-feature boxes."""

import math
import os
import re

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeClassifier

from ombrix.diagnoser.frailscan import HistogramSlicing

from literal.histogram import LiteralHistogramSlicing, same
from support.frailscan_models import TableRegressor, ThresholdClassifier


def fitted(x, y, fnames=("X0",), model=None, **settings):
    slicer = HistogramSlicing(model or TableRegressor(), **settings)
    slicer.fit(np.asarray(x, dtype=float).reshape(len(y), -1), np.asarray(y, dtype=float), list(fnames))
    return slicer


@pytest.mark.parametrize(
    "values, n_bins, edges",
    [
        (range(11), 10, np.linspace(0, 10, 11)),
        (range(10), 10, np.arange(-0.5, 10, 1.0)),
        ([0, 1], 10, [-0.5, 0.5, 1.5]),
        ([0.0, 0.2, 0.3], 10, [-0.1, 0.1, 0.25, 0.35]),
        ([3, 3, 3], 10, []),
        (range(4), 3, np.linspace(0, 3, 4)),
    ],
    ids=["11 distinct", "10 distinct", "0 and 1", "uneven values", "one value", "n_bins + 1"],
)
def test_edge_rule(values, n_bins, edges):
    x = np.repeat(np.asarray(values, dtype=float), 3)
    slicer = fitted(x, np.zeros(len(x)), n_bins=n_bins, threshold=0.0)
    assert slicer.bins1d.dtype == np.float64 and slicer.bins1d.tolist() == list(edges)


def test_a_tie_with_the_threshold_is_weak():
    # Two values, one bin around each. Scores against zero predictions: 1.0 in the first bin,
    # equal to the threshold, and 0.81 in the second.
    x = np.array([0.2] * 40 + [1.5] * 40)
    y = np.array([1.0, -1.0] * 20 + [0.9] * 40)
    slicer = fitted(x, y, n_bins=2, threshold=1.0, min_support=1)
    assert slicer.bins1d.tolist() == [-0.45, 0.85, 2.15]
    assert slicer.weak_region == [{"lb1": 0.2, "ub1": 0.85}]


def test_zero_one_column_clips_to_the_data_and_closes_at_the_maximum():
    x = np.array([0.0] * 30 + [1.0] * 30)
    y = np.array([0.0] * 30 + [2.0] * 30)
    slicer = fitted(x, y, min_support=30)
    assert slicer.weak_region == [{"lb1": 0.5, "ub1": 1.0}]
    table = slicer.analyze(x.reshape(-1, 1), y, x.reshape(-1, 1), y, ["X0"])
    assert table[["#Test", "#Train", "test_MSE"]].values.tolist() == [[30, 30, 4.0]]


@pytest.mark.parametrize("min_support, kept", [(35, [(2.0, 4.0)]), (40, [(2.0, 4.0)]), (41, []), (20, [(2.0, 4.0), (5.0, 6.0)])])
def test_flagged_bins_merge_before_the_support_test(min_support, kept):
    # Ten equal bins over 0..10 with 20 rows each; bins 2, 3 and 5 are scored badly.
    x = np.concatenate([np.linspace(b + 0.01, b + 0.99, 20) for b in range(10)] + [[0.0, 10.0]])
    y = np.where(np.isin(np.floor(x), [2, 3, 5]), 3.0, 0.0)
    slicer = fitted(x, y, min_support=min_support, threshold=1.0)
    assert slicer.bins1d.tolist() == np.linspace(0, 10, 11).tolist()
    assert [(r["lb1"], r["ub1"]) for r in slicer.weak_region] == kept


def test_the_row_at_the_maximum_belongs_to_the_last_equal_width_bin():
    x = np.concatenate([np.linspace(0, 9.5, 60), [10.0]])
    y = np.where(x == 10.0, 100.0, 0.0)
    slicer = fitted(x, y, min_support=1, threshold=1.0)
    assert slicer.weak_region == [{"lb1": 9.0, "ub1": 10.0}]


def test_names_resolve_first_seen_without_repeats():
    rng = np.random.default_rng(3)
    x = rng.random((200, 3))
    slicer = fitted(x, rng.random(200), fnames=["X1", "X0", "X1"], min_support=5, threshold_ratio=0.5)
    assert slicer.fidx == [1, 0] and slicer.feature_names == ["X0", "X1", "X2"]
    assert slicer.bins1d[0] == x[:, 1].min() and slicer.bins1d[-1] == x[:, 1].max()
    three = fitted(x, rng.random(200), fnames=["X2", "X0", "X1"], min_support=5, threshold_ratio=0.5)
    assert three.fidx == [2, 0, 1] and three.bins1d[-1] == x[:, 2].max()
    assert all(set(r) == {"lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"} for r in three.weak_region)


def test_bin_stats_list_empty_bins():
    first = np.concatenate([np.linspace(0, 0.9, 30), np.linspace(9, 10, 30)])
    second = np.tile(np.linspace(5, 8, 30), 2)
    slicer = fitted(np.column_stack([first, second]), np.zeros(60), fnames=["X0", "X1"], threshold=0.0)
    stats = slicer.bin_stats
    assert len(stats) == 10 and [s["support"] for s in stats] == [30, 0, 0, 0, 0, 0, 0, 0, 0, 30]
    assert stats[0] == {"lb1": 0.0, "ub1": 1.0, "lb2": 5.0, "ub2": 8.0, "support": 30}
    assert stats[9]["ub1"] == 10.0 and stats[9]["support"] == 30  # 9.0 sits on an inner edge: the upper bin
    assert stats[4]["lb1"] == 4.0 and math.isnan(stats[4]["lb2"]) and math.isnan(stats[4]["ub2"])
    assert slicer.bins2d.tolist() == slicer.bins1d.tolist()


def test_second_feature_bounds_as_percentiles():
    # Every row is weak: each first-feature bin's box spans its whole second-feature range.
    x = np.column_stack([np.repeat(np.linspace(0, 1, 10), 40), np.tile(np.linspace(2, 3, 40), 10)])
    slicer = fitted(x, np.ones(400), fnames=["X0", "X1"], threshold=0.5, min_support=1)
    assert len(slicer.weak_region) == 10
    for region, stats in zip(slicer.weak_region, slicer.bin_stats):
        assert (region["lb2q"], region["ub2q"]) == (0.0, 100.0)
        assert (region["lb1"], region["lb2"], region["ub2"]) == (stats["lb1"], stats["lb2"], stats["ub2"])


def assert_agrees_with_numpy(x, y, fnames, model, estimator=None, **settings):
    """Fits the native slicer and the step-by-step numpy reading alike; both must give the same
    threshold, regions, edges and bin statistics, bit for bit."""
    native = HistogramSlicing(model, **settings)
    literal = LiteralHistogramSlicing(model, classifier=native._sign > 0, **settings)
    if estimator is not None:
        native.estimator = literal.estimator = estimator
    fidx = [int(name[1:]) for name in dict.fromkeys(fnames)]
    finite = np.isfinite(x[:, fidx]).all() and np.isfinite(y).all()
    refused = None
    try:
        literal.fit(x, y, fidx)
    except ValueError as error:
        # Newer numpy's `digitize` refuses edges that are not numbers (a first column holding NaN).
        assert not finite, error
        refused = str(error)
    if finite:
        native.fit(x, y, fnames)
    else:
        # `fit` refuses such columns and labels; its slicing steps, called on them directly, still
        # read them as numpy does, and fail where numpy does.
        with pytest.raises(ValueError, match="holds? NaN or infinite values; the histogram slicer needs finite"):
            native.fit(x, y, fnames)
        native.fidx, native.threshold = fidx, literal.threshold
        pred = native.estimator.predict(x)
        step = (lambda: native.fit1d(x[:, fidx[0]], y, pred)) if len(fidx) == 1 else (lambda: native.fit2d(x, y, pred))
        if refused is not None:
            with pytest.raises(ValueError, match=re.escape(refused)):
                step()
            return native
        native.weak_region, native.bins1d = step()[:2]
    assert same(native.threshold, literal.threshold)  # NaN too, from values that are not finite
    assert same(native.weak_region, literal.weak_region)
    assert same(native.bins1d, literal.bins1d) and native.bins1d.dtype == np.float64
    if len(fnames) == 2 and hasattr(literal, "bin_stats"):
        assert same(native.bin_stats, literal.bin_stats)
    return native


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_random_columns_agree_with_numpy():
    rng = np.random.default_rng(11)
    for trial in range(60):
        n = int(rng.integers(5, 1500))
        x = rng.standard_normal((n, 3))
        if trial % 3 == 1:
            x[:, 0] = rng.integers(0, int(rng.integers(1, 14)), n)
        if trial % 5 == 2:
            x[rng.integers(0, n), 1] = np.nan if trial % 2 else np.inf
        classify = trial % 2 == 1
        y = (x[:, 0] + rng.standard_normal(n) > 0).astype(int) if classify else x[:, 0] * x[:, 2] + rng.standard_normal(n)
        model = (DecisionTreeClassifier(max_depth=2) if classify else LinearRegression()).fit(np.nan_to_num(x), y)
        settings = dict(min_support=int(rng.integers(1, 40)), n_bins=int(rng.integers(1, 14)), threshold_ratio=1.1)
        fnames = [["X0"], ["X1"], ["X0", "X1"], ["X1", "X0"]][trial % 4]
        assert_agrees_with_numpy(x, y, fnames, model, estimator=Clean(model), **settings)


def awkward_data(case, n=30_000):
    """Columns X0, X1 (and a target) that send the one-pass slicer down its less travelled roads."""
    rng = np.random.default_rng(sum(map(ord, case)))
    x = rng.random((n, 3))
    if case == "outliers beyond the sample":  # the sampled rows miss the column's ends
        x[rng.choice(n, 3, replace=False), 0] = [5.0, -4.0, 7.5]
    elif case == "second feature follows the first":  # each bin's range of X1 is its own
        x[:, 1] = 3 * x[:, 0] + 0.05 * rng.standard_normal(n)
    elif case == "values on the edges":
        x[:, 0] = rng.integers(0, 101, n)  # edges 0, 10, ..., 100 are values
        x[:, 1] = rng.integers(0, 21, n) / 4
    elif case == "signed zeros at the ends":
        x[:, :2] = np.round(x[:, :2] * 8)
        zeros = x[:, :2] == 0
        x[:, :2][zeros] = np.where(rng.random(zeros.sum()) < 0.5, -0.0, 0.0)
    elif case == "unevenly spaced values of the first feature":  # per-value edges, far from a guess
        x[:, 0] = rng.choice([0.0, 1.0, 5.0, 6.0, 20.0, 21.5, 100.0], n)
    elif case == "sorted column":
        x[:, 0] = np.sort(x[:, 0])
    elif case == "few values of the second feature":
        x[:, 1] = rng.integers(0, 5, n)
    elif case == "one value of the second feature in the last bin":  # and each bin's own range
        x[:, 1] = np.where(x[:, 0] > 0.9, 2.0, 3 * x[:, 0] + 0.05 * rng.standard_normal(n))
    elif case == "long tails":  # the sample's range falls short of both columns
        x[:, :2] = rng.standard_normal((n, 2))
    elif case == "long tails of the second feature":
        x[:, 1] = rng.standard_normal(n)
    elif case == "long tails, and few values of the second feature in a bin":
        x[:, 1] = np.where(x[:, 0] > 0.9, rng.integers(0, 3, n), rng.standard_normal(n))
    elif case == "huge range":
        x[:, 0] = rng.choice([-1e308, 0.0, 1.0, 1e308], n) + x[:, 0]
    elif case == "a negative zero first, between the sampled rows":  # the sample meets only 0.0
        x[:, 0] = np.where(rng.random(n) < 0.2, 0.0, x[:, 0])
        x[:2, 0] = [0.5, -0.0]
    elif case == "a column the sample finds constant":
        x[:, 0] = 0.0
        x[[1, n // 2 + 1, n - 2], 0] = [0.25, -3.0, 2.0]
    elif case == "values that are not finite, between the sampled rows":
        x[n // 2 + 1, 0] = np.inf
        x[n // 3 + 1, 1] = np.nan
    y = np.sin(8 * np.clip(x[:, 0], -2, 2)) + np.cos(5 * np.clip(x[:, 1], -2, 2)) + 0.1 * rng.standard_normal(n)
    return x, y


AWKWARD = [
    "outliers beyond the sample",
    "second feature follows the first",
    "values on the edges",
    "signed zeros at the ends",
    "unevenly spaced values of the first feature",
    "sorted column",
    "few values of the second feature",
    "one value of the second feature in the last bin",
    "long tails",
    "long tails of the second feature",
    "long tails, and few values of the second feature in a bin",
    "huge range",
    "a negative zero first, between the sampled rows",
    "a column the sample finds constant",
    "values that are not finite, between the sampled rows",
]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # numpy on the values that are not finite
@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"], ["X1", "X0"]])
@pytest.mark.parametrize("case", AWKWARD)
def test_awkward_columns_agree_with_numpy(case, fnames):
    x, y = awkward_data(case)
    assert_agrees_with_numpy(x, y, fnames, TableRegressor(offset=0.5), min_support=20)
    assert_agrees_with_numpy(x, (y > 0.5).astype(int), fnames, ThresholdClassifier(cut=0.4), min_support=20, n_bins=7)


def test_many_bins_and_many_rows_agree_with_numpy():
    rng = np.random.default_rng(7)
    x = rng.random((200_000, 2))
    x[:, 1] = np.round(x[:, 1] * 50) / 50  # few distinct values inside some bins
    y = np.sin(8 * x[:, 0]) + x[:, 1] + 0.1 * rng.standard_normal(len(x))
    model = LinearRegression().fit(x, y)
    for fnames, n_bins in [(["X0"], 10), (["X1", "X0"], 10), (["X0"], 300), (["X0", "X1"], 60)]:
        assert assert_agrees_with_numpy(x, y, fnames, model, min_support=50, n_bins=n_bins).weak_region


def test_a_box_whose_mean_ties_the_threshold_is_weak():
    # The threshold is numpy's mean of one cell's scores, so only numpy's order of adding them
    # decides the tie; the cell must be flagged, and no other.
    rng = np.random.default_rng(5)
    x = np.column_stack([np.repeat([0.0, 1.0], 2000), np.tile(np.repeat([0.0, 1.0], 1000), 2)])
    y = rng.random(4000) * np.where(np.arange(4000) < 1000, 1.0, 0.5)
    threshold = np.mean(y[:1000] ** 2)
    slicer = fitted(x, y, fnames=("X0", "X1"), threshold=threshold, min_support=1)
    assert [(r["lb1"], r["lb2"], r["ub2"]) for r in slicer.weak_region] == [(0.0, 0.0, 0.5)]


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc to count threads")
def test_slicing_starts_no_thread():
    rng = np.random.default_rng(1)
    x = rng.random((300_000, 2))
    before = len(os.listdir("/proc/self/task"))
    for fnames in (["X0"], ["X0", "X1"]):
        HistogramSlicing(LinearRegression().fit(x, x[:, 0]), min_support=10).fit(x, x[:, 1], fnames)
    assert len(os.listdir("/proc/self/task")) == before


class Clean:
    """Predicts with `model` on the data with non-finite values replaced."""

    def __init__(self, model):
        self.model = model

    def predict(self, x):
        return self.model.predict(np.nan_to_num(x, nan=0.0, posinf=0.0, neginf=0.0))


def test_replaced_methods_and_score_functions_are_honoured():
    calls = []

    def score(label, pred):
        calls.append(len(label))
        return np.abs(label - pred)

    config = {"score_name": "MAE", "greater_is_better": False, "score_func": score}
    x = np.linspace(0, 1, 100).reshape(-1, 1)
    slicer = HistogramSlicing(TableRegressor(), score_config=config, min_support=1, threshold=1e9)
    slicer.fit(x, np.zeros(100), ["X0"])
    assert calls == [10] * 10 and slicer.weak_region == []

    class FlagAll(HistogramSlicing):
        def evaluate_slice(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False):
            return [{"lb1": lb1, "ub1": ub1}]

    slicer = FlagAll(TableRegressor(), min_support=1)
    slicer.fit(x, np.zeros(100), ["X0"])
    assert slicer.weak_region == [{"lb1": 0.0, "ub1": 1.0}]


def test_classifier_slices_flag_low_accuracy():
    x = np.linspace(0, 1, 200).reshape(-1, 1)
    y = (x[:, 0] > 0.5).astype(int)
    y[:20] = 1  # wrong below 0.1
    slicer = HistogramSlicing(ThresholdClassifier(), min_support=10)
    slicer.fit(x, y, ["X0"])
    assert slicer.threshold == pytest.approx(0.9 / 1.3)
    assert slicer.weak_region == [{"lb1": 0.0, "ub1": pytest.approx(0.1)}]


@pytest.mark.parametrize(
    "fnames, error",
    [(["X9"], ValueError), ([], IndexError)],
    ids=["unknown name", "no name"],
)
def test_fit_errors(fnames, error):
    slicer = HistogramSlicing(TableRegressor())
    slicer.weak_region = ["old"]
    with pytest.raises(error):
        slicer.fit(np.zeros((5, 2)), np.zeros(5), fnames)
    # An unknown name is refused before the model is asked; no name at all only once it slices.
    assert slicer.weak_region == [] and slicer.threshold == (None if fnames else 0.0)


def test_get_index_and_evaluate_slice_read_the_mode_from_fidx():
    slicer = HistogramSlicing(TableRegressor(), threshold=1.0)
    x = np.array([0.0, 1.0, 2.0, 3.0])
    slicer.fidx = [0]
    assert slicer.get_index(x, 1.0, 3.0).tolist() == [1, 2]
    assert slicer.get_index(x, 1.0, 3.0, right=True).tolist() == [1, 2, 3]
    slicer.fidx = [0, 1]
    assert slicer.get_index(x, None, None, 0.0, 1.0).tolist() == [0]
    y = np.array([0.0, 1.0, 2.0, 0.5])
    assert slicer.evaluate_slice(x, y, np.zeros(4), 7, 8, 1.0, 3.0) == [{"lb1": 7, "ub1": 8, "lb2": 1.0, "ub2": 3.0}]
    assert slicer.evaluate_slice(x, y, np.zeros(4), 7, 8, 5.0, 6.0) == []
