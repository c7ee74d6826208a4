"""The preprocessing pipeline of a feature table: binning, scaling, rare-category merge and encoding."""

from collections.abc import Sequence
from typing import Any

from numpy.typing import ArrayLike, NDArray

class PrepStage:
    nfeature_index_list: Sequence[int] | None
    cfeature_index_list: Sequence[int] | None
    normalize: bool
    encode: bool
    binning: bool
    group_rare: bool
    normalize_strategy: str
    encode_strategy: str
    binning_strategy: str
    bins_num: int
    normalize_encode: bool
    group_ratio: float
    task_type: str
    feature_names: Sequence[str] | None
    target_name: str | None
    # Set by `fit`: the fitted scikit-learn transformers, and per categorical column its one-hot
    # width and its merged rare categories.
    ntransformer: Any
    ctransformer: Any
    xtransformer: Any
    ytransformer: Any
    c_hot_f: dict[int, int]
    rare_categories: dict[int, Any]
    def __init__(
        self,
        nfeature_index_list: Sequence[int] | None = None,
        cfeature_index_list: Sequence[int] | None = None,
        normalize: bool = True,
        encode: bool = True,
        binning: bool = False,
        group_rare: bool = False,
        normalize_strategy: str = "unit_norm",
        encode_strategy: str = "one_hot",
        binning_strategy: str = "quantile",
        bins_num: int = 10,
        normalize_encode: bool = True,
        group_ratio: float = 0.01,
        task_type: str = "Regression",
        feature_names: Sequence[str] | None = None,
        target_name: str | None = None,
    ) -> None: ...
    def fit(self, x: ArrayLike, y: ArrayLike) -> None: ...
    def transform(self, x: ArrayLike, y: ArrayLike) -> tuple[NDArray[Any], NDArray[Any]]: ...
    def fit_transform(self, x: ArrayLike, y: ArrayLike) -> tuple[NDArray[Any], NDArray[Any]]: ...
    def get_feature_names(self) -> list[str]: ...
    def positional(self, x: Any) -> Any: ...
