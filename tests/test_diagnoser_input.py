"""What every slicer and detector refuses before it asks the model anything (values that are not
finite, labels and predictions that are not one per row), and input that a careless caller or a
subclass may hand the native code, run in a child process so that a crash fails a test instead of
ending the run."""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pytest

from ombrix.diagnoser.frailscan import (EnsembleTreeSlicing, HDRSlicing, HistogramSlicing, ManualSlicing,
                                        TreeSlicing, WeakSpot)
from ombrix.diagnoser.gapprobe import HistogramDetector, OverFit, TreeDetector, UnderFit

from support.frailscan_models import NeitherKind, TableRegressor, ThresholdClassifier

SLICERS = [(HistogramSlicing, "the histogram slicer"), (HDRSlicing, "the density slicer"),
           (TreeSlicing, "the tree slicer"), (EnsembleTreeSlicing, "the ensemble slicer")]
SLICER_IDS = ["histogram", "density", "tree", "ensemble"]


class ScalarPredictor(TableRegressor):
    """Predicts one number whatever it is given."""

    def predict(self, x):
        super().predict(x)
        return 0.5


class NanPredictor(TableRegressor):
    """Predicts NaN for the first row."""

    def predict(self, x):
        pred = super().predict(x).astype(float)
        pred[:1] = np.nan
        return pred


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    x = rng.random((200, 3))
    return x, np.where(x[:, 1] > 0.7, 2.0, 0.0) + 0.1 * (x[:, 2] > 0.5)


def spoiled(a, index, value):
    a = a.copy()
    a[index] = value
    return a


# Where one value goes bad, and the refusal it meets; {who} is the slicer's own name.
BAD_SLICER_INPUT = [
    ("test", (7, 1), np.nan, "The slicing column X1 holds NaN or infinite values; {who} needs finite values."),
    ("test", (7, 1), -np.inf, "The slicing column X1 holds NaN or infinite values; {who} needs finite values."),
    ("test labels", 7, np.inf, "The labels hold NaN or infinite values; {who} needs finite values."),
    ("test labels", 7, np.nan, "The labels hold NaN or infinite values; {who} needs finite values."),
    ("train", (7, 1), np.inf, "The slicing column X1 holds NaN or infinite values in the training data; "
                              "the region report needs finite values."),
    ("train labels", 7, np.nan, "The training labels hold NaN or infinite values; the region report needs finite "
                                "values."),
]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("fnames", [["X1"], ["X0", "X1"]], ids=["one feature", "two features"])
@pytest.mark.parametrize("place, index, bad, message", BAD_SLICER_INPUT,
                         ids=["NaN in a column", "-inf in a column", "inf label", "NaN label", "inf in a training "
                              "column", "NaN training label"])
@pytest.mark.parametrize("cls, who", SLICERS, ids=SLICER_IDS)
def test_slicers_refuse_values_that_are_not_finite_before_asking_the_model(data, cls, who, place, index, bad,
                                                                           message, fnames):
    x, y = data
    sides = {"train": x, "train labels": y, "test": x, "test labels": y}
    sides[place] = spoiled(sides[place], index, bad)
    model = TableRegressor()
    slicer = cls(model, min_support=10)
    with pytest.raises(ValueError, match="^" + re.escape(message.format(who=who)) + "$"):
        slicer.analyze(sides["train"], sides["train labels"], sides["test"], sides["test labels"], fnames)
    assert not hasattr(model, "calls_") and slicer.threshold is None and slicer.weak_region_stats == []
    if place.startswith("test"):  # the slicer's own fit refuses them as well
        with pytest.raises(ValueError, match=message.format(who=who)):
            cls(model).fit(sides["test"], sides["test labels"], fnames)
    cls(model, min_support=10).analyze(x, y, x, y, fnames)  # the clean data are analysed


@pytest.mark.parametrize("cls, who", SLICERS, ids=SLICER_IDS)
def test_slicers_refuse_predictions_that_are_not_finite(data, cls, who):
    x, y = data
    slicer = cls(NanPredictor())
    with pytest.raises(ValueError, match=f"^The predictions hold NaN or infinite values; {who} needs finite"):
        slicer.fit(x, y, ["X0"])
    assert slicer.threshold is None


