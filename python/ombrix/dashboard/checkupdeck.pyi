"""The diagnosis panel: accuracy, WeakSpot, overfit, reliability, robustness and resilience tabs."""

from collections.abc import Sequence
from typing import Any, TypeAlias

import ipywidgets

# The model engine (`ombrix.models.base.Model`) holding the registered model.
_Engine: TypeAlias = Any

class CheckupDeck:
    experiment: _Engine
    reg_model_name: str
    feature_lis: Sequence[str]
    numer_feature_lis: Sequence[str]
    task_type: str
    platform: str
    widget_size: str
    space_size: str
    # The results of the last run of a tab (the engine's result objects), set when the tab runs.
    relia: Any
    resil: Any
    robust: Any
    def __init__(
        self,
        experiment: _Engine = None,
        reg_model_name: str = "",
        feature_lis: Sequence[str] = ...,
        numer_feature_lis: Sequence[str] = ...,
        task_type: str = "Regression",
        platform: str = "jupyter",
    ) -> None: ...
    # A tab is a notice box instead when the model has no features to show.
    def resilience_panel(self) -> ipywidgets.Box: ...
    def reliability_panel(self) -> ipywidgets.Box: ...
    def robustness_panel(self) -> ipywidgets.VBox: ...
    def weakspot_panel(self) -> ipywidgets.Box: ...
    def overfit_panel(self) -> ipywidgets.Box: ...
    def residual_panel(self) -> ipywidgets.Box: ...
    def performance_panel(self) -> ipywidgets.VBox: ...
    def diagnose_all_panel(self) -> ipywidgets.VBox: ...
