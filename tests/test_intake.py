"""The built-in data sets and the CSV and NPY file reader.

Nothing here reaches the network: the downloads, the workbook store and the fetchers are replaced
in the module's namespace by local stand-ins that serve small files built in the test.
"""

import io
import math
import os
import socket
import threading
import types
import zipfile

import numpy as np
import pandas as pd
import pytest
import xlwt
from sklearn.datasets import make_circles, make_friedman1

from ombrix.data import intake
from ombrix.data.intake import Intake, load_online_data

WORKBOOK = "default%20of%20credit%20card%20clients.xls"


def refuse(*args, **kwargs):
    raise AssertionError("the network was reached")


@pytest.fixture(autouse=True)
def offline(monkeypatch, tmp_path):
    """Every test runs in an empty working directory, with every way out replaced."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(intake.urllib.request, "urlopen", refuse)
    monkeypatch.setattr(intake, "od", types.SimpleNamespace(download=refuse))
    for fetcher in ("fetch_covtype", "fetch_california_housing"):
        monkeypatch.setattr(intake, fetcher, refuse)
    return tmp_path


# ----------------------------------------------------------------------------- module

def test_module_contents_in_order():
    names = [n for n in vars(intake) if not n.startswith("__")]
    assert names == [
        "np", "pd", "od", "ZipFile", "urllib", "StringIO", "BytesIO", "TextIOWrapper", "make_friedman1",
        "make_circles", "fetch_covtype", "fetch_california_housing", "Intake", "load_online_data",
        "BIKE_SHARING_URL", "TAIWAN_CREDIT_URL", "DOWNLOAD_TIMEOUT"]


def test_download_settings():
    assert intake.BIKE_SHARING_URL.startswith("https://") and intake.BIKE_SHARING_URL.endswith(".zip")
    assert intake.TAIWAN_CREDIT_URL.startswith("https://")
    # The encoded address names the workbook that is then read from the working directory.
    assert intake.TAIWAN_CREDIT_URL.replace(" ", "%20").rsplit("/", 1)[1] == WORKBOOK
    assert 0 < intake.DOWNLOAD_TIMEOUT < math.inf


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("",), {}), ((None,), {}), (("CaliforniaHousing",), {}), (("bikesharing",), {}),
     (("BIKESHARING",), {}), (("Friedman ",), {}), (("cocircles",), {}), ((), {"dataset": "Covertype_raw"}),
     ((3,), {})],
)
def test_unknown_names_give_none(args, kwargs, offline):
    assert load_online_data(*args, **kwargs) is None
    assert os.listdir(offline) == []


def test_one_argument_at_most():
    with pytest.raises(TypeError):
        load_online_data("Friedman", "CoCircles")


# ----------------------------------------------------------------------------- BikeSharing

HOUR_COLUMNS = ["instant", "dteday", "season", "yr", "mnth", "hr", "holiday", "weekday", "workingday",
                "weathersit", "temp", "atemp", "hum", "windspeed", "casual", "registered", "cnt"]
HOUR_ROWS = [
    [1, "2011-01-01", 1, 0, 1, 0, 0, 6, 0, 1, 0.24, 0.2879, 0.81, 0.0, 3, 13, 16],
    [2, "2011-01-01", 1, 0, 1, 1, 0, 6, 0, 1, 0.22, 0.2727, 0.8, 0.0, 8, 32, 40],
    [3, "2011-01-02", 1, 0, 1, 2, 0, 0, 0, 2, 0.2, 0.197, 0.86, 0.2836, 5, 27, 32],
]


def bike_archive(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, text in members.items():
            archive.writestr(name, text.encode("utf-8"))
    return buffer.getvalue()


def hour_csv():
    lines = [",".join(HOUR_COLUMNS)] + [",".join(str(v) for v in row) for row in HOUR_ROWS]
    return "\n".join(lines) + "\n"


class Server:
    """Stands in for `urlopen`: records each call and answers with a response holding `body`."""

    def __init__(self, body):
        self.body, self.calls = body, []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return io.BytesIO(self.body)


def test_bike_sharing_from_the_archive_in_memory(monkeypatch, offline):
    server = Server(bike_archive({"Bike-Sharing-Dataset/readme.txt": "x", "hour.csv": hour_csv(),
                                  "day.csv": "instant\n1\n"}))
    monkeypatch.setattr(intake.urllib.request, "urlopen", server)
    monkeypatch.setattr(intake, "BIKE_SHARING_URL", "https://archive.test/bike.zip")
    monkeypatch.setattr(intake, "DOWNLOAD_TIMEOUT", 7.5)

    data = load_online_data("BikeSharing")

    assert server.calls == [(("https://archive.test/bike.zip",), {"timeout": 7.5})]
    kept = [c for c in HOUR_COLUMNS if c not in ("instant", "dteday", "casual", "registered")]
    assert data.columns.tolist() == kept
    expected = pd.DataFrame(HOUR_ROWS, columns=HOUR_COLUMNS)[kept]
    pd.testing.assert_frame_equal(data, expected)
    assert os.listdir(offline) == []


@pytest.mark.parametrize(
    "body, error",
    [(bike_archive({"day.csv": "a\n1\n"}), KeyError), (b"not an archive", zipfile.BadZipFile)],
    ids=["no hour.csv", "damaged archive"],
)
def test_bike_sharing_failures_reach_the_caller(monkeypatch, body, error):
    monkeypatch.setattr(intake.urllib.request, "urlopen", Server(body))
    with pytest.raises(error):
        load_online_data("BikeSharing")


def test_bike_sharing_network_error_reaches_the_caller(monkeypatch):
    def unreachable(*args, **kwargs):
        raise OSError("no route")

    monkeypatch.setattr(intake.urllib.request, "urlopen", unreachable)
    with pytest.raises(OSError, match="no route"):
        load_online_data(dataset="BikeSharing")


# ----------------------------------------------------------------------------- TaiwanCredit

LABELS = (["ID", "LIMIT_BAL", "SEX", "EDUCATION", "MARRIAGE", "AGE", "PAY_0", "PAY_2", "PAY_3", "PAY_4",
           "PAY_5", "PAY_6"] + [f"BILL_AMT{i}" for i in range(1, 7)] + [f"PAY_AMT{i}" for i in range(1, 7)]
          + ["default payment next month"])
# One client per row; the columns not set here hold 10 * row number.
CLIENTS = {
    "EDUCATION": [4, 3, 6, 1],
    "MARRIAGE": [3, 2, 0, 5],
    "PAY_0": [-2, -1, 0, 2],
    "PAY_2": [-1, -2, 3, -2],
    "BILL_AMT1": [0, -999, 99, 9],
    "PAY_AMT6": [999999, 0, -9, 1],
    "default payment next month": [1, 0, 0, 1],
}


def write_workbook(path, labels=LABELS):
    """The sheet as the archive serves it: a placeholder header row, then the labels, then data."""
    book = xlwt.Workbook()
    sheet = book.add_sheet("Data")
    rows = [[""] + [f"X{i}" for i in range(1, len(labels) - 1)] + ["Y"], labels]
    for r in range(4):
        rows.append([CLIENTS.get(label, [10 * (r + 1)] * 4)[r] if label != "ID" else r + 1 for label in labels])
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            sheet.write(r, c, value)
    book.save(path)


class Store:
    """Stands in for opendatasets: stores the workbook under the address's last part."""

    def __init__(self, labels=LABELS, fail=None):
        self.labels, self.fail, self.calls = labels, fail, []

    def download(self, *args, **kwargs):
        self.calls.append((args, kwargs, socket.getdefaulttimeout()))
        if self.fail:
            raise self.fail
        write_workbook(args[0].rsplit("/", 1)[1], self.labels)


