"""Overfit and underfit regions: where a model's test score departs from its training score nearby."""

from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any, TypeAlias

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike, NDArray

# A fitted model with scikit-learn's conventions (`predict`; a regressor or a classifier).
_Estimator: TypeAlias = Any
# {"score_name": str, "greater_is_better": bool, "score_func": (label, pred) -> per-sample scores}
_ScoreConfig: TypeAlias = Mapping[str, Any]
# A region: "lb1", "ub1"[, "lb2", "ub2"] bounds, and the detector's own keys.
_Region: TypeAlias = dict[str, Any]
_FigSize: TypeAlias = tuple[float, float]

class BaseDetector:
    mode: str
    estimator: _Estimator
    feature_names: list[str]
    threshold_ratio: float
    threshold: float
    n_neighbors: int
    min_support: int
    score_config: _ScoreConfig | None
    score_name: str
    scoring: Callable[[ArrayLike, ArrayLike], NDArray[Any]]
    train_score: NDArray[Any]
    test_score: NDArray[Any]
    neigh: Any
    x: NDArray[Any]
    y: NDArray[Any]
    fidx: list[int]
    detected_region: list[_Region]
    detected_region_stats: list[dict[str, Any]]
    # Set by a caller that shows the regions in other units than the rows' (the engine sets the
    # user's): `bounds(column, values)` gives the report's bound columns, `ticks(axis, column)`
    # labels a figure's axis along a slicing column. Absent or None: both as the rows read.
    shown_units: Any | None
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        mode: str = "Overfit",
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        n_neighbors: int = 1,
        min_support: int = 30,
        score_config: _ScoreConfig | None = None,
    ) -> None: ...
    def analyze(
        self, train_x: ArrayLike, train_y: ArrayLike, test_x: ArrayLike, test_y: ArrayLike, fnames: Sequence[str]
    ) -> pd.DataFrame | str: ...
    def global_visualize(self, figsize: _FigSize = (6, 5), grid: int = 1000, plot_response: bool = False) -> str | None: ...

class HistogramDetector(BaseDetector):
    n_bins: int
    bins1d: NDArray[np.float64]
    bins2d: NDArray[np.float64]
    bin_stats: list[dict[str, float]]
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        mode: str = "Overfit",
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        n_neighbors: int = 1,
        n_bins: int = 10,
        min_support: int = 30,
        score_config: _ScoreConfig | None = None,
    ) -> None: ...
    def get_index(
        self,
        x: ArrayLike,
        lb1: float,
        ub1: float,
        lb2: float | None = None,
        ub2: float | None = None,
        right: bool = False,
    ) -> NDArray[np.intp]: ...
    def evaluate_slice(
        self,
        x: ArrayLike,
        y: ArrayLike,
        lb1: float,
        ub1: float,
        lb2: float | None = None,
        ub2: float | None = None,
        right: bool = False,
    ) -> list[_Region]: ...
    def fit1d(
        self,
        x: ArrayLike,
        y: ArrayLike,
        lb1: float | None = None,
        ub1: float | None = None,
        lb2: float | None = None,
        ub2: float | None = None,
    ) -> tuple[list[_Region], NDArray[np.float64]]: ...
    def fit2d(self, x: ArrayLike, y: ArrayLike) -> tuple[list[_Region], NDArray[np.float64], NDArray[np.float64]]: ...
    def fit(self, x: ArrayLike, y: ArrayLike, fnames: Sequence[str]) -> None: ...

class TreeDetector(BaseDetector):
    max_depth: int
    tree_estimator: Any
    rule_list: list[dict[str, Any]]
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        mode: str = "Overfit",
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        n_neighbors: int = 1,
        max_depth: int = 3,
        min_support: int = 30,
        score_config: _ScoreConfig | None = None,
    ) -> None: ...
    def dfs(self, tree: Any, curr_node_idx: int, rule: dict[str, Any]) -> Iterator[dict[str, Any]]: ...
    def fit(self, x: ArrayLike, y: ArrayLike, fnames: Sequence[str]) -> None: ...

class OverFit:
    estimator: _Estimator
    feature_names: list[str]
    threshold_ratio: float
    n_neighbors: int
    method: str
    n_bins: int
    max_depth: int
    min_support: int
    train_x: NDArray[Any]
    train_y: NDArray[Any]
    test_x: NDArray[Any]
    test_y: NDArray[Any]
    diag: BaseDetector
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.2,
        n_neighbors: int = 1,
        method: str = "tree",
        n_bins: int = 10,
        max_depth: int = 3,
        min_support: int = 20,
    ) -> None: ...
    def fit(self, train_x: ArrayLike, train_y: ArrayLike, test_x: ArrayLike, test_y: ArrayLike) -> None: ...
    def parse_params(
        self, feature_name0: str | None, feature_name1: str | None, feature_id0: int | None, feature_id1: int | None
    ) -> list[str]: ...
    def diagnose(
        self,
        feature_name0: str | None = None,
        feature_name1: str | None = None,
        feature_id0: int | None = None,
        feature_id1: int | None = None,
    ) -> pd.DataFrame | str: ...
    def show(
        self,
        feature_name0: str | None = None,
        feature_name1: str | None = None,
        feature_id0: int | None = None,
        feature_id1: int | None = None,
        figsize: _FigSize = (6, 5),
        plot_response: bool = False,
    ) -> None: ...

class UnderFit:
    estimator: _Estimator
    feature_names: list[str]
    threshold_ratio: float
    n_neighbors: int
    method: str
    n_bins: int
    max_depth: int
    min_support: int
    train_x: NDArray[Any]
    train_y: NDArray[Any]
    test_x: NDArray[Any]
    test_y: NDArray[Any]
    diag: BaseDetector
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.2,
        n_neighbors: int = 1,
        method: str = "tree",
        n_bins: int = 10,
        max_depth: int = 3,
        min_support: int = 20,
    ) -> None: ...
    def fit(self, train_x: ArrayLike, train_y: ArrayLike, test_x: ArrayLike, test_y: ArrayLike) -> None: ...
    def parse_params(
        self, feature_name0: str | None, feature_name1: str | None, feature_id0: int | None, feature_id1: int | None
    ) -> list[str]: ...
    def diagnose(
        self,
        feature_name0: str | None = None,
        feature_name1: str | None = None,
        feature_id0: int | None = None,
        feature_id1: int | None = None,
    ) -> pd.DataFrame | str: ...
    def show(
        self,
        feature_name0: str | None = None,
        feature_name1: str | None = None,
        feature_id0: int | None = None,
        feature_id1: int | None = None,
        figsize: _FigSize = (6, 5),
        plot_response: bool = False,
    ) -> None: ...
