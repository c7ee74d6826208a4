"""Robustness.fit and diagnose: noise levels, seeded rounds, the thread pool and the result tables."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from ombrix.diagnoser import jitterbench
from ombrix.diagnoser.jitterbench import Robustness

N = 40


class Recording(LinearRegression):
    """A linear regression that keeps what it last predicted: after a fit, the stacked copies."""

    def predict(self, X):
        self.batch_ = np.array(X, copy=True)
        return super().predict(X)


@pytest.fixture
def data():
    rng = np.random.RandomState(7)
    x = rng.rand(N, 3)
    y = x @ np.array([1.0, -2.0, 0.5]) + 0.1 * rng.rand(N)
    return x, y


@pytest.fixture
def model(data):
    return Recording().fit(*data)


def expected_copy(x, pos, std_step, level, round_):
    """A noisy copy as numpy's global generator seeded with the round number gives it."""
    new = x.copy()
    new[:, pos] = x[:, pos] + np.random.RandomState(round_).normal(0, std_step * level, (len(x), len(pos)))
    return new


def copies(model, n_rounds, n=N):
    return model.batch_.reshape(5, n_rounds, n, -1)


def test_defaults_fill_keys_shapes_and_names(data, model):
    r = Robustness(model)
    r.fit(*data)
    keys = [0.0, 0.01, 0.02, 0.03, 0.04]
    assert list(r.std_resi_dict) == keys and list(r.std_resi_p) == keys
    assert all(type(k) is float for k in r.std_resi_dict)
    assert list(r.feature_names) == ["x0", "x1", "x2"] and isinstance(r.feature_names, np.ndarray)
    assert list(r.change_col) == ["x0", "x1", "x2"]
    assert list(r.res.columns) == ["mse", "std"] and r.res.dtypes.tolist() == [np.float64, np.float64]
    assert r.res["std"].tolist() == [k for k in keys for _ in range(10)]
    assert r.res_index == [round(0.1 * m, 2) for m in range(1, 11)] * 10
    assert all(len(v) == 100 for v in r.std_resi_dict.values())
    assert r.score is mean_squared_error and r.base == mean_squared_error(data[1], model.predict(data[0]))
    assert not hasattr(r, "res_dict")
    out = r.diagnose()
    assert list(out) == ["std", "mse"]
    assert np.array_equal(out["std"], r.res["std"].to_numpy()) and np.array_equal(out["mse"], r.res["mse"].to_numpy())


def test_copies_are_seeded_per_round_and_scored_in_one_batch(data, model):
    x, y = data
    state = np.random.get_state()
    r = Robustness(model, round_size=3, std_step=0.2, change_col=["x2", "x0"])
    r.fit(x, y)
    assert all(np.array_equal(a, b) for a, b in zip(state, np.random.get_state()))  # the caller's generator untouched
    stacked = copies(model, 3)
    for level in range(5):
        for j in range(3):
            assert np.array_equal(stacked[level, j], expected_copy(x, [2, 0], 0.2, level, j))
            assert r.res["mse"][level * 3 + j] == mean_squared_error(y, model.predict(stacked[level, j]))
    assert np.array_equal(stacked[0, 0], x) and (r.res["mse"][:3] == r.base).all()
    # Round j adds i times one standard-normal draw: level 2's noise is twice level 1's.
    np.testing.assert_allclose(stacked[2] - x, 2 * (stacked[1] - x), rtol=1e-12, atol=1e-15)
    assert np.array_equal(stacked[:, :, :, 1], np.broadcast_to(x[:, 1], (5, 3, N)))


