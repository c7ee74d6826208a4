"""The training and tuning pages: parameter forms, training runs, searches and registration."""

from collections.abc import Mapping, Sequence
from typing import Any, TypeAlias

import ipywidgets
import pandas as pd

from ombrix.data.base import DataSet as _DataSet

# The model engine (`ombrix.models.base.Model`) of a prepared data set.
_Engine: TypeAlias = Any
# A field's description: [widget kind, [value, min, max] or [value, placeholder]].
_FieldSpec: TypeAlias = Sequence[Any]

class ModelParameterPanel:
    model_name: str
    parameter_dict: Mapping[str, _FieldSpec]
    def __init__(self, model_name: str = "", parameter_dict: Mapping[str, _FieldSpec] = ...) -> None: ...
    def widget_render(self, lis: _FieldSpec, describe: str) -> ipywidgets.Widget: ...
    # (form, name field, label -> input)
    def train_panel(self) -> tuple[ipywidgets.Box, ipywidgets.Text, dict[str, ipywidgets.Widget]]: ...
    # (form, label -> Max input, label -> Min input[, layer-size fields])
    def tune_panel(self, model_sig: int = 0) -> tuple[Any, ...]: ...

class ModelTuningPanel:
    platform: str | None
    experiment: _Engine
    DataSet: _DataSet | None
    tuning_name: str
    config_space: dict[str, dict[str, Any]]
    tuned_leaderboard: pd.DataFrame
    tuned_params_all: dict[Any, dict[str, Any]]
    def __init__(self, platform: str | None = None, experiment: _Engine = None, DataSet: _DataSet | None = None) -> None: ...
    # (three labels, method, metric and trials inputs, the form)
    def tuning_basic_panel(self) -> tuple[Any, ...]: ...
    def tune_setting_panel(self, model: str, hpo_widget: ipywidgets.Widget) -> ipywidgets.Output | None: ...
    def register_panel(
        self, cap_out: ipywidgets.Output, tuned_params_all: Mapping[Any, Mapping[str, Any]], initial_index: Any, model: str
    ) -> ipywidgets.HBox: ...
    # (tune_out, train_out, register_widget_out, register_result_out, cap_out)
    def tune_register_panel(
        self,
        model: str,
        tuning_method: ipywidgets.Widget,
        tuning_metrics: ipywidgets.Widget,
        tuning_iter: ipywidgets.Widget,
    ) -> tuple[Any, ...]: ...
    def tune_all_panel(self, model_drop: ipywidgets.Dropdown) -> ipywidgets.Output: ...
    def show(self) -> None: ...

class ModelTrainingPanel:
    platform: str | None
    experiment: _Engine
    DataSet: _DataSet | None
    model_lis: list[str]
    model_name_list: dict[str, str]
    last_but: Any
    click_dict: dict[str, Any]
    model_name_config: dict[str, str]
    leaderboard_df: pd.DataFrame
    def __init__(
        self,
        platform: str | None = None,
        experiment: _Engine = None,
        DataSet: _DataSet | None = None,
        model_lis: Sequence[str] = ...,
        model_name_list: Mapping[str, str] = ...,
    ) -> None: ...
    # (check list, card area, family -> check widgets, family -> parameter widgets, family -> name field)
    def train_box_panel(self) -> tuple[Any, ...]: ...
    def register_panel(self, cap_out: ipywidgets.Output, d_out: ipywidgets.Output, metric: str) -> ipywidgets.HBox: ...
    # (train_but, reg_out, reg_res_out, out_cap, out_c, out_d, prog_out)
    def train_register_panel(
        self,
        model_to_train: Mapping[str, Any],
        model_config_dict: Mapping[str, Any],
        model_tuning_name_dict: Mapping[str, Any],
    ) -> tuple[Any, ...]: ...
    def train_all_panel(self) -> ipywidgets.VBox: ...
