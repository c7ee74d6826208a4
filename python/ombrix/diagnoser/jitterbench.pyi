"""Robustness of a model's score under Gaussian input noise, and its worst-sample resilience."""

from collections.abc import Callable, Mapping, Sequence
from typing import Any, TypeAlias

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike, NDArray

# A fitted model with scikit-learn's conventions (`predict`; `predict_proba` for a classifier).
_Estimator: TypeAlias = Any
_FigSize: TypeAlias = tuple[float, float]

class Robustness:
    # One model, or a dictionary of model name -> model evaluated side by side.
    estimator: _Estimator | dict[str, _Estimator]
    feature_names: NDArray[Any]
    round_size: int
    std_step: float
    alpha_step: float
    change_col: list[str]
    score: Callable[[ArrayLike, ArrayLike], float]
    base: float
    # Keyed by noise level; with a dictionary of models, by model name first.
    std_resi_dict: dict[Any, Any]
    std_resi_p: dict[Any, Any]
    res_index: list[Any]
    # The result table of one model ("mse", "std"); `res_dict` holds one per model of a dictionary.
    res: pd.DataFrame
    res_dict: dict[str, pd.DataFrame]
    def __init__(
        self,
        estimator: _Estimator | Mapping[str, _Estimator],
        feature_names: Sequence[str] | NDArray[Any] | None = None,
        round_size: int = 10,
        std_step: float = 0.01,
        alpha_step: float = 0.1,
        change_col: Sequence[str] = ...,
    ) -> None: ...
    def fit(self, test_x: ArrayLike | Mapping[str, ArrayLike], test_y: ArrayLike | Mapping[str, ArrayLike]) -> None: ...
    # {"std": noise level of every noisy copy, "mse": its score}.
    def diagnose(self) -> dict[str, NDArray[np.float64]]: ...
    def plot_robust(self, figsize: _FigSize = (8, 6)) -> None: ...
    def plot_resilience(self, figsize: _FigSize = (8, 6), std_: float = 0.1) -> None: ...
