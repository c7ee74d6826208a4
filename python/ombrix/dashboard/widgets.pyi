"""HTML building blocks of the dashboard: spacers, a divider and striped tables."""

from collections.abc import Sequence

import ipywidgets
import pandas as pd

def ConfigureButton() -> None: ...

class OmWidget:
    # `val`: a CSS length such as "10px", "1.5em", "50%" or "0", or None (written as is, and ignored by the browser).
    @staticmethod
    def margin_top(val: str | None) -> ipywidgets.HTML: ...
    @staticmethod
    def margin_right(val: str | None) -> ipywidgets.HTML: ...
    @staticmethod
    def divider() -> ipywidgets.HTML: ...
    # Row number `hightlight_row` (from 1) is highlighted; rows flagged true in `exclude_list` are greyed.
    @staticmethod
    def table_without_row_number(
        df: pd.DataFrame,
        prefix: str | None = None,
        hightlight_row: int | None = None,
        exclude_list: Sequence[bool] | None = None,
    ) -> ipywidgets.HTML: ...
    @staticmethod
    def table(
        df: pd.DataFrame, hightlight_row: int | None = None, exclude_list: Sequence[bool] | None = None
    ) -> ipywidgets.HTML: ...
