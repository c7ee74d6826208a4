"""HistogramDetector: bins of the gap, merged runs, support, clipping, and the two-feature boxes."""

import numpy as np
import pytest

from ombrix.diagnoser.gapprobe import HistogramDetector

from support.frailscan_models import TableRegressor

# One hundred distinct values 0 ... 99: ten equal-width bins with edges 0, 9.9, 19.8, ..., 99.
X1 = np.arange(100.0).reshape(-1, 1)
EDGES = np.linspace(0, 99, 11)
GAP1 = np.where((X1[:, 0] >= 20) & (X1[:, 0] < 40) | (X1[:, 0] >= 90), 2.0, 0.0)


def detector(**settings):
    settings = {"threshold": 2.0, "min_support": 10, **settings}
    return HistogramDetector(TableRegressor(), **settings)


def test_constructor_order_puts_n_bins_before_min_support():
    hist = HistogramDetector(TableRegressor(), None, "Underfit", 1.5, None, 3, 7, 9)
    assert (hist.mode, hist.n_neighbors, hist.n_bins, hist.min_support, hist.score_config) == ("Underfit", 3, 7, 9,
                                                                                               None)
    assert hist._sign == 1 and hist.threshold_ratio == 1 / 1.5


@pytest.mark.parametrize(
    "min_support, expected",
    [(10, [(EDGES[2], EDGES[4]), (EDGES[9], 99.0)]), (11, [(EDGES[2], EDGES[4])]), (21, [])],
)
def test_flagged_bins_merge_and_keep_their_support(min_support, expected):
    hist = detector(min_support=min_support)
    assert hist.fit(X1, GAP1, ["X0"]) is None
    assert hist.bins1d.tolist() == EDGES.tolist()
    assert [(r["lb1"], r["ub1"]) for r in hist.detected_region] == expected
    assert hist.x is X1 and hist.y is GAP1 and hist.fidx == [0] and hist.feature_names == ["X0"]


def test_few_distinct_values_get_one_bin_each_clipped_to_the_data():
    x = np.array([0.0, 1, 2] * 10).reshape(-1, 1)
    hist = detector()
    hist.fit(x, np.where(x[:, 0] == 2, 2.0, 0.0), ["X0"])
    assert hist.bins1d.tolist() == [-0.5, 0.5, 1.5, 2.5]
    assert hist.detected_region == [{"lb1": 1.5, "ub1": 2.0}]


def test_evaluate_slice_and_get_index_read_the_gap_without_predictions():
    hist = detector()
    hist.fit(X1, GAP1, ["X0"])
    column = X1[:, 0]
    assert hist.get_index(column, 95, 99, right=True).tolist() == [95, 96, 97, 98, 99]
    assert hist.get_index(column, 95, 99).tolist() == [95, 96, 97, 98]
    assert hist.evaluate_slice(column, GAP1, 90, 99, right=True) == [{"lb1": 90, "ub1": 99}]
    assert hist.evaluate_slice(column, GAP1, 85, 95) == []
    assert hist.evaluate_slice(column, GAP1, 200, 300) == []


# Two columns: the first takes 0 or 1, the second 0 ... 49 within each; the gap is 2 where the
# first is 1 and the second at least 25.
X2 = np.column_stack([np.repeat([0.0, 1.0], 50), np.tile(np.arange(50.0), 2), np.zeros(100)])
GAP2 = np.where((X2[:, 0] == 1) & (X2[:, 1] >= 25), 2.0, 0.0)


@pytest.mark.parametrize("fnames", [["X0", "X1"], ["X0", "X1", "X2"]], ids=["two names", "three names"])
def test_two_features_slice_the_second_inside_each_bin_of_the_first(fnames):
    hist = detector()
    hist.fit(X2, GAP2, fnames)
    assert hist.fidx[:2] == [0, 1] and hist.bins1d.tolist() == [-0.5, 0.5, 1.5]
    assert hist.bin_stats == [{"lb1": 0.0, "ub1": 0.5, "lb2": 0.0, "ub2": 49.0, "support": 50},
                              {"lb1": 0.5, "ub1": 1.0, "lb2": 0.0, "ub2": 49.0, "support": 50}]
    assert hist.detected_region == [{"lb1": 0.5, "ub1": 1.0, "lb2": 24.5, "ub2": 49.0, "lb2q": 50.0, "ub2q": 100.0}]


def test_a_column_of_one_value_gives_no_region():
    hist = detector()
    hist.fit(np.ones((40, 1)), np.full(40, 5.0), ["X0"])
    assert hist.detected_region == [] and hist.bins1d.tolist() == []
