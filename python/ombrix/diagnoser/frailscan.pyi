"""Weak regions of a fitted model: histogram, density, tree and ensemble slicers, and WeakSpot."""

from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any, TypeAlias

import numpy as np
import pandas as pd
from numpy.typing import ArrayLike, NDArray

# A fitted model with scikit-learn's conventions (`predict`; a regressor or a classifier).
_Estimator: TypeAlias = Any
# {"score_name": str, "greater_is_better": bool, "score_func": (label, pred) -> per-sample scores}
_ScoreConfig: TypeAlias = Mapping[str, Any]
# A region: "lb1", "ub1"[, "lb2", "ub2"] bounds, and the slicer's own keys (a score, "Support", "lb2q", "ub2q").
_Region: TypeAlias = dict[str, Any]
_FigSize: TypeAlias = tuple[float, float]

class BaseSlicing:
    estimator: _Estimator
    feature_names: list[str]
    threshold_ratio: float
    threshold: float
    min_support: int
    score_config: _ScoreConfig | None
    score_name: str
    scoring: Callable[[ArrayLike, ArrayLike], NDArray[Any]]
    x: NDArray[Any]
    y: NDArray[Any]
    fidx: list[int]
    weak_region: list[_Region]
    weak_region_stats: list[dict[str, Any]]
    # Set by a caller that shows the regions in other units than the rows' (the engine sets the
    # user's): `bounds(column, values)` gives the report's bound columns, `ticks(axis, column)`
    # labels a figure's axis along a slicing column. Absent or None: both as the rows read.
    shown_units: Any | None
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        min_support: int = 30,
        score_config: _ScoreConfig | None = None,
    ) -> None: ...
    def analyze(
        self, train_x: ArrayLike, train_y: ArrayLike, test_x: ArrayLike, test_y: ArrayLike, fnames: Sequence[str]
    ) -> pd.DataFrame | str: ...
    def local_visualize(self, region_id: int, figsize: _FigSize = (6, 3)) -> str | None: ...
    def global_visualize(self, figsize: _FigSize = (6, 5), grid: int = 1000, plot_response: bool = False) -> str | None: ...

class HistogramSlicing(BaseSlicing):
    n_bins: int
    bins1d: NDArray[np.float64]
    bins2d: NDArray[np.float64]
    bin_stats: list[dict[str, float]]
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        min_support: int = 30,
        n_bins: int = 10,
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
        pred: ArrayLike,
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
        pred: ArrayLike,
        lb1: float | None = None,
        ub1: float | None = None,
        lb2: float | None = None,
        ub2: float | None = None,
    ) -> tuple[list[_Region], NDArray[np.float64]]: ...
    def fit2d(
        self, x: ArrayLike, y: ArrayLike, pred: ArrayLike
    ) -> tuple[list[_Region], NDArray[np.float64], NDArray[np.float64]]: ...
    def fit(self, x: ArrayLike, y: ArrayLike, fnames: Sequence[str]) -> None: ...

class HDRSlicing(BaseSlicing):
    n_bins: int
    kde_subsample_size: int
    random_state: int
    kde: Any
    bins: NDArray[np.float64]
    bin_stats: list[dict[str, float]]
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        min_support: int = 30,
        n_bins: int = 10,
        kde_subsample_size: int = 500,
        score_config: _ScoreConfig | None = None,
        random_state: int = 0,
    ) -> None: ...
    # The interval bounds of each highest-density level of `prob` (percentages), by level.
    def hdr(self, x: ArrayLike, prob: Sequence[float], bandwidth: float = 0.1) -> dict[float, NDArray[np.float64]]: ...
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
        pred: ArrayLike,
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
        pred: ArrayLike,
        lb1: float | None = None,
        ub1: float | None = None,
        lb2: float | None = None,
        ub2: float | None = None,
    ) -> list[_Region]: ...
    def fit2d(self, x: ArrayLike, y: ArrayLike, pred: ArrayLike) -> list[_Region]: ...
    def fit(self, x: ArrayLike, y: ArrayLike, fnames: Sequence[str]) -> None: ...

