"""Input a hostile or careless caller may hand the native modules: each ends in a clear error
raised before any work, or in a sound result; none brings the interpreter down."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression

from ombrix.data.prepstage import PrepStage
from ombrix.diagnoser.frailscan import HistogramSlicing, TreeSlicing

from support.frailscan_models import TableRegressor


class ScalarPredictor(RegressorMixin, BaseEstimator):
    """A model whose `predict` returns one number whatever it is given."""

    def predict(self, x):
        return 0.5


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    x = rng.random((200, 3))
    return x, x[:, 0] + 0.1 * rng.random(200)


@pytest.mark.parametrize("n_bins", [0, -1])
@pytest.mark.parametrize("dtype", [np.float32, np.int64, np.float64])
@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]])
def test_histogram_slicing_refuses_a_bin_count_below_one(data, n_bins, dtype, fnames):
    x, y = data
    model = TableRegressor()
    slicer = HistogramSlicing(model, n_bins=n_bins)
    with pytest.raises(ValueError, match="n_bins must be a positive number of bins"):
        slicer.fit((x * 10).astype(dtype), y, fnames)
    assert not hasattr(model, "calls_")  # refused before the model is asked anything


@pytest.mark.parametrize("cls", [HistogramSlicing, TreeSlicing])
@pytest.mark.parametrize(
    "model, labels, message",
    [(TableRegressor(), lambda y: y[:1], "The labels hold 1 values for 200 rows"),
     (TableRegressor(), lambda y: np.column_stack([y, y]), "The labels hold 400 values for 200 rows"),
     (ScalarPredictor(), lambda y: y, "The predictions hold 1 values for 200 rows")],
    ids=["one label", "two labels per row", "scalar prediction"],
)
def test_slicers_refuse_labels_or_predictions_that_do_not_match_the_rows(data, cls, model, labels, message):
    x, y = data
    slicer = cls(model)
    with pytest.raises(ValueError, match=message):
        slicer.fit(x, labels(y), ["X0", "X1"])
    assert slicer.weak_region == [] if cls is HistogramSlicing else not hasattr(slicer, "weak_region")
    assert slicer.threshold is None


def test_region_report_refuses_labels_that_do_not_match_the_rows(data):
    x, y = data
    slicer = HistogramSlicing(LinearRegression().fit(x, y))
    with pytest.raises(ValueError, match="The training labels hold 3 values for 200 rows"):
        slicer.analyze(x, y[:3], x, y, ["X0"])
    with pytest.raises(ValueError, match="The test labels hold 3 values for 200 rows"):
        slicer.analyze(x, y, x, y[:3], ["X0"])


@pytest.mark.parametrize("bad", [np.nan, np.inf], ids=["NaN", "infinity"])
def test_tree_slicing_refuses_a_slicing_column_that_is_not_finite(data, bad):
    x, y = data
    x = x.copy()
    x[5, 1] = bad
    slicer = TreeSlicing(TableRegressor(), min_support=5)
    with pytest.raises(ValueError, match="The slicing column X1 holds NaN or infinite values"):
        slicer.fit(x, y, ["X1"])
    assert not hasattr(slicer, "rule_list")
    slicer.fit(x, y, ["X0"])  # another column is sliced as ever
    assert slicer.rule_list


@pytest.mark.parametrize(
    "method, arguments, error",
    [("global_visualize", {"grid": -5}, "grid must be a non-negative number of points"),
     ("global_visualize", {"grid": 2.5}, "cannot be interpreted as an integer")],
)
def test_region_plots_refuse_a_grid_that_is_not_a_count(data, method, arguments, error):
    x, y = data
    slicer = TreeSlicing(LinearRegression().fit(x, y), threshold_ratio=0.1, min_support=5)
    slicer.analyze(x, y, x, y, ["X0", "X1"])
    with pytest.raises((ValueError, TypeError), match=error):
        getattr(slicer, method)(**arguments)


def test_histogram_plot_without_bins_is_an_error_not_a_crash(data):
    x, y = data
    slicer = HistogramSlicing(LinearRegression().fit(x, y), threshold_ratio=0.5, min_support=1)
    slicer.analyze(x, y, x, y, ["X0", "X1"])
    slicer.bins1d = np.array([])
    with pytest.raises(ValueError, match="bins1d holds no bins"):
        slicer.global_visualize()


@pytest.mark.parametrize(
    "rows, fnames",
    [(0, ["X0"]), (0, ["X0", "X1"]), (1, ["X0"]), (1, ["X0", "X1"])],
)
def test_histogram_slicing_of_no_rows_or_one(data, rows, fnames):
    x, y = data
    slicer = HistogramSlicing(TableRegressor(offset=1.0), min_support=0, threshold=0.5)
    if rows == 0:
        with pytest.raises(ValueError):
            slicer.fit(x[:0], y[:0], fnames)
        return
    slicer.fit(x[:1], y[:1], fnames)
    assert slicer.weak_region == [] and slicer.bins1d.tolist() == []


def test_prepstage_refuses_an_encoding_it_does_not_know():
    x = np.column_stack([np.linspace(0, 1, 30), np.tile([0.0, 1.0, 2.0], 10)])
    stage = PrepStage(nfeature_index_list=[0], cfeature_index_list=[1], encode_strategy="binary", feature_names=["a", "b"])
    with pytest.raises(ValueError, match='encode_strategy must be "one_hot" or "ordinal", not \'binary\''):
        stage.fit(x, np.zeros((30, 1)))
    assert not hasattr(stage, "xtransformer")
    unencoded = PrepStage(nfeature_index_list=[0], cfeature_index_list=[1], encode=False, encode_strategy="binary",
                          feature_names=["a", "b"])
    unencoded.fit(x, np.zeros((30, 1)))  # the strategy is not read when nothing is encoded
    assert unencoded.get_feature_names() == ["a", "b"]


@pytest.mark.parametrize("call", ["fit", "transform"])
def test_prepstage_refuses_targets_that_do_not_match_the_rows(call):
    x = np.column_stack([np.linspace(0, 1, 30), np.tile([0.0, 1.0, 2.0], 10)])
    stage = PrepStage(nfeature_index_list=[0], cfeature_index_list=[1], feature_names=["a", "b"])
    if call == "transform":
        stage.fit(x, np.zeros((30, 1)))
    with pytest.raises(ValueError, match="x holds 30 rows but y 3"):
        getattr(stage, call)(x, np.zeros((3, 1)))
