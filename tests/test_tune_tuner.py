"""Tuner and CustomHPO: scorers and splitters, trials logged to a real MLflow store, summaries,
the trial table, refits, and a search algorithm that names no optimiser."""

import math
import sqlite3

import mlflow
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_classification, make_regression
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Lasso, LogisticRegression
from sklearn.metrics import get_scorer
from sklearn.model_selection import KFold, StratifiedKFold
from sklearn.utils.validation import check_is_fitted

from ombrix.automl import tune

ALPHA = {"alpha": {"Type": "continuous", "Range": [-3, 0], "Wrapper": lambda x: 10 ** x}}


@pytest.fixture(autouse=True)
def keep_tracking_uri():
    previous = mlflow.get_tracking_uri()
    yield
    mlflow.set_tracking_uri(previous)


@pytest.fixture(scope="module")
def regression():
    return make_regression(n_samples=80, n_features=4, noise=5.0, random_state=0)


@pytest.fixture(scope="module")
def classification():
    return make_classification(n_samples=80, n_features=4, random_state=0)


def stored_runs(path):
    """(run name, experiment, score, trial_name tag) of every run in the store file, by start."""
    with sqlite3.connect(path) as db:
        return db.execute(
            "SELECT r.name, r.experiment_id, m.value, t.value FROM runs r"
            " JOIN metrics m ON m.run_uuid = r.run_uuid AND m.key = 'score'"
            " JOIN tags t ON t.run_uuid = r.run_uuid AND t.key = 'trial_name'"
            " ORDER BY r.start_time, r.rowid").fetchall()


class CannedSearch:
    """An optimiser whose log is given beforehand; it runs no trial."""

    frame = None

    def __init__(self, **settings):
        self.settings, self.para_names = settings, ["alpha"]

    def fmax(self, train_func):
        self.train_func = train_func
        self.logs = self.frame


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("task, key, scorer, sign", [
    ("Regression", "MSE", "neg_mean_squared_error", -1),
    ("Regression", "MAE", "neg_mean_absolute_error", -1),
    ("Regression", "RMSE", "neg_root_mean_squared_error", -1),
    ("Regression", "R2", "r2", 1),
    ("Classification", "ACC", "accuracy", 1),
    ("Classification", "AUC", "roc_auc", 1),
    ("Classification", "Precision", "precision", 1),
    ("Classification", "LogLoss", "neg_log_loss", -1),
    ("Classification", "Recall", "recall", 1),
    ("Classification", "F1", "f1", 1),
])
def test_scorer_table(task, key, scorer, sign):
    tuner = tune.Tuner(ALPHA, Lasso(), 3, task_type=task, scoring_metric=key)
    assert tuner.scoring_metric == key
    assert repr(tuner.scoring) == repr(get_scorer(scorer)) and tuner.scoring._sign == sign


@pytest.mark.parametrize("task, metric, scorer, splitter", [
    ("Regression", "MSE", "neg_mean_squared_error", KFold),
    ("Classification", "ACC", "accuracy", StratifiedKFold),
])
def test_defaults(task, metric, scorer, splitter):
    estimator = Lasso(alpha=0.3)
    tuner = tune.Tuner(ALPHA, estimator, 3, task_type=task)
    assert tuner.scoring_metric == metric and repr(tuner.scoring) == repr(get_scorer(scorer))
    assert type(tuner.cv) is splitter
    assert (tuner.cv.n_splits, tuner.cv.shuffle, tuner.cv.random_state) == (5, True, 0)
    assert tuner.initial_estimator is estimator and tuner.estimator is not estimator
    assert tuner.estimator.get_params() == estimator.get_params()
    assert (tuner.search_algorithm, tuner.n_jobs, tuner.experiment_id, tuner.random_state) == ("TPE", 1, 0, 0)
    assert mlflow.get_tracking_uri() == "sqlite:///mlruns.db"


@pytest.mark.parametrize("cls", [tune.Tuner, tune.CustomHPO])
def test_summaries_carry_their_documentation_text(cls):
    text = "This function summarizes the evaluation results and makes records."
    assert cls.summary.__doc__ == cls.summary_all.__doc__ == text