@pytest.mark.parametrize("rows, names", [(20011, ["x0"]), (1001, ["x0", "x1", "x2"]), (7, ["x1"]), (1, ["x2", "x0"])])
def test_noise_is_numpys_legacy_draw_and_scored_as_scikit_learn_does(rows, names):
    x = np.random.RandomState(11).rand(rows, 3)
    model = Recording().fit(np.random.rand(50, 3), np.random.rand(50))
    r = Robustness(model, round_size=3, std_step=0.3, change_col=names)
    r.fit(x, x.sum(axis=1))
    pos = [int(name[1]) for name in names]
    stacked = model.batch_.reshape(5, 3, rows, 3)
    # The batch's own predictions: a single row may be predicted through another product routine,
    # which can round differently in the last bit.
    predicted = LinearRegression.predict(model, model.batch_).reshape(5, 3, rows)
    for level, j in [(1, 0), (3, 2), (4, 1)]:
        assert np.array_equal(stacked[level, j], expected_copy(x, pos, 0.3, level, j))
        assert r.res["mse"][level * 3 + j] == mean_squared_error(x.sum(axis=1), predicted[level, j])


class Blowing(LinearRegression):
    """A linear regression that predicts `value` past the first N rows: in fit's batch, on every
    copy but the first."""

    value = np.inf

    def predict(self, X):
        pred = super().predict(X)
        pred[N:] = self.value
        return pred


@pytest.mark.parametrize("value", [1e200, np.inf, np.nan])
def test_copies_whose_error_is_not_finite_are_left_to_the_scorer(data, value):
    x, y = data
    model = Blowing().fit(x, y)
    model.value = value
    r = Robustness(model, round_size=2)
    if np.isfinite(value):  # the squared error overflows: scikit-learn's inf
        r.fit(x, y)
        assert r.res["mse"][0] == r.base and np.isinf(r.res["mse"][1:]).all()
    else:
        with pytest.raises(ValueError, match="infinity|NaN"):
            r.fit(x, y)


class ReversedPool:
    """A stand-in for joblib's Parallel that runs the tasks last level first, one at a time."""

    def __init__(self, n_jobs=None, backend=None):
        assert (n_jobs, backend) == (-1, "threading")

    def __call__(self, tasks):
        tasks = list(tasks)
        done = {k: fn(*args, **kw) for k, (fn, args, kw) in reversed(list(enumerate(tasks)))}
        return [done[k] for k in range(len(tasks))]


def test_results_do_not_depend_on_the_schedule(monkeypatch, data, model):
    first = Robustness(model, round_size=4, std_step=0.1)
    first.fit(*data)
    batch = model.batch_
    again = Robustness(model, round_size=4, std_step=0.1)
    again.fit(*data)
    assert np.array_equal(batch, model.batch_)
    monkeypatch.setattr(jitterbench, "Parallel", ReversedPool)
    serial = Robustness(model, round_size=4, std_step=0.1)
    serial.fit(*data)
    assert np.array_equal(batch, model.batch_)
    for other in (again, serial):
        assert other.res.equals(first.res) and other.std_resi_dict == first.std_resi_dict


@pytest.mark.parametrize("position, value", [(0, 5), (1, 3), (4, np.zeros((N, 3)))], ids=["level", "rounds", "data"])
def test_the_task_writes_only_where_fit_set_rows_aside(monkeypatch, data, model, position, value):
    class Altered(ReversedPool):
        def __call__(self, tasks):
            fn, args, kw = next(iter(tasks))
            args = list(args)
            args[position] = value
            return [fn(*args, **kw)]

    monkeypatch.setattr(jitterbench, "Parallel", Altered)
    with pytest.raises(ValueError, match="only the noise levels that fit set up"):
        Robustness(model, round_size=2).fit(*data)


@pytest.mark.parametrize(
    "std_step, keys, column",
    [(0.005, [0.0, 0.01, 0.02], [0.0, 0.0, 0.01, 0.02, 0.02]),
     (0.004, [0.0, 0.01, 0.02], [0.0, 0.0, 0.01, 0.01, 0.02]),
     (0.001, [0.0], [0.0] * 5), (0.05, [0.0, 0.05, 0.1, 0.15, 0.2], [0.0, 0.05, 0.1, 0.15, 0.2])],
)
def test_rounded_level_keys_and_collisions(data, model, std_step, keys, column):
    r = Robustness(model, round_size=2, std_step=std_step)
    r.fit(*data)
    assert list(r.std_resi_dict) == keys
    assert r.res["std"].tolist() == [k for k in column for _ in range(2)]
    # A shared key holds the later level's results.
    worst = [r.res["mse"][2 * level + 1] for level in range(5)]
    last_level = max(level for level, k in enumerate(column) if k == keys[-1])
    assert r.std_resi_dict[keys[-1]][-1] == pytest.approx(worst[last_level])