def test_taiwan_credit_from_the_stored_workbook(monkeypatch, offline):
    store = Store()
    monkeypatch.setattr(intake, "od", store)
    monkeypatch.setattr(intake, "TAIWAN_CREDIT_URL", "https://archive.test/00350/default of credit card clients.xls")
    monkeypatch.setattr(intake, "DOWNLOAD_TIMEOUT", 12.0)
    before = socket.getdefaulttimeout()

    data = load_online_data("TaiwanCredit")

    # One download of the encoded address, bounded in time; the old time-out is back after it.
    assert store.calls == [(("https://archive.test/00350/" + WORKBOOK,), {}, 12.0)]
    assert socket.getdefaulttimeout() == before
    assert os.listdir(offline) == [WORKBOOK]

    expected_labels = [{"PAY_0": "PAY_1", "default payment next month": "FlagDefault"}.get(c, c)
                       for c in LABELS if c != "ID"]
    assert data.columns.tolist() == expected_labels
    assert data.index.tolist() == [0, 1, 2, 3]
    assert set(data.dtypes) == {np.dtype(np.float32)}
    # Signed logarithm of the amounts: sign(v) * log10(|v| + 1).
    np.testing.assert_allclose(data["BILL_AMT1"], [0, -3, 2, 1], atol=1e-6)
    np.testing.assert_allclose(data["PAY_AMT6"], [6, 0, -1, math.log10(2)], atol=1e-6)
    np.testing.assert_allclose(data["BILL_AMT2"], np.log10([11, 21, 31, 41]), rtol=1e-6)
    # Recodings: EDUCATION >= 4, MARRIAGE >= 3 and pay status -2 become 0.
    assert data["EDUCATION"].tolist() == [0, 3, 0, 1]
    assert data["MARRIAGE"].tolist() == [0, 2, 0, 0]
    assert data["PAY_1"].tolist() == [0, -1, 0, 2]
    assert data["PAY_2"].tolist() == [-1, 0, 3, 0]
    assert data["FlagDefault"].tolist() == [1, 0, 0, 1]
    assert data["LIMIT_BAL"].tolist() == [10, 20, 30, 40]


