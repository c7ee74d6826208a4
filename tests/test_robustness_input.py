"""Robustness.fit on input a careless or hostile caller may hand it: names that do not match the
columns, data of the wrong shape or kind, labels that are not one per row, absurd round counts.
Each is refused with a clear error before the model is asked anything or a thread starts, and
leaves the object as it was; input that is merely unusual gives a sound result. The cases that
once wrote outside the noisy copies run in a process of their own, so that a crash fails the test
instead of ending the test run."""

import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression

from ombrix.diagnoser import jitterbench
from ombrix.diagnoser.jitterbench import Robustness

N = 6


class Watched(RegressorMixin, BaseEstimator):
    """A regressor that predicts the row sums and counts what it is asked."""

    def __init__(self):
        self.calls = 0

    def predict(self, x):
        self.calls += 1
        return np.asarray(x, dtype=float).sum(axis=1)


@pytest.fixture
def data():
    x = np.random.RandomState(3).rand(N, 3)
    return x, x.sum(axis=1)


@pytest.fixture
def no_pool(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("no thread may start")

    monkeypatch.setattr(jitterbench, "Parallel", refuse)


def state(r):
    return {k: v for k, v in vars(r).items() if k not in ("estimator",)}


def run_apart(code):
    """Runs `code` in a fresh interpreter; returns its output. A crash fails the test."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"the interpreter ended with {done.returncode}:\n{done.stderr[-3000:]}"
    return done.stdout


CASES = [
    # name, settings, test_x of (x, y), test_y of (x, y), error, message
    ("more names than columns", {"feature_names": ["a", "b", "c", "d"], "change_col": ["d"]}, None, None,
     ValueError, r"feature_names holds 4 names for the 3 columns of test_x"),
    ("fewer names than columns", {"feature_names": ["a", "b"]}, None, None,
     ValueError, r"feature_names holds 2 names for the 3 columns"),
    ("names as a grid", {"feature_names": np.array([["a", "b"], ["c", "d"], ["e", "f"]])}, None, None,
     ValueError, r"flat sequence of names.*shape is \(3, 2\)"),
    ("names as one text", {"feature_names": "abc"}, None, None, ValueError, r"flat sequence of names"),
    ("a name that broadcasts", {"feature_names": ["a", "b", "c"], "change_col": [np.array([["a"], ["b"]])]}, None, None,
     IndexError, r"is not one of feature_names"),
    ("an unknown name", {"change_col": ["x3"]}, None, None, IndexError, r"'x3' is not one of feature_names"),
    ("change_col not a list", {"change_col": 5}, None, None, TypeError, r"change_col must be a list of feature names"),
    ("one-dimensional data", {}, lambda x, y: x[:, 0], None, TypeError, r"two-dimensional numpy array.*\(6,\)"),
    ("three-dimensional data", {}, lambda x, y: x[:, :, None], None, TypeError, r"two-dimensional numpy array"),
    ("a data frame", {}, lambda x, y: pd.DataFrame(x), None, TypeError, r"not DataFrame"),
    ("a list of rows", {}, lambda x, y: x.tolist(), None, TypeError, r"not list"),
    ("text", {}, lambda x, y: x.astype(str), None, TypeError, r"must hold numbers; its dtype is <U"),
    ("dates", {}, lambda x, y: np.zeros((N, 3), "datetime64[D]"), None, TypeError, r"must hold numbers"),
    ("no rows", {}, lambda x, y: x[:0], lambda x, y: y[:0], ValueError, r"test_x holds no rows"),
    ("labels short of the rows", {}, None, lambda x, y: y[:5], ValueError,
     r"test_y holds 5 labels for the 6 rows of test_x: one label per row is needed\."),
    ("labels beyond the rows", {}, None, lambda x, y: np.append(y, 0.0), ValueError,
     r"test_y holds 7 labels for the 6 rows of test_x: one label per row is needed\."),
    ("one label", {}, None, lambda x, y: 1.0, ValueError, r"test_y is a single value for the 6 rows"),
    ("round_size 0", {"round_size": 0}, None, None, ValueError, r"round_size must be at least 1, got 0"),
    ("round_size below any count", {"round_size": -10 ** 30}, None, None, ValueError, r"at least 1"),
    ("round_size a fraction", {"round_size": 2.5}, None, None, TypeError, r"round_size must be a whole number.*2.5"),
    ("round_size a text", {"round_size": "3"}, None, None, TypeError, r"round_size must be a whole number"),
    ("round_size none", {"round_size": None}, None, None, TypeError, r"round_size must be a whole number"),
    ("round_size past any count", {"round_size": 10 ** 30}, None, None, ValueError,
     r"round_size 10{30} asks for .* more values than an array can hold"),
    ("round_size whose copies wrap round", {"round_size": 2 ** 62}, None, None, ValueError,
     r"more values than an array can hold"),
]


@pytest.mark.parametrize("settings, x_of, y_of, error, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_is_refused_before_the_model_is_asked(data, no_pool, settings, x_of, y_of, error, message):
    x, y = data
    model = Watched()
    r = Robustness(model, **settings)
    before = state(r)
    with pytest.raises(error, match=message):
        r.fit(x_of(x, y) if x_of else x, y_of(x, y) if y_of else y)
    assert model.calls == 0
    assert state(r).keys() == before.keys()  # no default stored, no score or base set
    assert r.feature_names is before["feature_names"] and r.change_col is before["change_col"]


@pytest.mark.parametrize("count, change_col", [(4, "n3"), (3_000_000, "n2999999")],
                         ids=["4 names for 3 columns", "3,000,000 names"])
def test_names_beyond_the_columns_never_reach_the_noise_loop(count, change_col):
    out = run_apart(f"""
        import numpy as np
        from sklearn.linear_model import LinearRegression
        from ombrix.diagnoser.jitterbench import Robustness
        x = np.random.RandomState(0).rand(6, 3)
        names = [f"n{{i}}" for i in range({count})]
        r = Robustness(LinearRegression().fit(x, x.sum(1)), feature_names=names, change_col=[{change_col!r}],
                       round_size=2)
        try:
            r.fit(x, x.sum(1))
        except ValueError as e:
            print("refused:", e)
    """)
    assert f"refused: feature_names holds {count} names for the 3 columns of test_x" in out


def test_a_huge_round_count_is_refused_or_fails_to_allocate_cleanly():
    out = run_apart("""
        import numpy as np
        from sklearn.linear_model import LinearRegression
        from ombrix.diagnoser.jitterbench import Robustness
        x = np.random.RandomState(0).rand(6, 3)
        for rounds in (2 ** 61, 2 ** 40):
            try:
                Robustness(LinearRegression().fit(x, x.sum(1)), round_size=rounds).fit(x, x.sum(1))
            except (ValueError, MemoryError) as e:
                print(type(e).__name__)
    """)
    assert out.split() == ["ValueError", "MemoryError"]


@pytest.mark.parametrize(
    "test_x_of, test_y_of, error, message",
    [(lambda x: {"a": x, "b": x[:, :2]}, lambda y: {"a": y, "b": y}, ValueError,
      r"feature_names holds 3 names for the 2 columns of test_x\['b'\]"),
     (lambda x: {"a": x, "b": x}, lambda y: {"a": y, "b": y[:4]}, ValueError,
      r"test_y\['b'\] holds 4 labels for the 6 rows of test_x\['b'\]"),
     (lambda x: {"a": x, "b": x}, lambda y: {"a": y, "b": np.tile(y, 2)}, ValueError,
      r"test_y\['b'\] holds 12 labels for the 6 rows of test_x\['b'\]: one label per row"),
     (lambda x: {"a": x}, lambda y: {"a": y, "b": y}, KeyError, r"test_x holds no test features for the model 'b'"),
     (lambda x: {"a": x, "b": x}, lambda y: {"a": y}, KeyError, r"test_y holds no labels for the model 'b'"),
     (lambda x: {"a": x, "b": x}, lambda y: y, IndexError, r"test_y must be a dictionary of each model's labels"),
     (lambda x: {"a": x, "b": x.astype(str)}, lambda y: {"a": y, "b": y}, TypeError, r"test_x\['b'\] must hold numbers")],
    ids=["too few columns", "labels short", "labels beyond", "no test features", "no labels", "labels not by model", "text"],
)
def test_a_dictionary_of_models_is_checked_whole_before_the_first_model(data, no_pool, test_x_of, test_y_of, error,
                                                                       message):
    x, y = data
    models = {"a": Watched(), "b": Watched()}
    r = Robustness(models)
    with pytest.raises(error, match=message):
        r.fit(test_x_of(x), test_y_of(y))
    assert [m.calls for m in models.values()] == [0, 0]
    assert r.feature_names is None and r.change_col == [] and not hasattr(r, "res_dict")


def test_names_of_a_dictionary_come_from_the_first_models_data(data, no_pool):
    x, y = data
    r = Robustness({"a": Watched(), "b": Watched()})
    with pytest.raises(ValueError, match=r"feature_names holds 3 names for the 4 columns of test_x\['b'\]"):
        r.fit({"a": x, "b": np.column_stack([x, x[:, 0]])}, {"a": y, "b": y})


class NanTolerant(Watched):
    def predict(self, x):
        self.calls += 1
        return np.nan_to_num(np.asarray(x, dtype=float)).sum(axis=1)


def recorded_copies(monkeypatch):
    seen = []
    real = jitterbench.ResilienceSingle

    class Keeping(real):
        def fit_for_robust(self, x, y):
            seen.append(np.array(x, copy=True))
            return super().fit_for_robust(x, y)

    monkeypatch.setattr(jitterbench, "ResilienceSingle", Keeping)
    return seen


@pytest.mark.parametrize(
    "layout",
    [lambda x: x[:1], lambda x: np.where(np.arange(3) == 1, np.nan, x),
     lambda x: np.ndarray(x.shape, np.float64, np.concatenate([[0], x.ravel().view(np.uint8)]).astype(np.uint8).data, 1),
     lambda x: x.astype(">f8")],
    ids=["one row", "NaN column", "unaligned", "big-endian"],
)
def test_unusual_data_give_the_copies_numpy_gives(monkeypatch, data, layout):
    x, _ = data
    x = layout(x)
    seen = recorded_copies(monkeypatch)
    r = Robustness(NanTolerant(), round_size=2, std_step=0.5, change_col=["x1", "x2"])
    r.fit(x, np.ones(len(x)))
    assert len(r.res) == 10 and np.isfinite(r.res["mse"]).all()
    for copy in seen:
        assert copy.shape == x.shape and copy.dtype == x.dtype
        assert np.array_equal(copy[:, 0], x[:, 0], equal_nan=True)
    # Level 4, round 1, as numpy's own generator seeded with the round draws it.
    expected = x.astype(float)
    expected[:, [1, 2]] += np.random.RandomState(1).normal(0, 2.0, (len(x), 2))
    level_4 = [c for c in seen if not np.array_equal(c, x, equal_nan=True)]
    assert any(np.array_equal(c, expected, equal_nan=True) for c in level_4)


def test_a_refused_fit_keeps_the_results_of_the_last_one(data):
    x, y = data
    r = Robustness(LinearRegression().fit(x, y), round_size=2)
    r.fit(x, y)
    kept = (r.res, r.base, r.std_resi_dict, r.feature_names)
    with pytest.raises(ValueError, match="3 names for the 2 columns"):
        r.fit(x[:, :2], y)
    assert all(now is then for now, then in zip((r.res, r.base, r.std_resi_dict, r.feature_names), kept))


@pytest.mark.parametrize("labels_of", [list, lambda y: y[:, None], lambda y: y.astype(np.float32), pd.Series],
                         ids=["list", "column", "float32", "series"])
def test_labels_of_any_form_score_as_a_flat_float_vector(data, labels_of):
    x, y = data
    model = LinearRegression().fit(x, y + np.random.RandomState(0).rand(N))
    flat = Robustness(model, round_size=3, std_step=0.2)
    flat.fit(x, y)
    other = Robustness(model, round_size=3, std_step=0.2)
    other.fit(x, labels_of(y))
    np.testing.assert_allclose(other.res["mse"], flat.res["mse"], rtol=1e-6)
    assert other.base == pytest.approx(flat.base, rel=1e-6)
