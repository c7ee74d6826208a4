"""The slicers' shared base: module set-up, scoring, threshold, the region report and its view."""

import math

import numpy as np
import pandas as pd
import pytest

from ombrix.diagnoser import frailscan
from ombrix.diagnoser.frailscan import BaseSlicing, HistogramSlicing

from support.frailscan_models import NeitherKind, TableRegressor, ThresholdClassifier


def test_module_binds_its_imports_then_its_classes_in_order():
    names = [n for n in vars(frailscan) if not n.startswith("__")]
    assert names == [
        "scipy", "np", "pd", "copy", "plt", "LinearSegmentedColormap", "display", "KernelDensity", "is_regressor",
        "is_classifier", "DecisionTreeRegressor", "DecisionTreeClassifier", "plot_tree", "XGBRegressor",
        "XGBClassifier", "lowess", "widgets", "BaseSlicing", "HistogramSlicing", "HDRSlicing", "TreeSlicing",
        "EnsembleTreeSlicing", "ManualSlicing", "WeakSpot"]
    import copy

    assert frailscan.copy is copy.copy and frailscan.plt.__name__ == "matplotlib.pylab"
    for name in ["HistogramSlicing", "HDRSlicing", "TreeSlicing", "EnsembleTreeSlicing"]:
        assert getattr(frailscan, name).__bases__ == (BaseSlicing,)
    assert BaseSlicing.__doc__.startswith("Base slice class for analyzing 1D or 2D numerical features.\n\n"
                                          "The threshold is defined as threshold_ratio * test set performance")
    assert HistogramSlicing.__doc__.startswith("Histogram based slicing for analyzing 1D or 2D numerical features.")
    assert frailscan.ManualSlicing.__doc__.startswith("Specify a weak region by manually specifying a slice")


def fp_rate(label, pred):
    return ((label == 0) & (pred == 1)).astype(int)


@pytest.mark.parametrize(
    "estimator, ratio, config, expected",
    [
        (TableRegressor(), 1.3, None, ("MSE", -1, 1.3)),
        (ThresholdClassifier(), 1.3, None, ("ACC", 1, 0.7692307692307692)),
        (TableRegressor(), 1.2, {"score_name": "AUC", "greater_is_better": True, "score_func": fp_rate},
         ("AUC", 1, 0.8333333333333334)),
        (ThresholdClassifier(), 1.2, {"score_name": "FP rate", "greater_is_better": False, "score_func": fp_rate},
         ("FP rate", -1, 1.2)),
        (ThresholdClassifier(), 0, None, ("ACC", 1, 0)),
        (ThresholdClassifier(), -2, None, ("ACC", 1, -2)),
        (NeitherKind(), 1.3, {"score_name": "S", "greater_is_better": 1, "score_func": fp_rate}, ("S", 1, 1 / 1.3)),
    ],
    ids=["regressor", "classifier", "config greater", "config lower", "ratio 0", "negative ratio", "config wins"],
)
def test_scoring_set_up_and_ratio_inversion(estimator, ratio, config, expected):
    slicer = BaseSlicing(estimator, threshold_ratio=ratio, score_config=config)
    assert (slicer.score_name, slicer._sign, slicer.threshold_ratio) == expected
    assert (slicer.estimator, slicer.feature_names, slicer.threshold, slicer.min_support) == (estimator, None, None, 30)
    if config:
        assert slicer.scoring is fp_rate


def test_scoring_set_up_failures():
    with pytest.raises(AttributeError, match="_sign"):
        BaseSlicing(NeitherKind())
    with pytest.raises(KeyError, match="score_func"):
        BaseSlicing(TableRegressor(), score_config={"score_name": "S", "greater_is_better": True})