def test_taiwan_credit_workbook_stays_when_a_label_is_missing(monkeypatch, offline):
    labels = [c if c != "default payment next month" else "target" for c in LABELS]
    monkeypatch.setattr(intake, "od", Store(labels))
    with pytest.raises(IndexError, match="default payment next month"):
        load_online_data("TaiwanCredit")
    assert os.listdir(offline) == [WORKBOOK]


def test_taiwan_credit_failed_download_restores_the_time_out(monkeypatch):
    monkeypatch.setattr(intake, "od", Store(fail=OSError("timed out")))
    before = socket.getdefaulttimeout()
    with pytest.raises(OSError, match="timed out"):
        load_online_data("TaiwanCredit")
    assert socket.getdefaulttimeout() == before


def test_taiwan_credit_reads_the_workbook_through_pandas(monkeypatch):
    """`pd.read_excel` is looked up at call time and given the local path alone."""
    calls = []
    frame = pd.DataFrame([LABELS, [1] * len(LABELS)])

    def read_excel(*args, **kwargs):
        calls.append((args, kwargs))
        return frame.copy()

    monkeypatch.setattr(intake, "od", types.SimpleNamespace(download=lambda url: None))
    monkeypatch.setattr(intake.pd, "read_excel", read_excel)
    data = load_online_data("TaiwanCredit")
    assert calls == [((WORKBOOK,), {})]
    assert data.shape == (1, len(LABELS) - 1)


# ----------------------------------------------------------------------------- fetched sets

CALIFORNIA = ["MedInc", "HouseAge", "AveRooms", "AveBedrms", "Population", "AveOccup", "Latitude", "Longitude"]
CAPPED = ["AveRooms", "AveBedrms", "Population", "AveOccup"]


def fetched_result(n_rows, names, target_name, seed):
    rng = np.random.default_rng(seed)
    return {"data": rng.uniform(0, 10, size=(n_rows, len(names))), "target": rng.uniform(0, 5, size=n_rows),
            "feature_names": list(names), "target_names": [target_name], "DESCR": "stand-in"}


@pytest.fixture
def california(monkeypatch):
    # 26 rows: the 0.98 quantile sits at position 24.5, which "nearest" rounds to 24 (half to even).
    result = fetched_result(26, CALIFORNIA, "MedHouseVal", 1)
    calls = []

    def fetch_california_housing():
        calls.append(1)
        return result

    monkeypatch.setattr(intake, "fetch_california_housing", fetch_california_housing)
    return result, calls


