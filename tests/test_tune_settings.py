"""Search settings that cannot run are refused with a message naming the setting, before any trial
runs or any MLflow run is opened; results asked for before a search say to run it first."""

import math

import mlflow
import numpy as np
import pytest
from sklearn.linear_model import Lasso

from ombrix.automl import tune

ALPHA = {"alpha": {"Type": "continuous", "Range": [-3, 0], "Wrapper": lambda x: 10 ** x}}


def entry(**spec):
    return {"alpha": spec}


@pytest.fixture(autouse=True)
def keep_tracking_uri():
    previous = mlflow.get_tracking_uri()
    yield
    mlflow.set_tracking_uri(previous)


@pytest.fixture
def no_trial(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("no trial may run")

    monkeypatch.setattr(tune, "cross_val_score", refuse)
    monkeypatch.setattr(mlflow, "start_run", refuse)


SEARCHES = {
    "Tuner TPE": lambda config, runs: tune.Tuner(config, Lasso(), runs),
    "Tuner random": lambda config, runs: tune.Tuner(config, Lasso(), runs, search_algorithm="Random_Search"),
    "CustomHPO random": lambda config, runs: tune.CustomHPO(config, Lasso(), runs, "Random_Search"),
}

SETTINGS = [
    # name, config, max_runs, error, message
    ("no trials", ALPHA, 0, ValueError, r"max_runs must be at least 1 trial, got 0"),
    ("negative trials", ALPHA, -3, ValueError, r"max_runs must be at least 1 trial, got -3"),
    ("a fraction of trials", ALPHA, 2.5, TypeError, r"max_runs must be a whole number of trials, not 2.5"),
    ("no trial count", ALPHA, None, TypeError, r"max_runs must be a whole number of trials, not None"),
    ("a range of one value", entry(Type="continuous", Range=[1]), 2, ValueError,
     r"The 'Range' of 'alpha' must be \[lower, upper\], two finite numbers, got \[1\]"),
    ("a range of three values", entry(Type="continuous", Range=[0, 1, 2]), 2, ValueError, r"'Range' of 'alpha'"),
    ("an infinite range", entry(Type="continuous", Range=[-math.inf, 0]), 2, ValueError, r"two finite numbers"),
    ("a range of texts", entry(Type="continuous", Range=["a", "b"]), 2, ValueError, r"'Range' of 'alpha'"),
    ("a reversed range", entry(Type="continuous", Range=[0, -3]), 2, ValueError, r"with lower <= upper, got \[0, -3\]"),
    ("a reversed integer range", entry(Type="integer", Range=[5, 1]), 2, ValueError,
     r"The 'Range' of 'alpha' must be \[lower, upper\] with lower <= upper, got \[5, 1\]"),
    ("a fractional integer range", entry(Type="integer", Range=[1, 2.5]), 2, ValueError, r"two finite whole numbers"),
    ("an integer entry with no values", entry(Type="integer"), 2, ValueError,
     r"The integer entry 'alpha' needs a 'Mapping' of allowed values or a 'Range'"),
    ("a categorical entry with a range", entry(Type="categorical", Range=[0, 1]), 2, ValueError,
     r"The categorical entry 'alpha' needs a 'Mapping' of allowed values\.$"),
    ("a continuous entry with no range", entry(Type="continuous", Mapping=[1]), 2, ValueError,
     r"The continuous entry 'alpha' needs a 'Range'"),
    ("a mapping that is one number", entry(Type="categorical", Mapping=5), 2, TypeError,
     r"The 'Mapping' of 'alpha' must be a sequence of allowed values, not int"),
    ("a wrapper that is no function", entry(Type="continuous", Range=[-3, 0], Wrapper=10), 2, TypeError,
     r"The 'Wrapper' of 'alpha' must be a function of the drawn value, not int"),
    ("an entry that is no dictionary", {"alpha": [-3, 0]}, 2, TypeError,
     r"The search entry of 'alpha' must be a dictionary"),
    ("a space that is no dictionary", [ALPHA], 2, TypeError,
     r"config must be a dictionary of parameter name to search entry, not list"),
    ("an unknown type", entry(Type="float", Range=[0, 1]), 2, ValueError, r"The 'Type' of 'alpha' must be one of"),
]


@pytest.mark.parametrize("search", list(SEARCHES.values()), ids=list(SEARCHES))
@pytest.mark.parametrize("config, max_runs, error, message", [s[1:] for s in SETTINGS], ids=[s[0] for s in SETTINGS])
def test_settings_that_cannot_run_are_refused_before_any_trial(no_trial, search, config, max_runs, error, message):
    searcher = search(config, max_runs)
    with pytest.raises(error, match=message):
        searcher.tune(np.zeros((10, 1)), np.zeros(10))
    for name in ("x", "y", "search_alg", "logs", "best_params_"):
        assert not hasattr(searcher, name)


@pytest.mark.parametrize("task, metric, message", [
    ("Regression", "mse", r"scoring_metric 'mse' is not a Regression metric; use one of 'MSE', 'MAE', 'RMSE', 'R2'"),
    ("Classification", "MSE", r"scoring_metric 'MSE' is not a Classification metric; use one of 'ACC', 'AUC'"),
    ("Regression", ["MSE"], r"scoring_metric \['MSE'\] is not a Regression metric"),
])
def test_an_unknown_metric_is_named_with_the_metrics_there_are(task, metric, message):
    with pytest.raises(KeyError, match=message):
        tune.Tuner(ALPHA, Lasso(), 3, task_type=task, scoring_metric=metric)


@pytest.mark.parametrize("ask, message", [
    (lambda t: t.get_best_model(), r"'best_params_': run tune\(x, y\) before get_best_model"),
    (lambda t: t.get_best_model(refit=True), r"'best_params_': run tune\(x, y\) before get_best_model"),
    (lambda t: t.refit_tuned({"alpha": 0.1}), r"'x': run tune\(x, y\) before refit_tuned"),
])
def test_results_before_a_search_say_to_run_tune(ask, message):
    with pytest.raises(AttributeError, match=message):
        ask(tune.Tuner(ALPHA, Lasso(), 3))


def test_a_refused_search_keeps_the_last_one(monkeypatch, recorder):
    recorder.watch(tune)
    monkeypatch.setattr(mlflow, "start_run", lambda **kw: __import__("contextlib").nullcontext())
    monkeypatch.setattr(mlflow, "log_metrics", lambda metrics: None)
    monkeypatch.setattr(mlflow, "set_tag", lambda key, value: None)
    x, y = np.random.RandomState(0).rand(20, 2), np.arange(20.0)
    tuner = tune.Tuner(ALPHA, Lasso(), 2, search_algorithm="Random_Search")
    tuner.tune(x, y)
    kept = (tuner.x, tuner.search_alg, tuner.logs, tuner.best_params_)
    tuner.max_runs = 0
    with pytest.raises(ValueError, match="max_runs must be at least 1"):
        tuner.tune(x[:10], y[:10])
    assert all(now is then for now, then in zip((tuner.x, tuner.search_alg, tuner.logs, tuner.best_params_), kept))