@pytest.mark.parametrize("cls", [cls for cls, _ in SLICERS], ids=SLICER_IDS)
def test_a_slicing_feature_past_the_columns_is_refused_by_name(data, cls):
    x, y = data
    model = TableRegressor()
    slicer = cls(model, feature_names=["a", "b", "c", "d"])
    with pytest.raises(ValueError, match="^The slicing feature d is column 3, but x holds 3 columns.$"):
        slicer.fit(x, y, ["a", "d"])
    assert not hasattr(model, "calls_")


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]], ids=["one feature", "two features"])
@pytest.mark.parametrize("cls, who", SLICERS, ids=SLICER_IDS)
def test_a_table_without_rows_is_refused_not_reported_empty(cls, who, fnames):
    model = TableRegressor()
    slicer = cls(model)
    with pytest.raises(ValueError, match=f"^x holds no rows; {who} needs at least one.$"):
        slicer.fit(np.zeros((0, 3)), np.zeros(0), fnames)
    assert not hasattr(model, "calls_")


def test_the_region_report_refuses_a_regions_predictions_that_are_not_one_per_row(data):
    x, y = data

    class Fickle(TableRegressor):
        def predict(self, x):
            pred = super().predict(x)
            return pred if len(x) == 200 else pred[:1]

    with pytest.raises(ValueError, match=r"^The predictions hold 1 values for \d+ rows: one per row is needed.$"):
        TreeSlicing(Fickle(), min_support=10, threshold=0.0).analyze(x, y, x, y, ["X1"])


def test_other_columns_and_class_names_pass(data):
    x, y = data
    x = spoiled(x, (3, 2), np.nan)  # not sliced: the model's business
    slicer = HistogramSlicing(TableRegressor(), min_support=10)
    slicer.fit(x, y, ["X1"])
    assert slicer.weak_region
    labels = np.where(x[:, 1] > 0.5, "yes", "no")

    class Words(ThresholdClassifier):
        def predict(self, x):
            return np.where(super().predict(x) == 1, "yes", "no")

    words = HistogramSlicing(Words(cut=0.9), min_support=10)
    words.fit(x, labels, ["X1"])
    assert words.threshold == pytest.approx(np.mean(labels == Words(cut=0.9).predict(x)) / 1.3)


def test_manual_slicing_refuses_what_the_other_slicers_refuse(data):
    x, y = data
    model = TableRegressor()
    box = {"X1": {"lb": 0.5, "ub": 1.0}}
    cases = [
        ((spoiled(x, (2, 1), np.nan), y, x, y),
         "The slicing column X1 holds NaN or infinite values in the training data; the manual slicer"),
        ((x, y, x, spoiled(y, 0, np.inf)), "The test labels hold NaN or infinite values; the manual slicer"),
        ((x, y[:1], x, y), "The training labels hold 1 values for 200 rows"),
    ]
    for arguments, message in cases:
        with pytest.raises(ValueError, match=message):
            ManualSlicing(model).analyze(*arguments, box)
    assert not hasattr(model, "calls_")
    with pytest.raises(ValueError, match="The predictions hold 1 values for 200 rows"):
        ManualSlicing(ScalarPredictor()).evaluate(x, y, box)
    assert ManualSlicing(model).evaluate(spoiled(x, (2, 2), np.nan), y, box)[1] == np.sum(x[:, 1] >= 0.5)


FRONT_ENDS = [(OverFit, "tree"), (OverFit, "histogram"), (UnderFit, "tree"), (UnderFit, "histogram")]
FRONT_IDS = ["overfit tree", "overfit histogram", "underfit tree", "underfit histogram"]
GAP = "the gap analysis needs finite values."

BAD_DETECTOR_INPUT = [
    ("test_x", (4, 1), np.nan, "The slicing column X1 holds NaN or infinite values in the test data; " + GAP),
    ("train_x", (4, 1), np.inf, "The slicing column X1 holds NaN or infinite values in the training data; " + GAP),
    ("train_x", (4, 2), np.nan, "The column X2 holds NaN or infinite values in the training data; " + GAP),
    ("train_y", 4, np.nan, "The training labels hold NaN or infinite values; " + GAP),
    ("test_y", 4, -np.inf, "The test labels hold NaN or infinite values; " + GAP),
]


def detector_data(x, y):
    return {"train_x": x[:100], "train_y": y[:100], "test_x": x[100:], "test_y": y[100:]}


