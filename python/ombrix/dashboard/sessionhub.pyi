"""The workflow object: data loading and preparation, the model engine, and the panels."""

from collections.abc import Sequence
from typing import Any, TypeAlias

import pandas as pd

from ombrix.dashboard.tabledeck import TableDeck
from ombrix.data.base import DataSet as _DataSet
from ombrix.models.pipeline import ModelPipeline

# The model engine (`ombrix.models.base.Model`) that `data_prepare` creates.
_Engine: TypeAlias = Any
# A fitted estimator with scikit-learn's conventions.
_Estimator: TypeAlias = Any

class Experiment:
    platform: str
    model_lis: list[str]
    model_name_list: dict[str, str]
    # "None" (the text) until the data set is prepared, then the values of the preparation.
    inact_lis: Any
    target_f: Any
    task_type: Any
    cv_fold: Any
    test_ratio: Any
    random_state: Any
    inpute_enable: str
    outlier_enable: str
    transform_enabl: str
    tuned_leaderboard: pd.DataFrame
    feature_include: Sequence[str]
    feature_exclude: Sequence[str]
    preprocess_config: dict[str, Any]
    config_info: pd.DataFrame
    # Set by `intake`, `data_summary` and `data_prepare`.
    DataSet: _DataSet
    tabledeck: TableDeck
    experiment: _Engine
    def __init__(self, platform: str = "jupyter") -> None: ...
    def config(self) -> None: ...
    def intake(self, direct_data_name: str | None = None, data: pd.DataFrame | None = None) -> None: ...
    def data_process(
        self,
        feature_include: Sequence[str] = ...,
        feature_exclude: Sequence[str] = ...,
        target: str = "",
        test_ratio: float = 0.2,
        cv_fold: int = 5,
        random_state: int = 0,
        task_type: str | None = None,
        with_display: bool = True,
    ) -> None: ...
    def data_summary_show(self) -> None: ...
    def data_summary(self) -> None: ...
    def data_prepare(self) -> None: ...
    def eda(self) -> None: ...
    def get_raw_data(self, show_summary: bool = True) -> pd.DataFrame: ...
    def get_processed_data(self) -> pd.DataFrame: ...
    def model_train(self) -> None: ...
    def get_model(self, reg_model_name: str) -> _Estimator: ...
    def model_tune(self) -> None: ...
    def model_diagnose(self) -> None: ...
    def get_model_config(self, reg_model_name: str = "") -> None: ...
    def register(self, pipeline: ModelPipeline, name: str) -> None: ...
    def make_pipeline(
        self,
        model: _Estimator,
        normalize: bool = True,
        encode: bool = True,
        normalize_encode: bool = True,
        normalize_strategy: str = "minmax",
        encode_strategy: str = "ordinal",
    ) -> ModelPipeline: ...
    # `model`: a model object, a pipeline offering `estimator` and `get_feature_names` (as
    # `make_pipeline` returns), shown at once and registered as "custom_model"; None offers a
    # choice of the registered models, where a registered model is picked by its name.
    def model_interpret(self, model: ModelPipeline | None = None) -> None: ...
    def model_explain(self, model: ModelPipeline | None = None) -> None: ...
    def model_compare(self, model1: str | None = None, model2: str | None = None) -> None: ...
