"""The worst-sample evaluator that Robustness hands every noisy copy to."""

import threading

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from ombrix.diagnoser.resilience import ResilienceSingle


class Column0(RegressorMixin, BaseEstimator):
    """Predicts column 0."""

    def predict(self, x):
        return np.asarray(x)[:, 0]


class Proba(ClassifierMixin, BaseEstimator):
    """Gives column 0 as the probability of class "yes"."""

    classes_ = np.array(["no", "yes"])

    def predict_proba(self, x):
        p = np.asarray(x)[:, 0]
        return np.column_stack([1 - p, p])


@pytest.mark.parametrize(
    "errors, n_worst",
    [(np.arange(10.0), range(1, 11)), (np.arange(25.0), [3, 5, 8, 10, 13, 15, 18, 20, 23, 25]),
     (np.full(3, 2.0), [1, 1, 1, 2, 2, 2, 3, 3, 3, 3])],
    ids=["ten", "twenty-five", "three equal"],
)
def test_regressor_worst_sets_by_squared_error(errors, n_worst):
    rng = np.random.RandomState(0)
    y = rng.rand(len(errors))
    shuffled = rng.permutation(errors)
    resi = ResilienceSingle(estimator=Column0(), feature_names=np.array(["a"]))
    got = resi.fit_for_robust((y + shuffled)[:, None], y)
    worst = np.sort(errors ** 2)[::-1]
    assert len(got) == 10 and all(type(v) is float for v in got)
    np.testing.assert_allclose(got, [worst[:m].mean() for m in n_worst])
    assert got[-1] == pytest.approx(mean_squared_error(y, y + shuffled))
    np.testing.assert_allclose(resi.p, [worst[m - 1] for m in n_worst])


def test_classifier_worst_sets_by_log_loss_scored_by_auc():
    y = np.array(["yes", "no", "yes", "no", "yes", "no", "yes", "no", "yes", "no"])
    p = np.array([0.9, 0.1, 0.2, 0.3, 0.8, 0.95, 0.6, 0.4, 0.05, 0.15])
    resi = ResilienceSingle(estimator=Proba(), feature_names=None)
    got = resi.fit_for_robust(p[:, None], y)
    loss = np.where(y == "yes", 1 - p, p)
    order = np.argsort(-loss, kind="stable")
    assert np.isnan(got[0])  # the single worst sample holds one class only
    for r in range(1, 10):
        subset = order[: r + 1]
        if len(set(y[subset])) == 2:
            assert got[r] == pytest.approx(roc_auc_score(y[subset], p[subset]), abs=1e-12)
    assert got[-1] == pytest.approx(roc_auc_score(y, p), abs=1e-12)
    np.testing.assert_array_equal(resi.p, loss[order])


class Scores(ClassifierMixin, BaseEstimator):
    """Gives column 0 as the probability of the last of the labels it was built with."""

    def __init__(self, classes):
        self.classes_ = np.asarray(classes)

    def predict_proba(self, x):
        p = np.asarray(x)[:, 0]
        return np.column_stack([1 - p, p])


def worst_set_aucs(y, p, positive):
    """Each worst set's ROC AUC as scikit-learn gives it, set by set."""
    loss = np.where(y == positive, 1 - p, p)
    order = np.argsort(-loss, kind="stable")
    n = len(y)
    sets = [order[: (r * n + 9) // 10] for r in range(1, 11)]
    return [roc_auc_score(y[s], p[s]) if len(np.unique(y[s])) == 2 else np.nan for s in sets]


_rng = np.random.RandomState(5)


@pytest.mark.parametrize(
    "y, p",
    [(_rng.randint(0, 2, 400), _rng.rand(400)),
     (_rng.randint(0, 2, 400) == 1, np.round(_rng.rand(400), 1)),  # many ties, boolean labels
     (np.array(["no", "yes"])[_rng.randint(0, 2, 97)], np.round(_rng.rand(97), 2)),
     (np.where(_rng.rand(60) < 0.9, 2.0, 5.0), _rng.rand(60)),  # a rare class: one-class worst sets
     (np.array(["a", "b", "a", "b", "a"], dtype=object), np.array([0.5, 0.5, 0.2, 0.5, 0.9])),
     (np.array([1, 1, 1, 1]), np.array([0.2, 0.7, 0.7, 0.1])),  # one class: every set NaN
     (np.array([0, 1]), np.array([0.3, 0.3])),
     (np.array([0, 1, 1, 0, 1]), np.full(5, 0.5))],
    ids=["continuous", "ties", "text labels", "rare class", "object labels", "one class", "two samples",
         "all tied"],
)
def test_classifier_worst_set_aucs_match_scikit_learn(y, p):
    labels = np.unique(y)
    got = ResilienceSingle(estimator=Scores(labels)).fit_for_robust(p[:, None], y)
    np.testing.assert_allclose(got, worst_set_aucs(y, p, labels[-1]), rtol=0, atol=1e-12)


@pytest.mark.parametrize(
    "estimator, x, y, error",
    [(BaseEstimator(), np.zeros((3, 1)), np.zeros(3), TypeError), (Column0(), np.zeros((0, 1)), np.zeros(0), ValueError),
     (Scores([0, 1]), np.array([[0.2], [np.nan], [0.6], [0.1]]), np.array([0, 1, 0, 1]), ValueError),
     (Scores([0.5, 1.5]), np.array([[0.2], [0.4], [0.6], [0.1]]), np.array([0.5, 1.5, 0.5, 1.5]), ValueError)],
    ids=["neither kind", "no samples", "nan probability", "continuous labels"],
)
def test_unusable_input_is_refused(estimator, x, y, error):
    with pytest.raises(error):
        ResilienceSingle(estimator=estimator).fit_for_robust(x, y)


def test_evaluators_on_many_threads_agree_with_one_by_one():
    rng = np.random.RandomState(1)
    x = rng.rand(2000, 4)
    y = x.sum(axis=1) + rng.rand(2000)
    model = LinearRegression().fit(x, y)
    copies = [x + rng.normal(0, 0.1 * k, x.shape) for k in range(12)]
    serial = [ResilienceSingle(estimator=model).fit_for_robust(c, y) for c in copies]
    found = [None] * len(copies)
    start = threading.Barrier(len(copies))

    def run(k):
        start.wait()
        found[k] = ResilienceSingle(estimator=model).fit_for_robust(copies[k], y)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(copies))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert found == serial