@pytest.mark.parametrize("place, index, bad, message", BAD_DETECTOR_INPUT,
                         ids=["NaN slicing test column", "inf slicing training column", "NaN other column",
                              "NaN training label", "-inf test label"])
@pytest.mark.parametrize("cls, method", FRONT_ENDS, ids=FRONT_IDS)
def test_detectors_refuse_values_that_are_not_finite_before_asking_the_model(data, cls, method, place, index, bad,
                                                                             message):
    sides = detector_data(*data)
    sides[place] = spoiled(sides[place], index, bad)
    model = TableRegressor()
    detector = cls(model, method=method, min_support=10)
    detector.fit(**sides)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        detector.diagnose(feature_name0="X0", feature_name1="X1")
    assert not hasattr(model, "calls_") and detector.diag.detected_region_stats == []
    detector.fit(**detector_data(*data))
    detector.diagnose(feature_name0="X0", feature_name1="X1")  # the clean data are analysed


@pytest.mark.parametrize(
    "kind, change, message",
    [(ScalarPredictor, {}, "The predictions hold 1 values for 100 rows"),
     (NanPredictor, {}, "The predictions hold NaN or infinite values; the gap analysis"),
     (TableRegressor, {"train_y": lambda y: y[:1]}, "The training labels hold 1 values for 100 rows"),
     (TableRegressor, {"test_y": lambda y: y[:1]}, "The test labels hold 1 values for 100 rows"),
     (TableRegressor, {"train_y": lambda y: np.column_stack([y, y])}, "The training labels hold 200 values for 100"),
     (TableRegressor, {"test_y": lambda y: y[:-1]}, "The test labels hold 99 values for 100 rows")],
    ids=["scalar prediction", "NaN prediction", "one training label", "one test label", "two labels per row",
         "a label short"],
)
@pytest.mark.parametrize("cls, method", FRONT_ENDS, ids=FRONT_IDS)
def test_detectors_refuse_labels_and_predictions_that_are_not_one_per_row(data, cls, method, kind, change, message):
    model = kind()
    sides = detector_data(*data)
    for side, edit in change.items():
        sides[side] = edit(sides[side])
    detector = cls(model, method=method, min_support=10)
    detector.fit(**sides)
    with pytest.raises(ValueError, match=message):
        detector.diagnose(feature_name0="X1")
    assert detector.diag.threshold is None
    if change:
        assert not hasattr(model, "calls_")


@pytest.mark.parametrize("cls, who", [(TreeDetector, "the tree detector"), (HistogramDetector, "the histogram "
                                                                                                "detector")])
def test_detectors_fit_refuses_gaps_that_are_not_one_per_row_or_not_finite(data, cls, who):
    x, y = data
    detector = cls(TableRegressor(), min_support=10, threshold=0.5)
    with pytest.raises(ValueError, match="^The gaps hold 1 values for 200 rows: one per row is needed.$"):
        detector.fit(x, y[:1], ["X1"])
    with pytest.raises(ValueError, match=f"^The gaps hold NaN or infinite values; {who} needs finite values.$"):
        detector.fit(x, spoiled(y, 9, np.nan), ["X1"])
    with pytest.raises(ValueError, match=f"^The slicing column X1 holds NaN or infinite values; {who} needs"):
        detector.fit(spoiled(x, (9, 1), np.inf), y, ["X1"])
    detector.fit(x, y, ["X1"])
    assert detector.detected_region


# ---- Input aimed at the native code, each case in a child process ----

PRELUDE = """
import math, sys, warnings
import numpy as np
import pandas as pd
warnings.simplefilter("ignore")
from support.frailscan_models import TableRegressor, ThresholdClassifier
from ombrix.diagnoser import frailscan, gapprobe
from ombrix.diagnoser.frailscan import *
from ombrix.diagnoser.gapprobe import *
rng = np.random.default_rng(0)
x = rng.random((300, 2))
y = np.where(x[:, 0] > 0.6, 2.0, 0.0)
labels = (x[:, 0] > 0.5).astype(int)
labels[:60] = 1 - labels[:60]

class FixedBooster:  # a fitted booster whose node table is `frame`
    def __init__(self, frame): self.frame = frame
    def get_booster(self): return self
    def fit(self, *a): return self
    def trees_to_dataframe(self): return self.frame
"""