@pytest.mark.parametrize(
    "estimator, label, pred, expected",
    [
        (TableRegressor(), np.array([[1.0], [2.0], [4.0]]), np.array([0.5, 2.0, 1.0]), [0.25, 0.0, 9.0]),
        (TableRegressor(), np.array([1, 2]), np.array([0.5, 4.0]), [0.25, 4.0]),
        (TableRegressor(), np.array([1, 2], dtype=np.float32), np.array([0.5, 4], dtype=np.float32), [0.25, 4.0]),
        (ThresholdClassifier(), np.array([[1], [0], [1]]), np.array([1, 1, 1]), [1, 0, 1]),
        (ThresholdClassifier(), np.array([1.0, 0.0]), np.array([1, 1]), [1, 0]),
        (ThresholdClassifier(), np.array(["a", "b"]), np.array(["a", "a"]), [1, 0]),
    ],
    ids=["column labels", "int labels", "float32", "classes", "mixed kinds", "text classes"],
)
def test_default_scorers_flatten_and_score_per_sample(estimator, label, pred, expected):
    scores = BaseSlicing(estimator).scoring(label, pred=pred)
    assert scores.tolist() == expected
    if isinstance(estimator, ThresholdClassifier):
        assert scores.dtype == np.int64


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]])
@pytest.mark.parametrize("n", [1, 7, 8, 9, 127, 128, 129, 1000, 8193, 200_003])
def test_thresholds_are_numpys_mean_to_the_bit(n, fnames):
    # The pairwise order of numpy's sum decides the last bit, and ties at the threshold flag.
    rng = np.random.default_rng(n)
    x = rng.random((n, 2))
    y = rng.standard_normal(n) * 1e3
    slicer = HistogramSlicing(TableRegressor(), threshold_ratio=1)
    slicer.fit(x, y, fnames)
    assert slicer.threshold == np.mean((y - 0.0) ** 2)


def test_a_given_threshold_is_kept_and_a_derived_one_fixed_by_the_first_fit():
    x = np.arange(40.0).reshape(-1, 1)
    given = HistogramSlicing(TableRegressor(), threshold=0.5, threshold_ratio=7)
    derived = HistogramSlicing(TableRegressor(), threshold_ratio=2)
    for scale in (1.0, 10.0):
        given.fit(x, x[:, 0] * scale, ["X0"])
        derived.fit(x, x[:, 0] * scale, ["X0"])
    assert given.threshold == 0.5
    assert derived.threshold == 2 * np.mean(x[:, 0] ** 2)


class FixedRegions(BaseSlicing):
    """A slicer whose fit finds the regions it was given, on columns `fidx`."""

    def __init__(self, estimator, regions, fidx, **kwargs):
        super().__init__(estimator, **kwargs)
        self.regions = regions
        self.columns = fidx

    def fit(self, x, y, fnames):
        self.x, self.y = x, y
        self.feature_names = ["a", "b"]
        self.fidx = self.columns
        self.weak_region = [dict(r) for r in self.regions]
        if self.threshold is None:
            self.threshold = 0.0


TEST_X = np.array([[1.0, 0.0], [2.0, 1.0], [5.0, 2.0], [5.0, 3.0], [3.0, 2.0]])
TEST_Y = np.array([0.0, 0.0, 1.0, 3.0, 0.0])


def report(regions, fidx=(0,), train_x=TEST_X, train_y=TEST_Y):
    slicer = FixedRegions(TableRegressor(), regions, list(fidx))
    return slicer, slicer.analyze(train_x, train_y, TEST_X, TEST_Y, fnames=["a"])


@pytest.mark.parametrize(
    "region, fidx, train_x, expected",
    [
        ({"lb1": 2.0, "ub1": 5.0}, (0,), TEST_X, (4, 4)),
        ({"lb1": 2.0, "ub1": 3.0}, (0,), TEST_X, (1, 1)),
        ({"lb1": 2.0, "ub1": 5.0}, (0,), np.array([[6.0, 0.0], [5.0, 0.0]]), (1, 4)),
        ({"lb1": 3.0, "ub1": math.inf}, (0,), TEST_X, (3, 3)),
        ({"lb1": 1.0, "ub1": 5.0, "lb2": 2.0, "ub2": 3.0}, (0, 1), TEST_X, (3, 3)),
        ({"lb1": 1.0, "ub1": 5.0, "lb2": 1.0, "ub2": 2.0}, (0, 1), TEST_X, (1, 1)),
        # The second feature's top is the largest value among the rows inside the first's bounds.
        ({"lb1": 1.0, "ub1": 3.0, "lb2": 0.0, "ub2": 1.0}, (0, 1), TEST_X, (2, 2)),
    ],
    ids=["ends at test max", "ends inside", "train above test max", "open end", "box at both maxima", "box inside",
         "second at its top inside the first"],
)
def test_report_counts_rows_with_the_upper_bound_closed_at_the_test_maximum(region, fidx, train_x, expected):
    slicer, table = report([region], fidx, train_x, np.zeros(len(train_x)))
    stats = slicer.weak_region_stats[0]
    assert (stats["#Train"], stats["#Test"]) == expected
    assert list(stats)[: len(region)] == list(region)


