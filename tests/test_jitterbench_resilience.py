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
            assert got[r] == roc_auc_score(y[subset], p[subset])
    assert got[-1] == roc_auc_score(y, p)
    np.testing.assert_array_equal(resi.p, loss[order])


@pytest.mark.parametrize(
    "estimator, x, y, error",
    [(BaseEstimator(), np.zeros((3, 1)), np.zeros(3), TypeError), (Column0(), np.zeros((0, 1)), np.zeros(0), ValueError)],
    ids=["neither kind", "no samples"],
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