@pytest.mark.parametrize(
    "alpha_step, labels",
    [(0.1, [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]),
     (0.125, [0.12, 0.25, 0.38, 0.5, 0.62, 0.75, 0.88, 1.0, 1.12, 1.25]),
     (0.001, [0.0] * 5 + [0.01] * 5)],
)
def test_alpha_step_labels(data, model, alpha_step, labels):
    r = Robustness(model, round_size=1, alpha_step=alpha_step)
    r.fit(*data)
    assert r.res_index == labels and len(r.res) == 5


def test_one_named_column_is_perturbed_and_names_from_a_list(data, model):
    x, y = data
    r = Robustness(model, feature_names=["a", "b", "c"], round_size=2, change_col=["b"])
    assert isinstance(r.feature_names, np.ndarray)
    r.fit(x, y)
    stacked = copies(model, 2)
    untouched = np.delete(stacked, 1, axis=3)
    assert np.array_equal(untouched, np.broadcast_to(np.delete(x, 1, axis=1), untouched.shape))
    assert np.array_equal(stacked[3, 1], expected_copy(x, [1], 0.01, 3, 1))


def test_a_classifier_is_scored_by_auc_of_the_last_class(data):
    x, y = data
    labels = np.where(y > np.median(y), "high", "low")
    clf = LogisticRegression().fit(x, labels)
    r = Robustness(clf, round_size=2, std_step=0.5)
    r.fit(x, labels)
    assert r.score is roc_auc_score
    assert r.base == roc_auc_score(labels, clf.predict_proba(x)[:, -1])
    assert (r.res["mse"][:2] == r.base).all()
    noisy = expected_copy(x, [0, 1, 2], 0.5, 4, 1)
    assert r.res["mse"][9] == roc_auc_score(labels, clf.predict_proba(noisy)[:, -1])


def test_a_dictionary_of_models_each_on_its_own_data(data, model):
    x, y = data
    clf = LogisticRegression().fit(x, y > y.mean())
    half = Recording().fit(x[:20], y[:20])
    models = {"lin": model, "clf": clf, "half": half}
    r = Robustness(models, round_size=2)
    r.fit({"lin": x, "clf": x, "half": x[:20]}, {"lin": y, "clf": y > y.mean(), "half": y[:20]})
    assert list(r.res_dict) == ["lin", "clf", "half"] and not hasattr(r, "res")
    assert list(r.std_resi_dict) == list(r.std_resi_p) == ["lin", "clf", "half"]
    assert all(list(v) == [0.0, 0.01, 0.02, 0.03, 0.04] for v in r.std_resi_dict.values())
    assert [len(t) for t in r.res_dict.values()] == [10, 10, 10]
    assert r.res_dict["clf"]["mse"][0] == roc_auc_score(y > y.mean(), clf.predict_proba(x)[:, -1])
    assert np.array_equal(copies(half, 2, 20)[2, 1], expected_copy(x[:20], [0, 1, 2], 0.01, 2, 1))
    assert r.base == mean_squared_error(y[:20], half.predict(x[:20])) and r.score is mean_squared_error
    shared = Robustness({"lin": model}, round_size=2)
    shared.fit(x, y)
    assert shared.res_dict["lin"].equals(r.res_dict["lin"])
    with pytest.raises(AttributeError):
        shared.diagnose()


def test_an_empty_dictionary_sets_only_an_empty_table_dictionary(data):
    r = Robustness({})
    r.fit(*data)
    assert r.res_dict == {} and r.feature_names is None and r.change_col == []
    assert not any(hasattr(r, a) for a in ("res", "std_resi_dict", "res_index", "score", "base"))


def test_instances_get_their_own_default_columns():
    a, b = Robustness(None), Robustness(None)
    a.change_col.append("x0")
    assert b.change_col == [] and a.change_col == ["x0"]


class Neither(BaseEstimator):
    def predict(self, x):
        return np.zeros(len(x))