@pytest.mark.parametrize(
    "name, fetcher, names, target_name",
    [("Covertype", "fetch_covtype", [f"Elevation_{i}" for i in range(5)], "Cover_Type"),
     ("CaliforniaHousing_raw", "fetch_california_housing", CALIFORNIA, "MedHouseVal")],
)
def test_fetched_sets_put_the_target_last(monkeypatch, offline, name, fetcher, names, target_name):
    result = fetched_result(9, names, target_name, 0)
    monkeypatch.setattr(intake, fetcher, lambda: result)  # called without arguments
    data = load_online_data(name)
    assert data.columns.tolist() == names + [target_name]
    assert data.index.tolist() == list(range(9))
    assert set(data.dtypes) == {np.dtype(np.float64)}
    np.testing.assert_array_equal(data.values, np.column_stack([result["data"], result["target"]]))
    assert os.listdir(offline) == []


def test_california_trim1_caps_average_occupancy(california):
    result, calls = california
    raw = load_online_data("CaliforniaHousing_raw")
    trim1 = load_online_data("CaliforniaHousing_trim1")
    assert len(calls) == 2
    assert trim1["AveOccup"].max() <= 5
    np.testing.assert_array_equal(trim1["AveOccup"], np.minimum(raw["AveOccup"], 5))
    pd.testing.assert_frame_equal(trim1.drop(columns="AveOccup"), raw.drop(columns="AveOccup"))


def test_california_trim2_caps_are_raw_values(california):
    result, _ = california
    raw = load_online_data("CaliforniaHousing_raw")
    trim2 = load_online_data("CaliforniaHousing_trim2")
    for col in CAPPED:
        cap = np.sort(raw[col].values)[24]
        assert trim2[col].max() == cap and cap in raw[col].values
        np.testing.assert_array_equal(trim2[col], np.minimum(raw[col], cap))
    untouched = [c for c in trim2.columns if c not in CAPPED]
    pd.testing.assert_frame_equal(trim2[untouched], raw[untouched])
    assert "MedHouseVal" in untouched


def test_fetcher_failure_reaches_the_caller():
    with pytest.raises(AssertionError, match="network"):
        load_online_data("CaliforniaHousing_trim2")


# ----------------------------------------------------------------------------- generated sets

@pytest.mark.parametrize(
    "name, n_features, reference",
    [("Friedman", 10, lambda: make_friedman1(n_samples=2000, n_features=10, noise=0.1, random_state=0)),
     ("CoCircles", 2, lambda: make_circles(n_samples=2000, noise=0.1, random_state=0))],
)
def test_generated_sets(offline, name, n_features, reference):
    data = load_online_data(name)
    assert data.shape == (2000, n_features + 1)
    assert data.columns.tolist() == [f"X{i}" for i in range(n_features)] + ["target"]
    assert data.index.tolist() == list(range(2000))
    assert set(data.dtypes) == {np.dtype(np.float64)}
    x, y = reference()
    np.testing.assert_array_equal(data.values, np.column_stack([x, y]))
    pd.testing.assert_frame_equal(load_online_data(name), data)
    assert os.listdir(offline) == []


def test_circles_labels_are_zero_and_one():
    assert sorted(load_online_data("CoCircles")["target"].unique()) == [0.0, 1.0]


# ----------------------------------------------------------------------------- Intake

@pytest.fixture
def csv_file(offline):
    path = offline / "table.csv"
    path.write_text("a,b,c,label\n1,2.5,x,0\n4,5.5,y,1\n7,8.5,z,1\n")
    return str(path)


def test_csv_defaults(csv_file):
    reader = Intake(csv_file)
    assert (reader.file_type, reader.feature_col, reader.target_col, reader.index_col, reader.header,
            reader.sep) == ("csv", None, None, None, 0, ",")
    assert reader.load == reader.load_csv
    x, y, columns = reader.load()
    assert x.tolist() == [[1, 2.5, "x"], [4, 5.5, "y"], [7, 8.5, "z"]]
    assert y.tolist() == [[0], [1], [1]]
    assert columns == ["a", "b", "c", "label"]
    assert (reader.target_col, reader.feature_col) == ([3], [0, 1, 2])


@pytest.mark.parametrize(
    "settings, x, y, columns",
    [
        ({"index_col": 0}, [[2.5, "x"], [5.5, "y"], [8.5, "z"]], [[0], [1], [1]], ["b", "c", "label"]),
        ({"target_col": [0]}, [[2.5, "x", 0], [5.5, "y", 1], [8.5, "z", 1]], [[1], [4], [7]],
         ["a", "b", "c", "label"]),
        ({"feature_col": [2, 0], "target_col": [1, 3]}, [["x", 1], ["y", 4], ["z", 7]],
         [[2.5, 0], [5.5, 1], [8.5, 1]], ["a", "b", "c", "label"]),
    ],
    ids=["index column", "target first", "chosen positions"],
)
def test_csv_positions(csv_file, settings, x, y, columns):
    got_x, got_y, got_columns = Intake(csv_file, **settings).load()
    assert (got_x.tolist(), got_y.tolist(), got_columns) == (x, y, columns)


