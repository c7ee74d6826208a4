"""BaseDetector: the mode's sign and threshold, the nearest-neighbour gap, and the region filter."""

import numpy as np
import pytest

from ombrix.diagnoser import gapprobe
from ombrix.diagnoser.gapprobe import BaseDetector

from support.frailscan_models import NeitherKind, TableRegressor, ThresholdClassifier


class Fixed(BaseDetector):
    """A detector whose slicing is given: it keeps what the analysis hands it and returns `regions`."""

    def fit(self, x, y, fnames):
        self.x, self.y, self.fnames = x, y, fnames
        self.fidx = self.given_fidx
        if self.feature_names is None:
            self.feature_names = [f"X{i}" for i in range(x.shape[1])]
        self.detected_region = [dict(r) for r in self.regions]


def fixed(estimator, regions=(), fidx=(0,), **settings):
    detector = Fixed(estimator, **settings)
    detector.regions, detector.given_fidx = list(regions), list(fidx)
    return detector


def column(*values):
    return np.array(values, dtype=float).reshape(-1, 1)


REGRESSOR, CLASSIFIER = TableRegressor(), ThresholdClassifier()
MSE_CONFIG = {"score_name": "FP", "greater_is_better": True, "score_func": lambda label, pred: label == pred}


@pytest.mark.parametrize(
    "mode, estimator, config, sign, ratio",
    [
        ("Overfit", REGRESSOR, None, -1, 1.2),
        ("Underfit", REGRESSOR, None, 1, 1 / 1.2),
        ("Overfit", CLASSIFIER, None, 1, 1 / 1.2),
        ("Underfit", CLASSIFIER, None, -1, 1.2),
        ("overfit", REGRESSOR, None, 1, 1 / 1.2),
        ("Overfit", REGRESSOR, MSE_CONFIG, 1, 1 / 1.2),
    ],
    ids=["overfit-mse", "underfit-mse", "overfit-acc", "underfit-acc", "lower-case-mode", "configured"],
)
def test_sign_ratio_and_derived_threshold(mode, estimator, config, sign, ratio):
    detector = fixed(estimator, mode=mode, threshold_ratio=1.2, score_config=config)
    assert detector._sign == sign and detector.threshold_ratio == ratio
    train_x, train_y = column(0, 1, 2, 3), np.array([1, 0, 1, 1])
    assert detector.analyze(train_x, train_y, train_x, train_y, ["X0"]) == f"No {mode} regions detected."
    assert detector.threshold == (ratio - 1) * np.mean(detector.train_score)
    assert detector.detected_region_stats == []


def test_settings_and_failures_of_the_constructor():
    detector = BaseDetector("model", score_config=MSE_CONFIG)
    assert vars(detector) == {"mode": "Overfit", "estimator": "model", "feature_names": None, "threshold": None,
                              "n_neighbors": 1, "min_support": 30, "score_config": MSE_CONFIG, "score_name": "FP",
                              "_sign": 1, "scoring": MSE_CONFIG["score_func"], "threshold_ratio": 1 / 1.3}
    with pytest.raises(AttributeError, match="_sign"):
        BaseDetector(NeitherKind())
    with pytest.raises(KeyError, match="score_func"):
        BaseDetector(REGRESSOR, score_config={"score_name": "S", "greater_is_better": False})


# Training scores (squared error of a zero prediction) 1, 4, 9, 16, 25, 36 at x = 0, 1, 2, 3, 4, 10.
TRAIN_X, TRAIN_Y = column(0, 1, 2, 3, 4, 10), np.array([1.0, 2, 3, 4, 5, 6])
TEST_X, TEST_Y = column(0.1, 3.9), np.array([0.0, 3])


@pytest.mark.parametrize("k, expected", [(1, [0 - 1, 9 - 25]), (3, [0 - 14 / 3, 9 - 50 / 3])])
def test_gap_is_test_score_minus_mean_score_of_nearest_training_rows(k, expected):
    detector = fixed(REGRESSOR, n_neighbors=k, threshold=0.0)
    detector.analyze(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])
    assert detector.y.dtype == np.float64 and detector.y == pytest.approx(expected)
    literal = detector.test_score - detector.train_score[detector.neigh.kneighbors(TEST_X)[1]].mean(axis=1)
    assert np.array_equal(detector.y, literal)
    assert detector.x is TEST_X and detector.fnames == ["X0"] and detector.neigh.n_neighbors == k


def test_gap_of_integer_scores():
    detector = fixed(ThresholdClassifier(cut=0.5), n_neighbors=2, threshold=0.0)
    train_x, train_y = column(0, 0.2, 0.8, 1), np.array([0, 1, 1, 1])  # scores 1, 0, 1, 1
    detector.analyze(train_x, train_y, column(0.1, 0.9), np.array([1, 1]), ["X0"])  # scores 0, 1
    assert detector.test_score.dtype.kind == "i" and detector.y.tolist() == [0 - 0.5, 1 - 1.0]


def test_neighbour_search_is_looked_up_at_call_time_and_its_positions_checked(monkeypatch):
    class Far:
        def __init__(self, n_neighbors):
            pass

        def fit(self, x):
            return self

        def kneighbors(self, x):
            return None, np.array([[0], [6]])

    monkeypatch.setattr(gapprobe, "NearestNeighbors", Far)
    with pytest.raises(IndexError, match="test row 1"):
        fixed(REGRESSOR, threshold=0.0).analyze(TRAIN_X, TRAIN_Y, TEST_X, TEST_Y, ["X0"])