def test_report_records_and_table():
    slicer, table = report([{"lb1": 1.0, "ub1": 2.0}, {"lb1": 5.0, "ub1": 5.0}], train_y=np.zeros(5))
    # The second region holds test rows 2 and 3: scores (1 - 0)^2 and (3 - 0)^2 against zero
    # predictions, and zero on the training side; it has the larger gap.
    first = slicer.weak_region_stats[0]
    assert list(first) == ["lb1", "ub1", "#Train", "#Test", "test_MSE All", "test_MSE", "train_MSE All", "train_MSE",
                           "Gap"]
    assert first["test_MSE All"].tolist() == [1.0, 9.0] and first["test_MSE"] == 5.0 and first["Gap"] == 5.0
    assert list(table.columns) == ["[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert table.index.tolist() == [0, 1] and table["[a"].tolist() == [5.0, 1.0]


def test_two_feature_table_columns_name_both_features():
    _, table = report([{"lb1": 1.0, "ub1": 5.0, "lb2": 0.0, "ub2": 3.0}], fidx=(1, 0))
    assert list(table.columns) == ["[b", "b)", "[a", "a)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]


def test_gap_orders_regions_largest_first_with_nan_last():
    train_x = np.array([[1.0, 0.0], [5.0, 0.0], [3.0, 0.0]])
    train_y = np.array([0.0, 0.0, 1.0])
    regions = [{"lb1": 1.0, "ub1": 2.0}, {"lb1": 2.0, "ub1": 3.0}, {"lb1": 5.0, "ub1": 5.0}, {"lb1": 3.0, "ub1": 4.0}]
    slicer = FixedRegions(TableRegressor(), regions, [0])
    table = slicer.analyze(train_x, train_y, TEST_X, TEST_Y, ["a"])
    # Gaps: 0 - 0, (no training row: NaN), 5 - 0, 0 - 1.
    assert table["[a"].tolist() == [5.0, 1.0, 3.0, 2.0]
    assert math.isnan(table["Gap"].iloc[-1]) and slicer.weak_region_stats[-1]["train_MSE All"] == []


def test_a_region_without_rows_on_one_side_is_not_predicted():
    model = TableRegressor()
    slicer = FixedRegions(model, [{"lb1": 1.5, "ub1": 1.9}, {"lb1": 1.0, "ub1": 1.5}], [0])
    table = slicer.analyze(np.array([[1.6, 0.0]]), np.array([0.0]), TEST_X, TEST_Y, ["a"])
    empty_test = slicer.weak_region_stats[0]  # both gaps are NaN: found order
    assert (empty_test["#Test"], empty_test["#Train"], empty_test["test_MSE All"]) == (0, 1, [])
    assert math.isnan(empty_test["test_MSE"]) and math.isnan(table["Gap"][0])
    assert 0 not in model.calls_


def test_no_region_is_a_message_and_an_empty_report():
    slicer, result = report([])
    assert result == "No weak regions detected." and slicer.weak_region_stats == []
    assert slicer.global_visualize() == "No weak regions detected."
    assert slicer.local_visualize(0) == "This weak regions id does not exist."


def test_fit_errors_leave_an_empty_report():
    slicer = BaseSlicing(TableRegressor())
    with pytest.raises(AttributeError, match="fit"):
        slicer.analyze(TEST_X, TEST_Y, TEST_X, TEST_Y, ["X0"])
    assert slicer.weak_region_stats == []


def test_region_view_checks_ids_against_the_report():
    import matplotlib.pyplot as plt

    slicer, _ = report([{"lb1": 1.0, "ub1": 2.0}, {"lb1": 5.0, "ub1": 5.0}])
    slicer.weak_region = [None] * 5  # the view reads the report, not the slicer's raw list
    for region_id in (2, -1):
        assert slicer.local_visualize(region_id) == "This weak regions id does not exist."
    assert plt.get_fignums() == []
    assert slicer.local_visualize(region_id=0, figsize=(4, 2)) is None
    ax = plt.gcf().axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["Train", "Test"] and ax.get_xlabel() == "MSE"
    assert tuple(plt.gcf().get_size_inches()) == (4, 2)
