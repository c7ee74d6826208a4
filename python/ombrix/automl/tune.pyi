"""Hyper-parameter search: default search spaces, Tuner, CustomHPO and the Pareto plot."""

from collections.abc import Callable, Mapping
from typing import Any, Protocol, TypeAlias

import pandas as pd
from numpy.typing import ArrayLike

# A fitted or unfitted estimator with scikit-learn's conventions (`set_params`, `fit`).
_Estimator: TypeAlias = Any
# Parameter name -> {"Type": "integer" | "continuous" | ..., "Mapping" or "Range": ..., ["Wrapper": ...]}.
_SearchSpace: TypeAlias = dict[str, dict[str, Any]]

# The optimiser of a search: `ombrix.automl.tpe.TPE` or `ombrix.automl.random_search.RandomSearch`.
class _Optimiser(Protocol):
    para_names: list[str]
    logs: pd.DataFrame
    def fmax(self, train_func: Callable[[dict[str, Any]], tuple[float, float]]) -> dict[str, Any] | None: ...

XGBOOST_DEFAULT_CONFIG: _SearchSpace
CATBOOST_DEFAULT_CONFIG: _SearchSpace
LIGHTGBM_DEFAULT_CONFIG: _SearchSpace
RANDOMFOREST_DEFAULT_CONFIG: _SearchSpace
LASSO_DEFAULT_CONFIG: _SearchSpace
LOGISTIC_DEFAULT_CONFIG: _SearchSpace
RELUDNN_DEFAULT_CONFIG: _SearchSpace
EBM_DEFAULT_CONFIG: _SearchSpace
GAMINET_DEFAULT_CONFIG: _SearchSpace

def pareto_plot(
    score: ArrayLike,
    nllms: ArrayLike,
    sign: int = 1,
    xlim: tuple[float, float] | None = None,
    ylim: tuple[float, float] | None = None,
    plot_arrow: bool = False,
    figsize: tuple[float, float] = (6, 4),
) -> None: ...

class Tuner:
    config: Mapping[str, Mapping[str, Any]]
    initial_estimator: _Estimator
    estimator: _Estimator
    max_runs: int
    search_algorithm: str
    task_type: str
    scoring: Any
    scoring_metric: str
    cv: Any
    n_jobs: int
    experiment_id: int
    random_state: int
    x: ArrayLike
    y: ArrayLike
    search_alg: _Optimiser
    # One row per trial, labelled 0, 1, ...: the parameters, "Score" and "Time".
    logs: pd.DataFrame
    best_index_: int
    best_params_: dict[str, Any]
    best_score_: float
    best_params_all: dict[int, dict[str, Any]]
    best_score_all: dict[int, float]
    def __init__(
        self,
        config: Mapping[str, Mapping[str, Any]],
        estimator: _Estimator,
        max_runs: int,
        search_algorithm: str = "TPE",
        task_type: str = "Regression",
        scoring_metric: str | None = None,
        cv_fold: int = 5,
        n_jobs: int = 1,
        experiment_id: int = 0,
        random_state: int = 0,
    ) -> None: ...
    def summary(self) -> None: ...
    def summary_all(self) -> None: ...
    def tune(self, x: ArrayLike, y: ArrayLike) -> None: ...
    def get_best_model(self, refit: bool = False) -> _Estimator: ...
    def refit_tuned(self, best_params: Mapping[str, Any]) -> _Estimator: ...

class CustomHPO:
    config: Mapping[str, Mapping[str, Any]]
    estimator: _Estimator
    max_runs: int
    search_algorithm: str
    experiment_name: str | None
    cv: Any
    scoring: Any
    n_jobs: int
    experiment_id: int
    model_name: str
    random_state: int
    search_alg: _Optimiser
    logs: pd.DataFrame
    best_index_: int
    best_params_: dict[str, Any]
    best_score_: float
    best_params_all: dict[int, dict[str, Any]]
    best_score_all: dict[int, float]
    def __init__(
        self,
        config: Mapping[str, Mapping[str, Any]],
        estimator: _Estimator,
        max_runs: int,
        search_algorithm: str = "TPE",
        experiment_name: str | None = None,
        cv: Any = None,
        scoring: Any = None,
        n_jobs: int = 1,
        experiment_id: int = 0,
        model_name: str = "catboost",
        random_state: int = 0,
    ) -> None: ...
    def tune(self, x: ArrayLike, y: ArrayLike) -> None: ...
    def summary(self) -> None: ...
    def summary_all(self) -> None: ...