class TreeSlicing(BaseSlicing):
    max_depth: int
    tree_estimator: Any
    scores: NDArray[Any]
    rule_list: list[dict[str, Any]]
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        max_depth: int = 3,
        min_support: int = 30,
        score_config: _ScoreConfig | None = None,
    ) -> None: ...
    def dfs(self, tree: Any, curr_node_idx: int, rule: dict[str, Any]) -> Iterator[dict[str, Any]]: ...
    def fit(self, x: ArrayLike, y: ArrayLike, fnames: Sequence[str]) -> None: ...
    def visualize_tree(self, figsize: _FigSize = (14, 6)) -> None: ...

class EnsembleTreeSlicing(BaseSlicing):
    n_estimators: int
    tree_estimator: Any
    scores: NDArray[Any]
    right_inclusive: bool
    split_calibration: bool
    all_rules: list[dict[str, Any]]
    max_effect_order: int
    main_effect: dict[str, Any]
    interaction: dict[str, Any]
    rule_list: list[dict[str, Any]]
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.3,
        threshold: float | None = None,
        n_estimators: int = 50,
        min_support: int = 30,
        score_config: _ScoreConfig | None = None,
    ) -> None: ...
    def predict_func_table(
        self,
        inputs: ArrayLike,
        fidx: Sequence[int],
        split_unique_list: Sequence[ArrayLike],
        value_table: ArrayLike,
        right_inclusive: bool = False,
    ) -> NDArray[np.float64]: ...
    def get_predict_func(
        self, item: Mapping[str, Any], right_inclusive: bool = False
    ) -> Callable[[ArrayLike], NDArray[np.float64]]: ...
    def dfs(self, tree: Any, curr_node_idx: int, rule: dict[str, Any]) -> Iterator[dict[str, Any]]: ...
    def extract_rules(self) -> None: ...
    def transform_rules_to_effects(self) -> None: ...
    def combine_rules(self) -> list[dict[str, Any]]: ...
    def fit(self, x: ArrayLike, y: ArrayLike, fnames: Sequence[str]) -> None: ...

class ManualSlicing:
    estimator: _Estimator
    feature_names: list[str]
    score_config: _ScoreConfig | None
    score_name: str
    scoring: Callable[[ArrayLike, ArrayLike], NDArray[Any]]
    scores: NDArray[Any]
    def __init__(
        self, estimator: _Estimator, feature_names: Sequence[str] | None = None, score_config: _ScoreConfig | None = None
    ) -> None: ...
    # `slice_config`: feature name -> {"lb": lower bound, "ub": upper bound}.
    def evaluate(self, x: ArrayLike, y: ArrayLike, slice_config: Mapping[str, Mapping[str, float]]) -> tuple[float, int]: ...
    def analyze(
        self,
        train_x: ArrayLike,
        train_y: ArrayLike,
        test_x: ArrayLike,
        test_y: ArrayLike,
        slice_config: Mapping[str, Mapping[str, float]],
    ) -> pd.Series: ...

class WeakSpot:
    estimator: _Estimator
    feature_names: list[str]
    threshold_ratio: float
    method: str
    n_bins: int
    max_depth: int
    n_estimators: int
    min_support: int
    train_x: NDArray[Any]
    train_y: NDArray[Any]
    test_x: NDArray[Any]
    test_y: NDArray[Any]
    diag: BaseSlicing
    def __init__(
        self,
        estimator: _Estimator,
        feature_names: Sequence[str] | None = None,
        threshold_ratio: float = 1.2,
        method: str = "tree",
        n_bins: int = 10,
        max_depth: int = 3,
        n_estimators: int = 50,
        min_support: int = 20,
    ) -> None: ...
    def fit(self, train_x: ArrayLike, train_y: ArrayLike, test_x: ArrayLike, test_y: ArrayLike) -> None: ...
    def parse_params(
        self, feature_name0: str | None, feature_name1: str | None, feature_id0: int | None, feature_id1: int | None
    ) -> list[str]: ...
    def show(
        self,
        feature_name0: str | None = None,
        feature_name1: str | None = None,
        feature_id0: int | None = None,
        feature_id1: int | None = None,
        figsize: _FigSize = (6, 5),
        plot_response: bool = False,
    ) -> None: ...
    def diagnose(
        self,
        feature_name0: str | None = None,
        feature_name1: str | None = None,
        feature_id0: int | None = None,
        feature_id1: int | None = None,
    ) -> pd.DataFrame | str: ...