# Zero predictions: training scores 1 everywhere, test scores 4, 9, 1, 1, 9.
RTRAIN_X, RTRAIN_Y = column(0, 1, 2, 3), np.ones(4)
RTEST_X, RTEST_Y = column(0, 1, 2, 3, 5), np.array([2.0, 3, 1, 1, 3])
REGIONS = [
    {"lb1": 0.0, "ub1": 2.0, "k": "a"},   # test 6.5, train 1: gap 5.5
    {"lb1": 0.0, "ub1": 1.0, "k": "b"},   # gap 3, equal to the threshold
    {"lb1": 2.0, "ub1": 4.0, "k": "c"},   # gap 0
    {"lb1": 1.0, "ub1": 2.0, "k": "d"},   # gap 8
    {"lb1": 4.5, "ub1": 5.0, "k": "e"},   # no training row; the test maximum closes it
    {"lb1": 0.0, "ub1": 1.0, "k": "f"},   # gap 3 again, after "b"
]


def test_regions_are_rescored_filtered_and_sorted_by_gap():
    detector = fixed(REGRESSOR, REGIONS, threshold=3.0)
    table = detector.analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])
    stats = detector.detected_region_stats
    assert [r["k"] for r in stats] == ["d", "a", "b", "f"]
    assert [r["Gap"] for r in stats] == [8.0, 5.5, 3.0, 3.0]
    assert list(stats[1]) == ["lb1", "ub1", "k", "#Train", "#Test", "test_MSE All", "test_MSE", "train_MSE All",
                              "train_MSE", "Gap"]
    assert stats[1]["test_MSE All"].tolist() == [4.0, 9.0] and stats[1]["#Train"] == 2
    assert table.columns.tolist() == ["[X0", "X0)", "#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    assert table["Gap"].tolist() == [8.0, 5.5, 3.0, 3.0]
    assert detector.detected_region == REGIONS


def test_a_region_without_training_rows_is_dropped():
    detector = fixed(REGRESSOR, REGIONS[4:5], threshold=-100.0)
    assert detector.analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"]) == "No Overfit regions detected."


def test_underfit_keeps_regions_whose_gap_is_at_most_the_threshold():
    detector = fixed(REGRESSOR, REGIONS, mode="Underfit", threshold=3.0)
    detector.analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])
    assert [r["k"] for r in detector.detected_region_stats] == ["b", "f", "c"]


def test_second_feature_closes_at_the_largest_value_of_the_rows_the_first_admits():
    train_x = np.array([[0.5, 5.0], [0.2, 3.0], [0.7, 6.0]])
    test_x = np.array([[0.5, 5.0], [0.5, 2.0], [3.0, 9.0]])
    region = {"lb1": 0.0, "ub1": 1.0, "lb2": 2.0, "ub2": 5.0}
    detector = fixed(REGRESSOR, [region], fidx=(0, 1), feature_names=["a", "b"], threshold=-100.0)
    table = detector.analyze(train_x, np.zeros(3), test_x, np.zeros(3), ["a", "b"])
    assert table.columns.tolist()[:4] == ["[a", "a)", "[b", "b)"]
    assert table[["#Test", "#Train"]].values.tolist() == [[2, 2]]


def test_threshold_of_the_first_analysis_is_kept():
    detector = fixed(REGRESSOR, threshold_ratio=1.5)
    detector.analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])
    assert detector.threshold == 0.5
    detector.analyze(RTRAIN_X, 3 * RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])
    assert detector.threshold == 0.5


def test_errors_of_the_slicing_pass_through_with_no_regions_kept():
    detector = fixed(REGRESSOR, REGIONS, threshold=3.0)
    detector.analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])
    def failing(x, y, fnames):
        raise ValueError("Only Support at most two slicing features.")

    detector.fit = failing
    with pytest.raises(ValueError, match="at most two"):
        detector.analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])
    assert detector.detected_region_stats == []
    with pytest.raises(ValueError, match="n_neighbors"):
        fixed(REGRESSOR, n_neighbors=5).analyze(RTRAIN_X, RTRAIN_Y, RTEST_X, RTEST_Y, ["X0"])


def test_module_binds_its_imports_and_classes_in_order():
    import matplotlib.pylab
    import sklearn.neighbors
    import sklearn.tree

    assert gapprobe.plt is matplotlib.pylab and gapprobe.np is np
    assert gapprobe.NearestNeighbors is sklearn.neighbors.NearestNeighbors
    assert gapprobe.DecisionTreeRegressor is sklearn.tree.DecisionTreeRegressor
    assert [n for n in vars(gapprobe) if n[0].isupper() and n.endswith(("Detector", "Fit"))] == [
        "BaseDetector", "HistogramDetector", "TreeDetector", "OverFit", "UnderFit"]
    assert gapprobe.HistogramDetector.__bases__ == gapprobe.TreeDetector.__bases__ == (BaseDetector,)
    assert [m for m in vars(gapprobe.HistogramDetector) if not m.startswith("__") or m == "__init__"] == [
        "__init__", "get_index", "evaluate_slice", "fit1d", "fit2d", "fit", "global_visualize"]