def test_csv_without_header_and_with_separator(offline):
    path = offline / "plain.txt"
    path.write_text("1;2;3\n4;5;6\n")
    reader = Intake(str(path), "csv", None, None, None, None, ";")
    x, y, columns = reader.load()
    assert (x.tolist(), y.tolist(), columns) == ([[1, 2], [4, 5]], [[3], [6]], [0, 1, 2])


def test_positions_are_kept_between_loads(csv_file, offline):
    reader = Intake(csv_file)
    reader.load()
    wider = offline / "wide.csv"
    wider.write_text("a,b,c,d,e\n1,2,3,4,5\n")
    reader.file_path = str(wider)
    x, y, columns = reader.load()
    assert (x.tolist(), y.tolist(), columns) == ([[1, 2, 3]], [[4]], ["a", "b", "c", "d", "e"])


def test_npy(offline):
    data = np.arange(500.0).reshape(100, 5)
    np.save(offline / "table.npy", data)
    reader = Intake(str(offline / "table.npy"), file_type="npy")
    assert reader.load == reader.load_npy
    x, y = reader.load()
    np.testing.assert_array_equal(x, data[:, :4])
    np.testing.assert_array_equal(y, data[:, 4:])
    assert (reader.target_col, reader.feature_col) == ([4], [0, 1, 2, 3])


@pytest.mark.parametrize("file_type", ["CSV", "Npy", "txt", "", None])
def test_unsupported_file_type(file_type):
    with pytest.raises(ValueError, match="^Non-supported file type$"):
        Intake("table.csv", file_type)


@pytest.mark.parametrize(
    "build, error",
    [(lambda path: Intake(path, target_col=3), TypeError),
     (lambda path: Intake(path, target_col=[9]), IndexError),
     (lambda path: Intake(path + ".missing"), FileNotFoundError)],
    ids=["bare integer target", "position outside the table", "missing file"],
)
def test_csv_errors_reach_the_caller(csv_file, build, error):
    with pytest.raises(error):
        build(csv_file).load()


# ----------------------------------------------------------------------------- Intake: bad input

@pytest.fixture
def fifo(offline):
    """A named pipe with no writer. Should a reader open it, a guard opens and closes the writing
    end, so the reader meets the end of the file instead of waiting for ever."""
    path = offline / "pipe.csv"
    os.mkfifo(path)
    done = threading.Event()

    def guard():
        while not done.is_set():
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:  # no reader yet
                done.wait(0.05)

    thread = threading.Thread(target=guard, daemon=True)
    thread.start()
    yield str(path)
    done.set()
    thread.join()


@pytest.mark.parametrize("file_type", ["csv", "npy"])
@pytest.mark.parametrize("where, kind", [("fifo", "a named pipe"), ("folder", "a directory"),
                                         ("devnull", "a device or socket")])
def test_only_regular_files_are_read(request, offline, file_type, where, kind):
    path = {"fifo": lambda: request.getfixturevalue("fifo"), "folder": lambda: str(offline),
            "devnull": lambda: os.devnull}[where]()
    reader = Intake(path, file_type)
    with pytest.raises(ValueError, match=f"^Intake reads regular files only; '{path}' is {kind}.$"):
        reader.load()
    assert (reader.target_col, reader.feature_col) == (None, None)