def refuse_pool(*args, **kwargs):
    raise AssertionError("no thread may start")


@pytest.mark.parametrize(
    "make, error, message",
    [(lambda x, y: LogisticRegression().fit(x, np.digitize(y, np.quantile(y, [0.33, 0.66]))), ValueError,
      "needs two classes; this classifier predicts 3 classes"),
     (lambda x, y: Neither(), TypeError, "regressor or a classifier")],
    ids=["multi-class", "neither kind"],
)
def test_models_that_cannot_be_scored_fail_before_any_thread(monkeypatch, data, make, error, message):
    x, y = data
    model = make(x, y)
    monkeypatch.setattr(jitterbench, "Parallel", refuse_pool)
    target = np.digitize(y, np.quantile(y, [0.33, 0.66])) if error is ValueError else y
    with pytest.raises(error, match=message):
        Robustness(model).fit(x, target)


@pytest.mark.parametrize(
    "settings, x_of, error, message",
    [({"change_col": ["x9"]}, np.asarray, IndexError, "'x9' is not one of feature_names"),
     ({"round_size": 0}, np.asarray, ValueError, "round_size must be at least 1"),
     ({}, lambda x: __import__("pandas").DataFrame(x), TypeError, "two-dimensional numpy array")],
)
def test_bad_settings_and_data_fail_before_any_thread(monkeypatch, data, model, settings, x_of, error, message):
    x, y = data
    monkeypatch.setattr(jitterbench, "Parallel", refuse_pool)
    r = Robustness(model, **settings)
    with pytest.raises(error, match=message):
        r.fit(x_of(x), y)


def test_a_failing_task_leaves_empty_level_dictionaries_and_the_earlier_table(data, model):
    r = Robustness(model, round_size=1)
    r.fit(*data)
    earlier = r.res
    r.std_step = -0.1
    with pytest.raises(ValueError):
        r.fit(*data)
    assert r.std_resi_dict == {} and r.std_resi_p == {} and r.res is earlier


@pytest.mark.parametrize(
    "layout", [np.asfortranarray, lambda x: np.repeat(x, 2, axis=1)[:, ::2]], ids=["column-major", "strided view"])
def test_copies_of_any_layout_are_the_same(data, model, layout):
    x, y = data
    x = layout(x)
    r = Robustness(model, round_size=2, std_step=2.0, change_col=["x2", "x0"])
    r.fit(x, y)
    assert model.batch_.dtype == np.float64
    assert np.array_equal(copies(model, 2)[4, 1], expected_copy(x, [2, 0], 2.0, 4, 1))


@pytest.mark.parametrize("dtype", [np.int64, np.int32, np.uint8, bool, np.float32])
def test_columns_of_any_number_type_take_the_noise_whole(data, dtype):
    # Noise added to integers or bools in their own type is truncated away or made whole steps.
    x, y = data
    x = (x * 10 if dtype is not bool else x > 0.5).astype(dtype)
    same = x.astype(np.float64)
    model = Recording().fit(same, y)
    r = Robustness(model, round_size=3, std_step=0.2)
    r.fit(x, y)
    typed = model.batch_
    reference = Robustness(model, round_size=3, std_step=0.2)
    reference.fit(same, y)
    assert typed.dtype == np.float64 and np.array_equal(typed, model.batch_)
    assert np.array_equal(copies(model, 3)[4, 2], expected_copy(same, [0, 1, 2], 0.2, 4, 2))
    assert r.base == reference.base and r.res.equals(reference.res)
    assert r.std_resi_dict == reference.std_resi_dict


def test_a_scorer_bound_in_the_module_scores_every_copy(monkeypatch, data, model):
    # The native sum stands in for scikit-learn's own function only, never for a replacement.
    asked = []

    def scorer(y_true, y_pred):
        asked.append(len(y_pred))
        return 7.0

    monkeypatch.setattr(jitterbench, "mean_squared_error", scorer)
    r = Robustness(model, round_size=2)
    r.fit(*data)
    assert r.score is scorer and r.base == 7.0
    assert (r.res["mse"] == 7.0).all() and asked == [N] * 11
