"""Stand-in for the platform's resilience evaluator: a model's score on its worst samples."""

import numpy as np
from sklearn.base import is_classifier, is_regressor
from sklearn.metrics import roc_auc_score

#: The worst-sample ratios, 10% to 100%.
RATIOS = tuple(r / 10 for r in range(1, 11))


class ResilienceSingle:
    """The model's score on the worst 10%, 20%, ..., 100% of samples, ranked by per-sample loss.

    A regressor is ranked by squared error and scored by MSE; a binary classifier is ranked by
    log loss of its probability of the last class and scored by ROC AUC (NaN for a worst set
    that holds one class only). Ties keep the samples' order. An evaluator keeps only its own
    results and only reads the model, so several threads may each use their own at once.
    """

    def __init__(self, estimator, feature_names=None):
        self.estimator = estimator
        self.feature_names = feature_names

    def fit_for_robust(self, x, y):
        """Scores on the ten worst-sample sets of `x`, `y`; sets `p`, the per-sample loss at
        which each set ends (a sample is in the worst `RATIOS[r]` when its loss is at least `p[r]`)."""
        y = np.ravel(y)
        n = len(y)
        if n == 0:
            raise ValueError("fit_for_robust needs at least one sample.")
        sizes = [(r * n + 9) // 10 for r in range(1, 11)]
        if is_regressor(self.estimator):
            pred = np.ravel(self.estimator.predict(x))
            loss = np.sort((y - pred) ** 2)[::-1]
            means = np.cumsum(loss)[np.array(sizes) - 1] / np.array(sizes)
            results = [float(m) for m in means]
        elif is_classifier(self.estimator):
            pred = self.estimator.predict_proba(x)[:, -1]
            classes = getattr(self.estimator, "classes_", None)
            positive = classes[-1] if classes is not None else np.unique(y)[-1]
            # Log loss falls as the probability of the true class rises: rank by that probability.
            loss = np.where(y == positive, 1 - pred, pred)
            order = np.argsort(-loss, kind="stable")
            loss = loss[order]
            results = [self._auc(y[order[:m]], pred[order[:m]]) for m in sizes]
        else:
            raise TypeError("ResilienceSingle needs a regressor or a classifier.")
        self.p = loss[np.array(sizes) - 1]
        return results

    @staticmethod
    def _auc(y, score):
        if len(np.unique(y)) < 2:
            return float("nan")
        return float(roc_auc_score(y, score))
