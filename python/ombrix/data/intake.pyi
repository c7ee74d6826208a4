"""The built-in data sets and a reader of CSV and NPY files."""

from collections.abc import Callable, Sequence
from typing import Any

import pandas as pd
from numpy.typing import NDArray

BIKE_SHARING_URL: str
TAIWAN_CREDIT_URL: str
DOWNLOAD_TIMEOUT: float

class Intake:
    file_path: str
    file_type: str
    # Column positions as given; a load fills in the ones it chose (target: the last column, features: the rest).
    feature_col: list[int] | None
    target_col: list[int] | None
    index_col: int | str | Sequence[int | str] | None
    header: int | Sequence[int] | None
    sep: str
    # `load_csv` or `load_npy`, as `file_type` says.
    load: Callable[[], tuple[Any, ...]]
    def __init__(
        self,
        file_path: str,
        file_type: str = "csv",
        feature_col: Sequence[int] | None = None,
        target_col: Sequence[int] | None = None,
        index_col: int | str | Sequence[int | str] | None = None,
        header: int | Sequence[int] | None = 0,
        sep: str = ",",
    ) -> None: ...
    def load_csv(self) -> tuple[NDArray[Any], NDArray[Any], list[Any]]: ...
    def load_npy(self) -> tuple[NDArray[Any], NDArray[Any]]: ...

# One of "BikeSharing", "TaiwanCredit", "Covertype", "CaliforniaHousing_raw", "CaliforniaHousing_trim1",
# "CaliforniaHousing_trim2", "Friedman", "CoCircles"; None for any other name.
def load_online_data(dataset: str = "") -> pd.DataFrame | None: ...
