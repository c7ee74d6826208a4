"""The default search spaces of the tuner, their power-of-ten wrappers, and what importing does."""

import subprocess
import sys

import numpy as np
import pytest

from ombrix.automl import tune

INTEGER = ["Type", "Mapping"]
CONTINUOUS = ["Type", "Range", "Wrapper"]
SPACES = [
    ("XGBOOST_DEFAULT_CONFIG", {"max_depth": INTEGER, "n_estimators": INTEGER, "eta": CONTINUOUS}),
    ("CATBOOST_DEFAULT_CONFIG", {"max_depth": INTEGER, "iterations": INTEGER, "learning_rate": CONTINUOUS}),
    ("LIGHTGBM_DEFAULT_CONFIG", {"max_depth": INTEGER, "n_estimators": INTEGER, "learning_rate": CONTINUOUS}),
    ("RANDOMFOREST_DEFAULT_CONFIG", {"max_depth": INTEGER, "n_estimators": INTEGER, "eta": CONTINUOUS}),
    ("LASSO_DEFAULT_CONFIG", {"alpha": CONTINUOUS}),
    ("LOGISTIC_DEFAULT_CONFIG", {"C": CONTINUOUS}),
    ("RELUDNN_DEFAULT_CONFIG", {"l1_reg": CONTINUOUS}),
    ("EBM_DEFAULT_CONFIG", {"interactions": INTEGER}),
    ("GAMINET_DEFAULT_CONFIG", {"interact_num": INTEGER}),
]
RANGES = {"eta": [-2, 0], "learning_rate": [-2, 0], "alpha": [-5, 0], "C": [-2, 2], "l1_reg": [-6, -3]}


def entries():
    for name, _ in SPACES:
        yield from getattr(tune, name).items()


@pytest.mark.parametrize("name, layout", SPACES)
def test_space_layout(name, layout):
    space = getattr(tune, name)
    assert list(space) == list(layout)
    for key, keys in layout.items():
        assert list(space[key]) == keys
        assert space[key]["Type"] == ("integer" if keys == INTEGER else "continuous")
        if keys == CONTINUOUS:
            assert space[key]["Range"] == RANGES[key]
            assert all(type(bound) is int for bound in space[key]["Range"])


@pytest.mark.parametrize("key, size, first, last", [
    ("n_estimators", 1901, 100.0, 2000.0),
    ("interactions", 100, 1.0, 100.0),
])
def test_value_sets_are_whole_floats_one_apart(key, size, first, last):
    values = dict(entries())[key]["Mapping"]
    assert isinstance(values, np.ndarray) and values.dtype == np.float64
    assert (len(values), values[0], values[-1]) == (size, first, last)
    assert np.all(np.diff(values) == 1.0)


def test_depth_set_and_table_identity():
    assert tune.XGBOOST_DEFAULT_CONFIG["max_depth"]["Mapping"] == [1, 2]
    assert "learning_rate" not in tune.RANDOMFOREST_DEFAULT_CONFIG
    from ombrix.automl import tune as again

    assert again.EBM_DEFAULT_CONFIG is tune.EBM_DEFAULT_CONFIG


def wrappers():
    return [spec["Wrapper"] for _, spec in entries() if "Wrapper" in spec]


def test_every_continuous_entry_has_its_own_wrapper():
    assert len({id(w) for w in wrappers()}) == 7


@pytest.mark.parametrize("x, expected, kind", [
    (-2, 0.01, float), (0, 1, int), (2, 100, int), (-5, 0.00001, float), (-6, 0.000001, float),
    (0.5, 10 ** 0.5, float), (np.float64(-1.0), 0.1, np.float64),
])
def test_wrapper_is_a_python_power_of_ten(x, expected, kind):
    for wrapper in wrappers():
        value = wrapper(x)
        assert value == expected and type(value) is kind
    assert wrappers()[0](x=x) == expected


@pytest.mark.parametrize("args", [(), (1, 2), ("2",)])
def test_wrapper_rejects_other_arguments(args):
    with pytest.raises(TypeError):
        wrappers()[0](*args)


def test_import_silences_warnings_for_the_process():
    code = "import warnings, ombrix.automl.tune; warnings.warn('still shown')"
    done = subprocess.run([sys.executable, "-W", "default", "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "still shown" not in done.stderr
