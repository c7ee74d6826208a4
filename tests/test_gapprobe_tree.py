"""TreeDetector: the regression tree on the gap, its leaf rules, and the leaves past the threshold as regions."""

import numpy as np
import pytest

from ombrix.diagnoser.gapprobe import TreeDetector

from support.frailscan_models import TableRegressor

# A gap of 0 on the lower half of the first column and 2 on the upper half.
X = np.column_stack([np.linspace(0, 1, 100), np.linspace(5, 6, 100)[::-1]])
GAP = np.where(X[:, 0] >= 0.5, 2.0, 0.0)


def detector(**settings):
    settings = {"threshold": 1.0, "min_support": 10, **settings}
    return TreeDetector(TableRegressor(), **settings)


def test_constructor_settings_and_tree():
    tree = TreeDetector("model", None, "Underfit", 1.3, None, 2, 4, 7, {"score_name": "S", "greater_is_better": 1,
                                                                       "score_func": len})
    assert (tree.mode, tree.n_neighbors, tree.max_depth, tree.min_support, tree._sign) == ("Underfit", 2, 4, 7, -1)
    assert type(tree.tree_estimator).__name__ == "DecisionTreeRegressor"
    assert tree.tree_estimator.get_params()["max_depth"] == 4
    assert tree.tree_estimator.get_params()["min_samples_leaf"] == 7
    assert tree.tree_estimator.get_params()["random_state"] is None


@pytest.mark.parametrize(
    "mode, side",
    [("Overfit", "upper"), ("Underfit", "lower")],
)
def test_leaves_past_the_threshold_become_regions_bounded_by_the_data(mode, side):
    tree = detector(mode=mode)
    assert tree.fit(X, GAP, ["X0"]) is None
    assert tree.x is X and tree.y is GAP and tree.feature_names == ["X0", "X1"] and tree.fidx == [0]
    assert [r["counts"] for r in tree.rule_list] == [50, 50] and [r["values"] for r in tree.rule_list] == [0, 2]
    split = tree.tree_estimator.tree_.threshold[0]
    [region] = tree.detected_region
    assert list(region) == ["lb1", "ub1", "MSE", "Support"]
    expected = (split, 1.0, 2.0) if side == "upper" else (0.0, split, 0.0)
    assert (region["lb1"], region["ub1"], region["MSE"], region["Support"]) == (*expected, 50)


@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]], ids=["one feature", "two features"])
def test_a_tree_without_a_split_spans_the_full_range(fnames):
    tree = detector(min_support=60)  # two leaves of 60 cannot hold 100 rows: no split
    tree.fit(X, GAP, fnames)
    assert tree.rule_list == [{"splits": {}, "values": 1.0, "counts": 100}]
    [region] = tree.detected_region  # the mean gap equals the threshold: selected
    if len(fnames) == 1:
        assert region == {"lb1": 0.0, "ub1": 1.0, "MSE": 1.0, "Support": 100}
    else:
        assert region == {"lb1": 0.0, "lb2": 5.0, "ub1": 1.0, "ub2": 6.0, "MSE": 1.0, "Support": 100}


def test_names_repeated_or_reordered():
    tree = detector(feature_names=("a", "b"))
    tree.fit(X, GAP, ["b", "b"])
    assert tree.fidx == [1] and tree.feature_names == ["a", "b"]
    tree.fit(X, GAP, ["b", "a", "b"])
    assert tree.fidx == [1, 0]
    [region] = tree.detected_region  # "f0" is column b, which falls as the gap rises
    assert list(region)[:4] == ["lb1", "lb2", "ub1", "ub2"]
    assert (region["lb1"], region["ub2"]) == (5.0, 1.0)
    assert region["ub1"] <= 5.5 or region["lb2"] > 0.49  # the tree may split on either column


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]])
def test_no_feature_or_three_features_are_refused(fnames):
    tree = detector()
    x = np.column_stack([X, X[:, 0]])
    with pytest.raises(ValueError, match="^Only Support at most two slicing features.$"):
        tree.fit(x, GAP, fnames)
    assert tree.x is x and not hasattr(tree, "rule_list")


def test_regions_are_ordered_by_signed_gap_and_unknown_names_fail():
    gap = np.select([X[:, 0] < 0.25, X[:, 0] < 0.5, X[:, 0] < 0.75], [3.0, 0.0, 5.0], 4.0)
    tree = detector(threshold=3.0)
    tree.fit(X, gap, ["X0"])
    assert [r["MSE"] for r in tree.detected_region] == [5.0, 4.0, 3.0]
    with pytest.raises(ValueError):
        tree.fit(X, gap, ["nope"])
    assert tree.fidx == [0]


def test_a_column_that_is_not_finite_is_refused_before_the_tree():
    x = X.copy()
    x[3, 0] = np.nan
    with pytest.raises(ValueError, match="X0 holds NaN or infinite values; the tree detector needs finite values."):
        detector().fit(x, GAP, ["X0", "X1"])


@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
@pytest.mark.parametrize("min_support, leaf", [(0, 1), (np.int64(0), 1), (-3, 1), (7, 7)])
def test_a_support_below_one_row_grows_leaves_of_one_row(mode, min_support, leaf):
    """Min Sample 0 means no support filter: the tree still needs leaves of at least one row."""
    tree = detector(mode=mode, min_support=min_support)
    tree.fit(X[::5], GAP[::5], ["X0"])
    assert tree.tree_estimator.get_params()["min_samples_leaf"] == leaf and tree.min_support is min_support
    assert [r["counts"] for r in tree.rule_list] == [10, 10] and len(tree.detected_region) == 1