HOSTILE = {
    "density bins of zero": (
        "HDRSlicing(TableRegressor(), n_bins=0, min_support=5).fit(x, y, ['X0', 'X1'])",
        "ValueError: n_bins must be a positive number of bins, not 0."),
    "density bins below zero, called directly": (
        "s = HDRSlicing(TableRegressor(), n_bins=-3); s.fidx = [0, 1]; s.fit2d(x, y, np.zeros(300))",
        "ValueError: n_bins must be a positive number of bins, not -3."),
    "density sample of no rows": (
        "HDRSlicing(TableRegressor(), kde_subsample_size=0).fit(x, y, ['X0'])",
        "ValueError: kde_subsample_size must be a positive number of rows, not 0."),
    "density sample, called directly": (
        "s = HDRSlicing(TableRegressor(), kde_subsample_size=-1); s.hdr(x[:, 0], prob=[50], bandwidth=0.1)",
        "ValueError: kde_subsample_size must be a positive number of rows, not -1."),
    "classifier tree without an output per node": ("""
        from sklearn.tree import DecisionTreeClassifier
        from types import SimpleNamespace
        class Hollow(DecisionTreeClassifier):
            def fit(self, X, y):
                super().fit(X, y)
                t = self.tree_
                self.tree_ = SimpleNamespace(value=np.zeros((t.node_count, 0, 2)), n_node_samples=t.n_node_samples,
                                             feature=t.feature, threshold=t.threshold,
                                             children_left=t.children_left, children_right=t.children_right)
                return self
        s = TreeSlicing(ThresholdClassifier())
        s.tree_estimator = Hollow(max_depth=2, min_samples_leaf=5)
        s.fit(x, labels, ['X0'])""",
        "ValueError: the tree's value must hold one row of class weights per node"),
    "tree splitting a feature it was not fitted on": ("""
        from sklearn.tree import DecisionTreeRegressor
        class Elsewhere(DecisionTreeRegressor):
            def fit(self, X, y):
                super().fit(X, y)
                t = self.tree_
                self.tree_ = pd.DataFrame({"value": t.value.ravel(), "n_node_samples": t.n_node_samples,
                                           "feature": np.where(t.feature >= 0, 5, t.feature), "threshold": t.threshold,
                                           "children_left": t.children_left, "children_right": t.children_right})
                return self
        s = TreeSlicing(TableRegressor(), min_support=5, threshold=0.0)
        s.tree_estimator = Elsewhere(max_depth=2, min_samples_leaf=5)
        s.fit(x, y, ['X0'])""",
        "ValueError: A leaf rule bounds the feature f5, but the tree was fitted on 1 slicing column."),
    "tree deeper than the recursion limit": ("""
        from types import SimpleNamespace
        n = 2 * 5000 + 1  # inner node 2d: a leaf on its left, the next inner node on its right
        inner = np.arange(0, n - 1, 2)
        feature, left, right = np.full(n, -2), np.full(n, -1), np.full(n, -1)
        feature[inner], left[inner], right[inner] = 0, inner + 1, inner + 2
        chain = SimpleNamespace(feature=feature, threshold=np.zeros(n), children_left=left, children_right=right,
                                value=np.ones((n, 1, 1)), n_node_samples=np.ones(n, dtype=int))
        list(TreeSlicing(TableRegressor()).dfs(chain, 0, {}))""",
        "RecursionError: maximum recursion depth exceeded"),
    "neighbours past the training rows, several per row": ("""
        class Far:
            def __init__(self, n_neighbors): pass
            def fit(self, x): return self
            def kneighbors(self, x): return None, np.tile([[0, 10**9]], (len(x), 1))
        gapprobe.NearestNeighbors = Far
        TreeDetector(TableRegressor()).analyze(x, y, x, y, ['X0'])""",
        "IndexError: the neighbours of test row 0 lie outside the 300 training rows"),
    "negative neighbours": ("""
        class Behind:
            def __init__(self, n_neighbors): pass
            def fit(self, x): return self
            def kneighbors(self, x): return None, -np.ones((len(x), 1), dtype=np.int64)
        gapprobe.NearestNeighbors = Behind
        HistogramDetector(TableRegressor()).analyze(x, y, x, y, ['X0'])""",
        "IndexError: the neighbours of test row 0 lie outside the 300 training rows"),
    "neighbours of too few rows": ("""
        class Short:
            def __init__(self, n_neighbors): pass
            def fit(self, x): return self
            def kneighbors(self, x): return None, np.zeros((3, 1), dtype=np.int64)
        gapprobe.NearestNeighbors = Short
        TreeDetector(TableRegressor()).analyze(x, y, x, y, ['X0'])""",
        "ValueError: The neighbour search gave positions of shape (3, 1) for 300 test rows"),
    "rows handed back past the column": ("""
        class Stray(HistogramSlicing):
            def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
                return np.array([0, 10**6])
        Stray(TableRegressor(), min_support=1).fit(x, y, ['X0', 'X1'])""",
        "IndexError: index 1000000 is out of bounds"),
    "booster table of uneven columns": ("""
        frame = {"Tree": pd.Series([0, 0, 0]), "Node": pd.Series([0, 1, 2]), "ID": pd.Series(["0-0", "0-1"]),
                 "Feature": pd.Series(["f0", "Leaf", "Leaf"]), "Split": pd.Series([0.5, np.nan, np.nan]),
                 "Yes": pd.Series(["0-1"]), "No": pd.Series(["0-2"]), "Gain": pd.Series([1.0, 2.0, 3.0])}
        s = EnsembleTreeSlicing(TableRegressor())
        s.tree_estimator = FixedBooster(frame)
        s.extract_rules()""",
        "ValueError: the booster's node table holds columns of different lengths"),
    "booster child in another tree": ("""
        rows = [(0, 0, "0-0", "f0", 0.5, "1-1", "0-2", 9.0), (0, 1, "0-1", "Leaf", np.nan, np.nan, np.nan, 1.0),
                (0, 2, "0-2", "Leaf", np.nan, np.nan, np.nan, 2.0), (1, 0, "1-0", "f0", 0.3, "1-1", "1-2", 9.0),
                (1, 1, "1-1", "Leaf", np.nan, np.nan, np.nan, 3.0), (1, 2, "1-2", "Leaf", np.nan, np.nan, np.nan, 4.0)]
        frame = pd.DataFrame(rows, columns=["Tree", "Node", "ID", "Feature", "Split", "Yes", "No", "Gain"])
        s = EnsembleTreeSlicing(TableRegressor())
        s.tree_estimator = FixedBooster(frame)
        s.extract_rules()""",
        "ValueError: the booster's node 1-1 is not a node of tree 0 after its root"),
    "booster feature of another name": ("""
        rows = [(0, 0, "0-0", "height", 0.5, "0-1", "0-2", 9.0), (0, 1, "0-1", "Leaf", np.nan, np.nan, np.nan, 1.0),
                (0, 2, "0-2", "Leaf", np.nan, np.nan, np.nan, 2.0)]
        frame = pd.DataFrame(rows, columns=["Tree", "Node", "ID", "Feature", "Split", "Yes", "No", "Gain"])
        s = EnsembleTreeSlicing(TableRegressor())
        s.tree_estimator = FixedBooster(frame)
        s.extract_rules()""",
        "ValueError: the booster's node table names the feature 'height', not f0, f1, ..."),
    "cell look-up past its table": (
        "EnsembleTreeSlicing(TableRegressor()).predict_func_table(x, [0], [np.array([-np.inf, 0.2, 0.5, np.inf])],"
        " np.zeros(2))",
        "IndexError: index 2 is out of bounds"),
    "grid bounds out of order": ("""
        s = EnsembleTreeSlicing(TableRegressor())
        s.x, s.fidx, s.scores, s.right_inclusive = x, [0, 1], y, False
        s.main_effect = {"f0": {"split_unique_list": [np.array([np.inf, 0.9, 0.1, -np.inf])]},
                         "f1": {"split_unique_list": [np.array([-np.inf, 0.7, 0.5, np.inf])]}}
        s.interaction = {"f0 x f1": {"split_unique_list": [np.array([0.3, -np.inf]), np.array([np.inf, 0.2])]}}
        cells = s.combine_rules()
        return f"{len(cells)} {sum(c['counts'] for c in cells)}"
        """,
        "16 300"),
    "grid bounds of NaN": ("""
        s = EnsembleTreeSlicing(TableRegressor())
        s.x, s.fidx, s.scores, s.right_inclusive = x, [0, 1], y, False
        s.main_effect = {"f0": {"split_unique_list": [np.array([-np.inf, 0.5, np.inf])]},
                         "f1": {"split_unique_list": [np.array([-np.inf, np.nan, 0.5, np.inf])]}}
        s.interaction = {"f0 x f1": {"split_unique_list": [np.array([-np.inf, np.inf]), np.array([np.nan, 0.2])]}}
        s.combine_rules()""",
        "ValueError: A bound of the ensemble's leaf rules or effects is NaN"),
    "leaf rules of NaN bounds": ("""
        draw = np.random.default_rng(4)  # bounds that sort out of bounds when NaN is among them
        rules = []
        for i in range(3000):
            lb, ub = draw.normal(size=2) * 1e3
            lb, ub = np.nan if draw.random() < 0.3 else lb, np.nan if draw.random() < 0.3 else ub
            rules.append({"splits": {"f0": {"lb": lb, "ub": ub}}, "values": 1.0})
        s = EnsembleTreeSlicing(TableRegressor())
        s.all_rules, s.split_calibration, s.right_inclusive = rules, False, False
        s.transform_rules_to_effects()""",
        "ValueError: A bound of the ensemble's leaf rules or effects is NaN"),
    "box over a column shorter than the rows": ("""
        class Tall(np.ndarray):
            def __len__(self): return 10**6
        class Each(TableRegressor):
            def predict(self, x): return np.zeros(len(x))
        ManualSlicing(Each()).evaluate(x.view(Tall), np.zeros(10**6), {"X0": {"lb": 0, "ub": 1}})""",
        "ValueError: The column X0 holds 300 values for 1000000 rows."),
    "second slicing column shorter than the first": ("""
        class Ragged(np.ndarray):
            def __getitem__(self, key):
                part = np.asarray(self)[key]
                return part[:3] if isinstance(key, tuple) and key[1] == 1 else part
        s = TreeSlicing(TableRegressor(), threshold=0.0, min_support=5)
        s.analyze(x.view(Ragged), y, x, y, ['X0', 'X1'])""",
        "ValueError: The slicing columns hold different numbers of rows."),
}


