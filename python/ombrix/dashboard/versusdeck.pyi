"""The comparison panel: accuracy, robustness, reliability and resilience of two or three models."""

from collections.abc import Sequence
from typing import Any, TypeAlias

import ipywidgets

# The model engine (`ombrix.models.base.Model`) holding the registered models.
_Engine: TypeAlias = Any

class ModelVersusDeck:
    experiment: _Engine
    reg_model_name1: str
    reg_model_name2: str
    reg_model_name3: str
    feature_lis: Sequence[str]
    numer_feature_lis: Sequence[str]
    platform: str
    widget_size: str
    space_size: str
    # The results of the last run of a tab (the engine's result objects), set when the tab runs.
    rob: Any
    resil: Any
    reg_model_name: Any
    coverage: Any
    width: Any
    def __init__(
        self,
        experiment: _Engine = None,
        reg_model_name1: str = "",
        reg_model_name2: str = "",
        reg_model_name3: str = "",
        feature_lis: Sequence[str] = ...,
        numer_feature_lis: Sequence[str] = ...,
        platform: str = "jupyter",
    ) -> None: ...
    def accuracy_panel(self) -> ipywidgets.VBox: ...
    def robustness_panel(self) -> ipywidgets.VBox: ...
    def reliability_panel(self) -> ipywidgets.VBox: ...
    def resilience_panel(self) -> ipywidgets.VBox: ...
    def compare_all_panel(self) -> ipywidgets.VBox: ...
