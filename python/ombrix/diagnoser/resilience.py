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
            results = _leading_aucs(y[order], pred[order], sizes)
        else:
            raise TypeError("ResilienceSingle needs a regressor or a classifier.")
        self.p = loss[np.array(sizes) - 1]
        return results


def _auc(y, score):
    """ROC AUC by scikit-learn, NaN for labels of one class."""
    if len(np.unique(y)) < 2:
        return float("nan")
    return float(roc_auc_score(y, score))


def _leading_aucs(y, score, sizes):
    """ROC AUC of `score` on the first m samples for each m of `sizes`, NaN where those samples
    hold one class only: the values of `roc_auc_score` on each leading set.

    Two classes of plain labels with finite scores are counted from one sort of the scores: AUC
    is the share of (positive, negative) pairs that the scores order right, ties counting half,
    here from exact integer counts per group of tied scores. Other labels or scores go through
    `roc_auc_score` set by set, with its checks.
    """
    labels = np.unique(y)
    plain = y.dtype.kind in "biuU" or (y.dtype.kind == "f" and np.array_equal(labels, np.trunc(labels)))
    if len(labels) != 2 or not plain or score.dtype.kind != "f" or not np.isfinite(score).all():
        return [_auc(y[:m], score[:m]) for m in sizes]
    n = len(y)
    by_score = np.argsort(score)
    ranked = score[by_score]
    starts = np.flatnonzero(np.concatenate(([True], ranked[1:] != ranked[:-1])))  # of each tie group
    ends = np.append(starts[1:], n)
    # y and score run in worst order, so a sample's index is its position there; in score order,
    # the positions of the positives and of the negatives (n for the other class).
    positive = y[by_score] == labels[1]
    pos_at, neg_at = np.where(positive, by_score, n), np.where(positive, n, by_score)
    results = []
    for m in sizes:
        pos_upto = np.concatenate(([0], np.cumsum(pos_at < m)))
        neg_upto = np.concatenate(([0], np.cumsum(neg_at < m)))
        # Each group's positives, times twice the negatives below it plus those tied with it.
        right = (pos_upto[ends] - pos_upto[starts]) @ (neg_upto[starts] + neg_upto[ends])
        pairs = 2 * int(pos_upto[-1]) * int(neg_upto[-1])
        results.append(int(right) / pairs if pairs else float("nan"))
    return results