@pytest.mark.parametrize("kwargs, error, message", [
    ({"scoring_metric": "mse"}, KeyError, "mse"),
    ({"task_type": "Classification", "scoring_metric": "MSE"}, KeyError, "MSE"),
    ({"task_type": "regression"}, AttributeError, "scoring.*'regression'"),
])
def test_unknown_metric_or_task(kwargs, error, message):
    with pytest.raises(error, match=message):
        tune.Tuner(ALPHA, Lasso(), 3, **kwargs)


# ---------------------------------------------------------------- searches with real MLflow

@pytest.mark.parametrize("algorithm", ["TPE", "Random_Search"])
def test_search_logs_every_trial_and_shows_the_table(algorithm, regression, mlflow_store, recorder):
    recorder.watch(tune)
    x, y = regression
    tuner = tune.Tuner(ALPHA, Lasso(), 4, search_algorithm=algorithm, random_state=1)
    assert tuner.tune(x, y) is None

    logs = tuner.logs
    assert list(logs.index) == [0, 1, 2, 3] and (logs["Score"] < 0).all()
    assert tuner.best_index_ == logs["Score"].idxmax() and tuner.best_score_ == logs["Score"].max()
    assert tuner.best_params_ == {"alpha": logs["alpha"][tuner.best_index_]}
    assert list(tuner.best_params_all) == [0, 1, 2, 3] == list(tuner.best_score_all)
    assert tuner.best_score_all[tuner.best_index_] == tuner.best_score_
    assert tuner.best_params_all[2] == {"alpha": logs["alpha"][2]}
    assert tuner.estimator.alpha == logs["alpha"][3]  # the last trial's, not the best one's

    (shown,) = [obj for kind, obj in recorder.top if kind == "display"]
    assert "MSE" in shown and "Score" not in shown
    assert list(shown["MSE"]) == sorted(-logs["Score"])
    assert list(shown.index) == list((-logs["Score"]).sort_values().index)

    runs = stored_runs(mlflow_store)
    assert [(name, experiment, tag) for name, experiment, _, tag in runs] == [("tune", 0, "tuning_model")] * 4
    assert [score for _, _, score, _ in runs] == list(logs["Score"])


@pytest.mark.parametrize("algorithm", ["TPE", "Random_Search"])
def test_a_range_with_equal_ends_searches_its_one_value(algorithm, regression, mlflow_store, recorder):
    recorder.watch(tune)
    space = {"alpha": {"Type": "continuous", "Range": [-1, -1], "Wrapper": lambda x: 10 ** x}}
    tuner = tune.Tuner(space, Lasso(), 3, search_algorithm=algorithm)
    tuner.tune(*regression)
    assert list(tuner.logs["alpha"]) == [0.1] * 3 and tuner.best_params_ == {"alpha": 0.1}
    assert tuner.estimator.alpha == 0.1 and len(stored_runs(mlflow_store)) == 3


def test_r2_is_shown_as_logged(regression, mlflow_store, recorder):
    recorder.watch(tune)
    tuner = tune.Tuner(ALPHA, Lasso(), 3, search_algorithm="Random_Search", scoring_metric="R2")
    tuner.tune(*regression)
    (shown,) = [obj for kind, obj in recorder.top if kind == "display"]
    assert list(shown["R2"]) == sorted(tuner.logs["Score"], reverse=True)


def test_classification_search_into_another_experiment(classification, mlflow_store, recorder):
    recorder.watch(tune)
    tune.Tuner(ALPHA, Lasso(), 1)  # the store is set before the experiment is looked up
    experiment = mlflow.create_experiment("tuning")
    space = {"C": {"Type": "continuous", "Range": [-2, 2], "Wrapper": lambda x: 10 ** x}}
    tuner = tune.Tuner(space, LogisticRegression(), 3, task_type="Classification", scoring_metric="AUC",
                       experiment_id=experiment, cv_fold=3)
    tuner.tune(*classification)
    assert 0.5 < tuner.best_score_ <= 1
    assert {(e, tag) for _, e, _, tag in stored_runs(mlflow_store)} == {(int(experiment), "tuning_model")}


