"""The data panel: the data set's summary, with type change and exclusion, and its preparation form."""

import ipywidgets
import pandas as pd

from ombrix.data.base import DataSet as _DataSet

class TableDeck:
    DataSet: _DataSet | None
    # Set by the summary panel: its numerical and categorical tables, and the names excluded there.
    numerical_df: pd.DataFrame
    categorical_df: pd.DataFrame
    exclude_lis: list[str]
    # Set by the preparation form, from the values it applied.
    inact_lis: list[str]
    target_f: str
    task_type: str
    cv_fold: int
    test_ratio: float
    random_state: int
    config_info: pd.DataFrame
    # Set by the preparation form at each preparation it applies: None when it took, else why not.
    prepare_failure: str | None
    def __init__(self, DataSet: _DataSet | None = None) -> None: ...
    def data_summary_panel(self) -> ipywidgets.VBox: ...
    def config_panel(self) -> None: ...
    def data_prepare_panel(self, show_failure: bool = False) -> ipywidgets.VBox: ...