CASE = """
gapprobe.NearestNeighbors = NEIGHBOURS
def case():
{code}
try:
    found = case()
    found = "returned" if found is None else str(found)
except Exception as e:
    found = type(e).__name__ + ": " + str(e)
print({number}, found.replace("\\n", " "), sep="\\t", flush=True)
"""


ONE_D = r"must be two-dimensional \(rows × features\), not of shape \(\d+,\)\.$"
STRATEGIES = [HistogramSlicing, HDRSlicing, TreeSlicing, EnsembleTreeSlicing, HistogramDetector, TreeDetector]
STRATEGY_IDS = SLICER_IDS + ["histogram detector", "tree detector"]


@pytest.mark.parametrize("names", [None, ["X0", "X1", "X2"]], ids=["generated names", "given names"])
@pytest.mark.parametrize("cls", STRATEGIES, ids=STRATEGY_IDS)
def test_one_dimensional_x_is_refused_naming_its_shape(data, cls, names):
    x, y = data
    strategy = cls(TableRegressor(), feature_names=names)
    with pytest.raises(ValueError, match="^x " + ONE_D):
        strategy.fit(x[:, 0], y, ["X0"])
    for which, arguments in [("train_x", (x[:, 0], y, x, y)), ("test_x", (x, y, x[:, 0], y))]:
        with pytest.raises(ValueError, match=f"^{which} " + ONE_D):
            strategy.analyze(*arguments, fnames=["X0"])
    manual = ManualSlicing(TableRegressor(), feature_names=names)
    with pytest.raises(ValueError, match="^test_x " + ONE_D):
        manual.analyze(x, y, x[:, 0], y, {"X0": {"lb": 0, "ub": 1}})
    with pytest.raises(ValueError, match=r"^x must be two-dimensional \(rows × features\), not a single value.$"):
        manual.evaluate(0.5, y, {"X0": {"lb": 0, "ub": 1}})
    assert not hasattr(strategy.estimator, "calls_") and not hasattr(manual.estimator, "calls_")