def test_refits_start_from_the_callers_estimator(regression, mlflow_store, recorder):
    recorder.watch(tune)
    estimator = Lasso(alpha=0.5, max_iter=500)
    tuner = tune.Tuner(ALPHA, estimator, 3, search_algorithm="Random_Search")
    tuner.tune(*regression)

    unfitted = tuner.get_best_model()
    with pytest.raises(NotFittedError):
        check_is_fitted(unfitted)
    fitted = tuner.get_best_model(refit=True)
    check_is_fitted(fitted)
    trial = tuner.refit_tuned(tuner.best_params_all[1])
    check_is_fitted(trial)

    models = [unfitted, fitted, trial, tuner.get_best_model()]
    assert len({id(m) for m in models + [estimator, tuner.estimator]}) == 6
    assert unfitted.alpha == fitted.alpha == tuner.best_params_["alpha"]
    assert trial.alpha == tuner.logs["alpha"][1] and trial.max_iter == 500
    assert estimator.get_params() == Lasso(alpha=0.5, max_iter=500).get_params()
    assert not hasattr(estimator, "coef_")


def test_refit_before_a_search():
    tuner = tune.Tuner(ALPHA, Lasso(), 3)
    with pytest.raises(AttributeError, match="best_params_"):
        tuner.get_best_model()
    with pytest.raises(AttributeError, match="'x'"):
        tuner.refit_tuned({"alpha": 0.1})


def test_trial_time_covers_the_cross_validation_only(regression, mlflow_store, monkeypatch, recorder):
    recorder.watch(tune)
    clock = {"now": 1000.0}

    def advancing(seconds, call):
        def wrapped(*args, **kwargs):
            clock["now"] += seconds
            return call(*args, **kwargs)
        return wrapped

    monkeypatch.setattr(tune, "time", type("Clock", (), {"time": staticmethod(lambda: clock["now"])}))
    monkeypatch.setattr(tune, "cross_val_score", advancing(5.0, tune.cross_val_score))
    monkeypatch.setattr(mlflow, "log_metrics", advancing(11.0, mlflow.log_metrics))
    monkeypatch.setattr(mlflow, "start_run", advancing(13.0, mlflow.start_run))
    monkeypatch.setattr(Lasso, "set_params", advancing(17.0, Lasso.set_params))
    tuner = tune.Tuner(ALPHA, Lasso(), 3, search_algorithm="Random_Search")
    tuner.tune(*regression)
    assert list(tuner.logs["Time"]) == [5.0] * 3
    assert len(stored_runs(mlflow_store)) == 3


# ---------------------------------------------------------------- summaries of a given log

@pytest.mark.parametrize("scores, best", [
    ([1.0, 3.0, 3.0, 2.0], 1),
    ([math.nan, -2.0, -2.0], 1),
    ([-5.0, math.nan, -1.0], 2),
])
def test_summaries_and_table_of_a_log(scores, best, monkeypatch, recorder):
    recorder.watch(tune)
    frame = pd.DataFrame({"alpha": [0.1 * (i + 1) for i in range(len(scores))], "Score": scores})
    monkeypatch.setattr(CannedSearch, "frame", frame)
    monkeypatch.setattr(tune, "TPE", CannedSearch)
    tuner = tune.Tuner(ALPHA, Lasso(), len(scores))
    tuner.tune(np.zeros((4, 1)), np.zeros(4))
    assert tuner.best_index_ == best
    assert tuner.best_params_ == {"alpha": frame["alpha"][best]} and tuner.best_score_ == scores[best]
    assert tuner.logs is frame and list(frame["Score"].fillna(99)) == [99 if math.isnan(s) else s for s in scores]
    (shown,) = [obj for kind, obj in recorder.top if kind == "display"]
    finite = sorted((-s for s in scores if not math.isnan(s)))
    assert list(shown["MSE"].dropna()) == finite and shown["MSE"].iloc[len(finite):].isna().all()
    assert tuner.search_alg.settings == {"config": ALPHA, "max_runs": len(scores), "random_state": 0, "verbose": False}


@pytest.mark.parametrize("scores", [[], [math.nan, math.nan]])
def test_a_log_without_scores_fails_the_summary(scores, monkeypatch):
    monkeypatch.setattr(CannedSearch, "frame", pd.DataFrame({"alpha": [0.1] * len(scores), "Score": scores}))
    monkeypatch.setattr(tune, "TPE", CannedSearch)
    tuner = tune.Tuner(ALPHA, Lasso(), 2)
    with pytest.raises(ValueError):
        tuner.tune(np.zeros((4, 1)), np.zeros(4))
    assert tuner.logs is CannedSearch.frame


