"""ManualSlicing: counts and mean scores of a box the caller names."""

import math

import numpy as np
import pytest

from ombrix.diagnoser.frailscan import ManualSlicing

from support.frailscan_models import NeitherKind, TableRegressor, ThresholdClassifier

X = np.array([[0.0, 5.0], [0.1, 6.0], [0.2, 7.0], [0.3, 8.0]])
Y = np.array([1.0, 0.0, 2.0, 0.0])


@pytest.mark.parametrize(
    "slice_config, score, support",
    [
        ({}, 1.25, 4),
        ({"X0": {"lb": 0, "ub": 0.2}}, 0.5, 2),
        ({"X0": {"lb": 0.2, "ub": math.inf}}, 2.0, 2),
        ({"X0": {"lb": 0.0, "ub": 0.3}}, 5 / 3, 3),
        ({"X0": {"lb": -math.inf, "ub": 0.25}, "X1": {"lb": 6, "ub": 9}}, 2.0, 2),
        ({"X1": {"lb": 6, "ub": 9}, "X0": {"lb": -math.inf, "ub": 0.25}}, 2.0, 2),
    ],
    ids=["empty slice", "below ub", "from lb up", "ub at the maximum is open", "two entries", "entry order"],
)
def test_evaluate(slice_config, score, support):
    slicer = ManualSlicing(TableRegressor())
    assert slicer.evaluate(X, Y, slice_config) == (pytest.approx(score), support)
    assert slicer.feature_names == ["X0", "X1"] and slicer.scores.tolist() == (Y ** 2).tolist()


def test_a_slice_without_rows_scores_nan_without_predicting():
    model = TableRegressor()
    score, support = ManualSlicing(model).evaluate(X, Y, {"X0": {"lb": 5, "ub": 6}})
    assert math.isnan(score) and support == 0 and model.calls_ == [4]


def test_analyze_series_order_and_names():
    def fp_rate(label, pred):
        return ((label == 0) & (pred == 1)).astype(int)

    config = {"score_name": "FP rate", "greater_is_better": False, "score_func": fp_rate}
    train_x = np.array([[0.9, 0.0], [0.8, 0.0], [0.1, 0.0]])
    result = ManualSlicing(ThresholdClassifier(), score_config=config).analyze(
        train_x, np.array([0, 1, 0]), X, np.array([0, 0, 1, 1]), {"X0": {"lb": 0, "ub": 1}})
    assert result.index.tolist() == ["#Train", "#Test", "train_FP rate", "test_FP rate"]
    assert result.tolist() == [3, 4, 1 / 3, 0.0]
    plain = ManualSlicing(ThresholdClassifier()).analyze(X, Y, X, Y, {})
    assert plain.index.tolist()[2:] == ["train_ACC", "test_ACC"]


def test_set_up_and_its_failures():
    slicer = ManualSlicing(NeitherKind(), ["a"])
    assert not hasattr(slicer, "scoring") and slicer.feature_names == ["a"]
    with pytest.raises(AttributeError, match="scoring"):
        slicer.evaluate(X, Y, {})
    with pytest.raises(KeyError):
        ManualSlicing(TableRegressor(), score_config={"score_name": "S"})
    slicer = ManualSlicing(TableRegressor(), feature_names=("a", "b"))
    with pytest.raises(ValueError):
        slicer.evaluate(X, Y, {"c": {"lb": 0, "ub": 1}})
    with pytest.raises(KeyError, match="ub"):
        slicer.evaluate(X, Y, {"a": {"lb": 0}})
    with pytest.raises(AttributeError, match="items"):
        slicer.evaluate(X, Y, None)
