"""Small estimators for the frailscan tests: known predictions, and a record of every predict call."""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin


class TableRegressor(RegressorMixin, BaseEstimator):
    """Predicts `offset` plus `slope` times column 0, and counts the rows of every predict call."""

    def __init__(self, slope=0.0, offset=0.0):
        self.slope = slope
        self.offset = offset

    def fit(self, x, y):
        return self

    def predict(self, x):
        x = np.asarray(x)
        self.calls_ = getattr(self, "calls_", []) + [len(x)]
        if len(x) == 0:
            raise ValueError("Found array with 0 sample(s)")
        return self.offset + self.slope * x[:, 0]


class ThresholdClassifier(ClassifierMixin, BaseEstimator):
    """Predicts 1 where column 0 exceeds `cut`, else 0."""

    def __init__(self, cut=0.5):
        self.cut = cut

    def fit(self, x, y):
        self.classes_ = np.array([0, 1])
        return self

    def predict(self, x):
        x = np.asarray(x)
        if len(x) == 0:
            raise ValueError("Found array with 0 sample(s)")
        return (x[:, 0] > self.cut).astype(int)


class NeitherKind(BaseEstimator):
    """An estimator that is neither a regressor nor a classifier."""

    def predict(self, x):
        return np.zeros(len(x))