FRONTS = [(WeakSpot, "histogram"), (OverFit, "tree"), (UnderFit, "histogram")]
FRONT_NAMES = ["weak spot", "overfit", "underfit"]


@pytest.mark.parametrize(
    "change, message",
    [
        ({"method": "forest"}, "^Unknown method 'forest'"),
        ({"test_x": 1}, "^test_x " + ONE_D),
        ({"train_x": 0}, "^train_x " + ONE_D),
        ({"estimator": NeitherKind()}, "_sign"),
    ],
    ids=["unknown method", "one-dimensional test_x", "one-dimensional train_x", "estimator of neither kind"],
)
@pytest.mark.parametrize("cls, method", FRONTS, ids=FRONT_NAMES)
def test_a_refused_fit_leaves_the_earlier_fit_whole(data, cls, method, change, message):
    x, y = data
    front = cls(TableRegressor(), method=method, min_support=5)
    front.fit(x[:100], y[:100], x[100:], y[100:])
    before = dict(vars(front))
    expected = front.diagnose(feature_id0=1)
    settings = {k: v for k, v in change.items() if k in ("method", "estimator")}
    for k, v in settings.items():
        setattr(front, k, v)
    again = {"train_x": x[50:150], "train_y": y[50:150], "test_x": x[150:], "test_y": y[150:]}
    for k in ("train_x", "test_x"):
        if k in change:
            again[k] = again[k][:, change[k]]
    with pytest.raises((ValueError, AttributeError), match=message):
        front.fit(**again)
    for k, v in settings.items():
        setattr(front, k, before[k])
    # The earlier data and the strategy fitted to them stand: the next analysis is the earlier one.
    assert vars(front).keys() == before.keys() and all(vars(front)[k] is before[k] for k in before)
    result = front.diagnose(feature_id0=1)
    assert result == expected if isinstance(expected, str) else result.equals(expected)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"feature_id0": 7}, IndexError, "^feature_id0 is 7, but there are 3 features: give a position from 0 to 2.$"),
        ({"feature_id0": -4}, IndexError, "^feature_id0 is -4, but there are 3 features"),
        ({"feature_id0": 0, "feature_id1": 3}, IndexError, "^feature_id1 is 3, but there are 3 features: give a "
                                                           "position from 0 to 2.$"),
        ({"feature_name0": "X7"}, ValueError, "^feature_name0 'X7' is not a feature of the data; the features are "
                                              "'X0', 'X1', 'X2'.$"),
        ({"feature_id0": 1, "feature_name1": "x1"}, ValueError, "^feature_name1 'x1' is not a feature of the data"),
    ],
    ids=["position past the end", "position before the start", "second position", "unknown name",
         "unknown second name"],
)
@pytest.mark.parametrize("cls, method", FRONTS, ids=FRONT_NAMES)
def test_features_the_data_do_not_have_are_refused_by_setting(data, cls, method, kwargs, error, message):
    x, y = data
    model = TableRegressor()
    front = cls(model, method=method)
    front.fit(x[:100], y[:100], x[100:], y[100:])
    for call in (front.diagnose, front.show):
        with pytest.raises(error, match=message):
            call(**kwargs)
    assert not hasattr(model, "calls_")