def test_parameters_of_none_change_nothing(monkeypatch):
    monkeypatch.setattr(CannedSearch, "frame", pd.DataFrame({"alpha": [0.1], "Score": [1.0]}))
    monkeypatch.setattr(tune, "TPE", CannedSearch)
    tuner = tune.Tuner(ALPHA, Lasso(alpha=0.7), 1)
    tuner.tune(np.zeros((4, 1)), np.zeros(4))
    with pytest.raises(TypeError):
        tuner.search_alg.train_func(None)
    assert tuner.estimator.alpha == 0.7


# ---------------------------------------------------------------- a search algorithm naming no optimiser

@pytest.mark.parametrize("algorithm", ["tpe", "Random Search", "random_search", None])
def test_unknown_search_algorithm_is_refused(algorithm, regression, mlflow_store, recorder):
    recorder.watch(tune)
    tuner = tune.Tuner(ALPHA, Lasso(), 2, search_algorithm=algorithm)
    with pytest.raises(ValueError, match="search_algorithm must be 'TPE' or 'Random_Search'"):
        tuner.tune(*regression)
    assert not hasattr(tuner, "x") and not hasattr(tuner, "search_alg")

    tuner.search_algorithm = "Random_Search"
    tuner.tune(*regression)
    before = (tuner.x, tuner.search_alg, tuner.logs, tuner.best_index_, len(recorder.top))
    tuner.search_algorithm = algorithm
    with pytest.raises(ValueError):
        tuner.tune(regression[0][:40], regression[1][:40])
    assert (tuner.x, tuner.search_alg, tuner.logs, tuner.best_index_, len(recorder.top)) == before

    custom = tune.CustomHPO(ALPHA, Lasso(), 2, search_algorithm=algorithm)
    with pytest.raises(ValueError, match="search_algorithm"):
        custom.tune(*regression)
    assert len(stored_runs(mlflow_store)) == 2


# ---------------------------------------------------------------- CustomHPO

def test_custom_hpo_defaults_reach_the_search(regression, mlflow_store, monkeypatch, recorder):
    recorder.watch(tune)
    mlflow.set_tracking_uri("sqlite:///mlruns.db")
    received = []
    real = tune.cross_val_score

    def recording(estimator, x, y, **kwargs):
        received.append(kwargs)
        return real(estimator, x, y, **kwargs)

    monkeypatch.setattr(tune, "cross_val_score", recording)
    estimator = Lasso(alpha=0.9)
    custom = tune.CustomHPO(ALPHA, estimator, 3, n_jobs=4)
    assert (custom.search_algorithm, custom.experiment_name, custom.cv, custom.scoring, custom.n_jobs,
            custom.experiment_id, custom.model_name, custom.random_state) == ("TPE", None, None, None, 4, 0, "catboost", 0)
    assert custom.tune(*regression) is None

    assert received == [{"cv": None, "scoring": None}] * 3
    assert isinstance(custom.search_alg, tune.TPE) and not hasattr(custom.search_alg, "n_jobs")
    assert [tag for *_, tag in stored_runs(mlflow_store)] == ["catboost"] * 3
    assert [s for _, _, s, _ in stored_runs(mlflow_store)] == list(custom.logs["Score"])
    for name in ("search_alg", "logs", "best_index_", "best_params_", "best_score_", "best_params_all",
                 "best_score_all"):
        assert hasattr(custom, name)
    for name in ("x", "y", "initial_estimator"):
        assert not hasattr(custom, name)
    assert estimator.alpha == 0.9 and custom.estimator is not estimator
    assert recorder.top == []


def test_custom_hpo_with_a_splitter_scorer_and_random_search(classification, mlflow_store):
    mlflow.set_tracking_uri("sqlite:///mlruns.db")
    space = {"C": {"Type": "continuous", "Range": [-2, 2], "Wrapper": lambda x: 10 ** x}}
    custom = tune.CustomHPO(space, LogisticRegression(), 3, "Random_Search", cv=KFold(3), scoring="accuracy",
                            n_jobs=2, model_name="logistic")
    custom.tune(*classification)
    assert custom.search_alg.n_jobs == 2 and isinstance(custom.search_alg, tune.RandomSearch)
    assert 0 < custom.best_score_ <= 1
    assert [tag for *_, tag in stored_runs(mlflow_store)] == ["logistic"] * 3