@pytest.mark.parametrize(
    "settings, x, y, kept",
    [
        ({"target_col": [-1]}, [[1, 2.5, "x"]], [[0]], ([-1], [0, 1, 2])),
        ({"target_col": [-2]}, [[1, 2.5, 0]], [["x"]], ([-2], [0, 1, 3])),
        ({"target_col": [0], "feature_col": [-1, -3]}, [[0, 2.5]], [[1]], ([0], [-1, -3])),
        ({"target_col": [-4]}, [[2.5, "x", 0]], [[1]], ([-4], [1, 2, 3])),
        ({"target_col": [-4], "feature_col": [-1]}, [[0]], [[1]], ([-4], [-1])),
    ],
    ids=["last from the end", "second from the end", "negative features", "first as counted from the end",
         "first and last from the end"],
)
def test_negative_positions_count_from_the_end(offline, settings, x, y, kept):
    path = offline / "one.csv"
    path.write_text("a,b,c,label\n1,2.5,x,0\n")
    reader = Intake(str(path), **settings)
    got_x, got_y, _ = reader.load()
    assert (got_x.tolist(), got_y.tolist()) == (x, y)
    assert (reader.target_col, reader.feature_col) == kept


@pytest.mark.parametrize("target, features", [(-1, [0, 1, 2]), (-4, [1, 2, 3])])
def test_npy_negative_target(offline, target, features):
    data = np.arange(12.0).reshape(3, 4)
    np.save(offline / "table.npy", data)
    x, y = Intake(str(offline / "table.npy"), "npy", target_col=[target]).load()
    np.testing.assert_array_equal(x, data[:, features])
    np.testing.assert_array_equal(y, data[:, [target]])


@pytest.mark.parametrize(
    "settings, error, message",
    [
        ({"target_col": [2], "feature_col": [0, 2]}, ValueError, "^Column position 2 is both a target"),
        ({"target_col": [2], "feature_col": [-2]}, ValueError, "^Column position 2 is both a target"),
        ({"target_col": [-1], "feature_col": [3, 0]}, ValueError, "^Column position 3 is both a target"),
        ({"target_col": [9]}, IndexError, r"^target_col position 9 lies outside the 4 columns"),
        ({"target_col": [-5]}, IndexError, r"^target_col position -5 lies outside the 4 columns"),
        ({"feature_col": [0, 4]}, IndexError, r"^feature_col position 4 lies outside the 4 columns"),
        ({"target_col": [np.int64(-9)]}, IndexError, r"^target_col position -9 lies outside the 4 columns"),
        ({"target_col": [10 ** 30]}, IndexError, r"^target_col position 1000000000000000000000000000000 lies"),
        ({"target_col": 3}, TypeError, "^target_col must be a list of column positions, not int"),
        ({"target_col": [3], "feature_col": "01"}, TypeError, "^feature_col must be a list"),
        ({"target_col": [1.5]}, TypeError, "^target_col holds 1.5, which is not a column position"),
    ],
)
@pytest.mark.parametrize("file_type", ["csv", "npy"])
def test_bad_positions_are_refused(offline, file_type, settings, error, message):
    if file_type == "csv":
        path = offline / "table.csv"
        path.write_text("a,b,c,label\n1,2,3,0\n")
    else:
        path = offline / "table.npy"
        np.save(path, np.ones((2, 4)))
    reader = Intake(str(path), file_type, **settings)
    with pytest.raises(error, match=message):
        reader.load()
    assert (reader.target_col, reader.feature_col) == (settings.get("target_col"), settings.get("feature_col"))


@pytest.mark.parametrize(
    "save, message",
    [
        (lambda path: np.save(path, np.zeros((2, 3, 4))), r"a 3-dimensional array of shape \(2, 3, 4\)"),
        (lambda path: np.save(path, np.float64(5.0)), r"a 0-dimensional array of shape \(\)"),
        (lambda path: np.save(path, np.arange(5.0)), r"a 1-dimensional array of shape \(5,\)"),
        (lambda path: np.save(path, np.zeros(3, dtype=[("a", float), ("b", int)])),
         r"a structured array \(fields \('a', 'b'\)\)"),
        (lambda path: np.save(path, np.zeros((3, 2), dtype=[("a", float)])), r"a structured array"),
        (lambda path: np.savez(io.FileIO(path, "w"), a=np.zeros((3, 2))), r"no single array \(NpzFile\)"),
        (lambda path: np.save(path, np.zeros((3, 0))), "^The table read has no columns.$"),
    ],
    ids=["3-d", "0-d", "1-d", "structured", "structured 2-d", "archive", "no columns"],
)
def test_npy_needs_one_plain_table(offline, save, message):
    path = offline / "table.npy"
    save(str(path))
    with pytest.raises(ValueError, match=message):
        Intake(str(path), "npy").load()