@pytest.fixture(scope="module")
def hostile_outcomes():
    """What each case of HOSTILE ends in, run one after the other in a child process; a case that
    ends the child is noted as a crash, and the cases after it run in a new child."""
    names, outcomes = list(HOSTILE), {}
    path = os.pathsep.join([str(Path(__file__).parent), os.environ.get("PYTHONPATH", "")])
    pending = list(range(len(names)))
    while pending:
        script = PRELUDE + "NEIGHBOURS = gapprobe.NearestNeighbors\n" + "".join(
            CASE.format(code=textwrap.indent(textwrap.dedent(HOSTILE[names[i]][0]).strip(), "    "), number=i)
            for i in pending)
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600,
                              env={**os.environ, "PYTHONPATH": path})
        for line in done.stdout.splitlines():
            number, _, found = line.partition("\t")
            outcomes[names[int(number)]] = found
        pending = [i for i in pending if names[i] not in outcomes]
        if pending:
            outcomes[names[pending.pop(0)]] = f"crashed (exit {done.returncode}): {done.stderr[-1500:]}"
    return outcomes


@pytest.mark.parametrize("name", list(HOSTILE))
def test_hostile_input_ends_in_a_clear_error_not_a_crash(hostile_outcomes, name):
    assert HOSTILE[name][1] in hostile_outcomes[name]
