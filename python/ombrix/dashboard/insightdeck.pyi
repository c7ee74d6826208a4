"""The interpretation panel: feature and effect importance, main effects, interactions and local views."""

from typing import Any, TypeAlias

import ipywidgets

# The model engine (`ombrix.models.base.Model`) holding the registered model.
_Engine: TypeAlias = Any

class InsightDeck:
    experiment: _Engine
    reg_model_name: str
    platform: str
    widget_size: str
    space_size: str
    space_style: str
    def __init__(self, experiment: _Engine = None, reg_model_name: str = "", platform: str = "jupyter") -> None: ...
    def vi_panel(self, space_layout: ipywidgets.Layout) -> ipywidgets.VBox: ...
    def main_effect_panel(self) -> ipywidgets.VBox: ...
    def interaction_effect_panel(self) -> ipywidgets.VBox: ...
    def interpret_local_panel(self) -> ipywidgets.VBox: ...
    # The summary of a ReLU network's local linear models; a "Not support" box for other models.
    def llm_panel(self) -> ipywidgets.Output | ipywidgets.Box: ...
    def interpret_all_panel(self) -> ipywidgets.VBox: ...
