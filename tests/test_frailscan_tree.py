"""Tree slicing: the leaf-rule walk, weak-leaf selection and fit on real scikit-learn models."""

import copy
import gc
import math
import weakref
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from ombrix.diagnoser import frailscan
from ombrix.diagnoser.frailscan import BaseSlicing, TreeSlicing

from literal.tree import literal_walk

INF = math.inf
TOO_MANY = "Only Support at most two slicing features."


def shape(rules):
    """Rules as nested lists of pairs, so that comparing them also compares the order of keys."""
    return [[(k, list(v.items())) for k, v in r["splits"].items()] + [r["values"], r["counts"]] for r in rules]


def typed(rules):
    """Rules as nested lists that also hold every key order and the type of every number."""
    def number(v):
        return type(v), v
    return [[list(r)] + [(k, [(b, *number(v)) for b, v in bounds.items()]) for k, bounds in r["splits"].items()]
            + [number(r["values"]), number(r["counts"])] for r in rules]


def nodes(feature, threshold, left, right, value, counts):
    """A hand-built tree with scikit-learn's node arrays (a value per node as a one-by-one array)."""
    return SimpleNamespace(
        feature=np.array(feature), threshold=np.array(threshold, dtype=float), children_left=np.array(left),
        children_right=np.array(right), value=np.array(value, dtype=float).reshape(-1, 1, 1),
        n_node_samples=np.array(counts))


LEAF = nodes([-2], [-2], [-1], [-1], [4.0], [10])
STUMP = nodes([0, -2, -2], [1.5, -2, -2], [1, -1, -1], [2, -1, -1], [3.0, 1.0, 5.0], [10, 4, 6])
# Feature 0 tested at 5, then again at 2 on the left branch.
TWICE = nodes([0, 0, -2, -2, -2], [5, 2, -2, -2, -2], [1, 2, -1, -1, -1], [4, 3, -1, -1, -1],
              [0, 0, 1.0, 2.0, 3.0], [9, 6, 3, 3, 3])
# Feature 1 at the root, feature 0 below its right child.
CROSSED = nodes([1, -2, 0, -2, -2], [0, -2, 3, -2, -2], [1, -1, 3, -1, -1], [2, -1, 4, -1, -1],
                [0, 7.0, 0, 8.0, 9.0], [9, 3, 6, 2, 4])

WALK_CASES = [
    (LEAF, [{"splits": {}, "values": 4.0, "counts": 10}]),
    (STUMP, [{"splits": {"f0": {"ub": 1.5, "lb": -INF}}, "values": 1.0, "counts": 4},
             {"splits": {"f0": {"lb": 1.5, "ub": INF}}, "values": 5.0, "counts": 6}]),
    (TWICE, [{"splits": {"f0": {"ub": 2.0, "lb": -INF}}, "values": 1.0, "counts": 3},
             {"splits": {"f0": {"ub": 5.0, "lb": 2.0}}, "values": 2.0, "counts": 3},
             {"splits": {"f0": {"lb": 5.0, "ub": INF}}, "values": 3.0, "counts": 3}]),
    (CROSSED, [{"splits": {"f1": {"ub": 0.0, "lb": -INF}}, "values": 7.0, "counts": 3},
               {"splits": {"f1": {"lb": 0.0, "ub": INF}, "f0": {"ub": 3.0, "lb": -INF}}, "values": 8.0, "counts": 2},
               {"splits": {"f1": {"lb": 0.0, "ub": INF}, "f0": {"lb": 3.0, "ub": INF}}, "values": 9.0, "counts": 4}]),
]


@pytest.fixture(scope="module")
def slicer():
    x = np.arange(20.0).reshape(10, 2)
    return TreeSlicing(LinearRegression().fit(x, x[:, 0]))


@pytest.mark.parametrize("tree, expected", WALK_CASES, ids=["leaf", "stump", "feature twice", "second feature first"])
def test_walk_yields_each_leaf_with_its_bounds_left_first(slicer, tree, expected):
    start = {}
    rules = list(slicer.dfs(tree, 0, start))
    assert shape(rules) == shape(expected)
    assert shape(rules) == shape(literal_walk(tree, 0, {}))
    assert start == {}
    # Every rule owns its bounds, except a root leaf, which hands back the caller's own.
    if len(rules) == 1:
        assert rules[0]["splits"] is start
    else:
        inner = [id(b) for r in rules for b in r["splits"].values()]
        assert len(set(inner)) == len(inner) and len({id(r["splits"]) for r in rules}) == len(rules)


@pytest.mark.parametrize("rows", [slice(None), slice(None, None, -1)], ids=["in node order", "reversed"])
def test_walk_reads_a_node_table_by_column_name_and_node_label(slicer, rows):
    table = pd.DataFrame({"value": [0.5, 0.25, 0.75], "n_node_samples": [10, 4, 6], "feature": [0, -2, -2],
                          "threshold": [1.5, -2.0, -2.0], "children_left": [1, -1, -1], "children_right": [2, -1, -1]})
    table = table.iloc[rows]
    rules = list(slicer.dfs(table, 0, {}))
    assert typed(rules) == typed(literal_walk(table, 0, {}))
    assert shape(rules) == shape([{"splits": {"f0": {"ub": 1.5, "lb": -INF}}, "values": 0.25, "counts": 4},
                                  {"splits": {"f0": {"lb": 1.5, "ub": INF}}, "values": 0.75, "counts": 6}])


@pytest.mark.parametrize("tree, start", [(LEAF, 0), (STUMP, 2), (TWICE, 3)], ids=["root leaf", "right leaf", "inner leaf"])
def test_walk_from_a_leaf_hands_back_the_callers_own_bounds(slicer, tree, start):
    rule = {"f1": {"lb": 0.5, "ub": 2.0}, "f0": {"ub": 9.0, "lb": -INF}}
    [leaf] = slicer.dfs(tree, start, rule)
    assert leaf["splits"] is rule and list(leaf) == ["splits", "values", "counts"]
    assert (leaf["values"], leaf["counts"]) == (tree.value[start, 0, 0], tree.n_node_samples[start])


def test_walk_from_an_inner_node_narrows_the_bounds_it_is_given(slicer):
    start = {"f0": {"lb": 1.0, "ub": 9.0}, "other": {"ub": 2, "lb": 0}}
    before = copy.deepcopy(start)
    rules = list(slicer.dfs(TWICE, 1, start))
    assert shape(rules) == shape([
        {"splits": {"f0": {"lb": 1.0, "ub": 2.0}, "other": {"ub": 2, "lb": 0}}, "values": 1.0, "counts": 3},
        {"splits": {"f0": {"lb": 2.0, "ub": 9.0}, "other": {"ub": 2, "lb": 0}}, "values": 2.0, "counts": 3}])
    assert start == before


@pytest.mark.parametrize("depth", [1, 3, 6, None])
def test_walk_equals_the_step_by_step_walk_on_fitted_trees(slicer, depth):
    rng = np.random.default_rng(depth or 0)
    x = rng.normal(size=(800, 3))
    y = x[:, 0] ** 2 + np.sin(3 * x[:, 1]) - x[:, 2] + rng.normal(scale=0.1, size=800)
    tree = DecisionTreeRegressor(max_depth=depth, min_samples_leaf=5, random_state=0).fit(x, y).tree_
    rules = list(slicer.dfs(tree, 0, {}))
    assert typed(rules) == typed(literal_walk(tree, 0, {}))
    assert sum(r["counts"] for r in rules) == 800


class Recording(TreeSlicing):
    """Notes every call of its walk and tags each rule with the nodes it passes on the way back up."""

    def dfs(self, tree, curr_node_idx, rule):
        self.calls.append(int(curr_node_idx))
        for found in super().dfs(tree, curr_node_idx, rule):
            found.setdefault("path", []).append(int(curr_node_idx))
            yield found


def test_walk_recurses_through_the_instances_own_dfs_as_rules_are_taken(slicer):
    walker = Recording(slicer.estimator)
    walker.calls = []
    walk = walker.dfs(CROSSED, 0, {})
    taken = []
    for expected_calls in [[0, 1], [0, 1, 2, 3], [0, 1, 2, 3, 4]]:
        taken.append(next(walk))
        assert walker.calls == expected_calls
    assert next(walk, None) is None and walker.calls == [0, 1, 2, 3, 4]
    assert [r["path"] for r in taken] == [[1, 0], [3, 2, 0], [4, 2, 0]]
    assert [r["values"] for r in taken] == [7.0, 8.0, 9.0]


def test_walk_copies_the_right_branch_bounds_only_once_the_left_subtree_is_taken(slicer):
    rule = {"f1": {"lb": 0.0, "ub": 9.0}}
    walk = slicer.dfs(STUMP, 0, rule)
    left = next(walk)
    # The consumer edits the left rule and the bounds it passed in before asking for more.
    left["splits"]["f1"]["lb"] = -5.0
    left["splits"]["f0"]["ub"] = 100.0
    rule["f1"]["ub"] = 4.0
    right = next(walk)
    assert shape([right]) == shape([{"splits": {"f1": {"lb": 0.0, "ub": 4.0}, "f0": {"lb": 1.5, "ub": INF}},
                                     "values": 5.0, "counts": 6}])
    assert right["splits"]["f1"] is not rule["f1"]
    assert next(walk, None) is None


@pytest.mark.parametrize(
    "tree, start, error",
    [
        (nodes([0, -2], [1.0, -2], [0, -1], [1, -1], [0, 1.0], [2, 1]), 0, ValueError),  # a path back to the root
        (nodes([0, 0, -2], [1.0, 2.0, -2], [1, 2, -1], [2, 1, -1], [0, 0, 1.0], [3, 2, 1]), 0, ValueError),
        (STUMP, 3, IndexError),
        (STUMP, -1, IndexError),  # read from the end, it would be a leaf
        (nodes([0, -2, -2], [1.5, -2, -2], [-2, -1, -1], [2, -1, -1], [3.0, 1.0, 5.0], [10, 4, 6]), 0, IndexError),
        (SimpleNamespace(feature=[0, -2], threshold=[1.0, -2.0], children_left=[5, -1], children_right=[1, -1],
                         value=[0.0, 1.0], n_node_samples=[2, 1]), 0, IndexError),
        (SimpleNamespace(feature=[-2], threshold=[-2.0], children_left=[-1], children_right=[-1], value=[1.0]), 0,
         AttributeError),
        (pd.DataFrame({"value": [1.0], "feature": [-2], "threshold": [-2.0], "children_left": [-1],
                       "children_right": [-1]}), 0, AttributeError),
    ],
    ids=["cycle", "cycle below the root", "start outside", "negative start", "negative child", "child outside a list",
         "missing field", "missing column"],
)
def test_walk_reads_nothing_until_asked_and_ends_on_a_broken_tree(slicer, tree, start, error):
    walk = slicer.dfs(tree, start, {})
    with pytest.raises(error):
        list(walk)
    assert list(walk) == []



class SelfReaching(TreeSlicing):
    """Hands its own walk in progress back as the walk of a child."""

    def dfs(self, tree, curr_node_idx, rule):
        if curr_node_idx == 0:
            self.walk = super().dfs(tree, curr_node_idx, rule)
            return self.walk
        return self.walk


def test_a_walk_held_in_a_cycle_is_collected_and_one_reaching_itself_is_refused(slicer):
    walker = SelfReaching(slicer.estimator)
    walk = walker.dfs(STUMP, 0, {})
    with pytest.raises(ValueError, match="already executing"):
        next(walk)
    assert list(walk) == []
    held = SelfReaching(slicer.estimator)
    held.walk = held.dfs(STUMP, 0, {})  # the slicer holds its walk, which holds the slicer
    alive = weakref.ref(held)
    del held
    gc.collect()
    assert alive() is None

# Weak-leaf selection: the walk is replaced by fixed rules, the data span [0, 10] and [-1, 1].
X = np.column_stack([np.linspace(0, 10, 60), np.linspace(-1, 1, 60)])


def rule(value, count=5, **splits):
    return {"splits": {k: {"lb": lb, "ub": ub} for k, (lb, ub) in splits.items()}, "values": value, "counts": count}


class FixedRules(TreeSlicing):
    rules = []

    def dfs(self, tree, curr_node_idx, rule):
        return iter(copy.deepcopy(self.rules))


GREATER = {"score_name": "Hit", "greater_is_better": True, "score_func": lambda label, pred: np.abs(label - pred)}

SELECTION_CASES = [
    # lower is better: scores at or above the threshold are weak, the highest first
    (None, ["X0"], [rule(0.5, f0=(-INF, 2.5)), rule(2.0, 7, f0=(2.5, 5.0)), rule(1.0, f0=(5.0, 7.5)),
                    rule(3.0, f0=(7.5, INF))],
     [{"lb1": 7.5, "ub1": 10.0, "MSE": 3.0, "Support": 5}, {"lb1": 2.5, "ub1": 5.0, "MSE": 2.0, "Support": 7},
      {"lb1": 5.0, "ub1": 7.5, "MSE": 1.0, "Support": 5}]),
    # greater is better: scores at or below the threshold are weak, the lowest first; ties keep walk order
    (GREATER, ["X0"], [rule(0.5, 1, f0=(-INF, 2.0)), rule(2.0, f0=(2.0, 4.0)), rule(0.5, 2, f0=(4.0, INF))],
     [{"lb1": 0.0, "ub1": 2.0, "Hit": 0.5, "Support": 1}, {"lb1": 4.0, "ub1": 10.0, "Hit": 0.5, "Support": 2}]),
    # bounds beyond the data are clipped to its range; a leaf with no split spans all of it
    (None, ["X0"], [rule(4.0, f0=(-3.0, 12.0))], [{"lb1": 0.0, "ub1": 10.0, "MSE": 4.0, "Support": 5}]),
    (None, ["X0"], [rule(4.0, 60)], [{"lb1": 0.0, "ub1": 10.0, "MSE": 4.0, "Support": 60}]),
    # two features: an unsplit feature spans its column; the keys run lb1, lb2, ub1, ub2
    (None, ["X0", "X1"], [rule(2.0, f0=(-INF, 4.0)), rule(5.0, f1=(0.25, INF)), rule(3.0, f1=(-INF, 0.5), f0=(6.0, 8.0)),
                          rule(1.5)],
     [{"lb1": 0.0, "lb2": 0.25, "ub1": 10.0, "ub2": 1.0, "MSE": 5.0, "Support": 5},
      {"lb1": 6.0, "lb2": -1.0, "ub1": 8.0, "ub2": 0.5, "MSE": 3.0, "Support": 5},
      {"lb1": 0.0, "lb2": -1.0, "ub1": 4.0, "ub2": 1.0, "MSE": 2.0, "Support": 5},
      {"lb1": 0.0, "lb2": -1.0, "ub1": 10.0, "ub2": 1.0, "MSE": 1.5, "Support": 5}]),
    # the second named feature comes first: "f0" and "lb1" are column 1
    (None, ["X1", "X0"], [rule(2.0, f0=(-INF, 0.0), f1=(5.0, INF))],
     [{"lb1": -1.0, "lb2": 5.0, "ub1": 0.0, "ub2": 10.0, "MSE": 2.0, "Support": 5}]),
    (None, ["X0"], [rule(0.5), rule(0.9)], []),
]


@pytest.mark.parametrize("config, fnames, rules, expected", SELECTION_CASES,
                         ids=["lower is better", "greater is better", "clipped", "no split", "two features",
                              "named in reverse", "none weak"])
def test_weak_leaves_become_clipped_regions_worst_first(config, fnames, rules, expected):
    slicer = FixedRules(LinearRegression().fit(X, X[:, 0]), threshold=1.0, score_config=config)
    slicer.rules = rules
    slicer.fit(X, X[:, 0], fnames)
    assert slicer.rule_list == rules
    assert slicer.weak_region == expected
    assert [list(r) for r in slicer.weak_region] == [list(r) for r in expected]


@pytest.fixture(scope="module")
def regression():
    """Three columns in [0, 1]; the response is noisy where column 1 passes 0.75."""
    rng = np.random.default_rng(0)
    x = rng.uniform(size=(600, 3))
    y = 2 * x[:, 0] + np.where(x[:, 1] > 0.75, 3.0, 0.1) * rng.normal(size=600)
    return x, y, LinearRegression().fit(x, y)


@pytest.fixture(scope="module")
def classification():
    """Labels by column 0, half of them flipped where column 2 is below 0.3."""
    rng = np.random.default_rng(1)
    x = rng.uniform(size=(800, 3))
    labels = (x[:, 0] > 0.5).astype(int)
    flip = (x[:, 2] < 0.3) & (rng.uniform(size=800) < 0.5)
    labels[flip] = 1 - labels[flip]
    return x, labels, LogisticRegression().fit(x, labels)


def in_box(x, rule, fidx):
    """The rows a leaf holds in the tree's own convention, lb < value <= ub."""
    keep = np.ones(len(x), dtype=bool)
    for key, bounds in rule["splits"].items():
        column = x[:, fidx[int(key[1:])]]
        keep &= (bounds["lb"] < column) & (column <= bounds["ub"])
    return keep


def test_fit_regressor_one_feature(regression):
    x, y, model = regression
    slicer = TreeSlicing(model, feature_names=("a", "b", "c"), min_support=40)
    assert slicer.fit(x, y, ["b", "b"]) is None
    scores = (y - model.predict(x)) ** 2
    np.testing.assert_array_equal(slicer.scores, scores)
    assert slicer.threshold == 1.3 * scores.mean()
    assert (slicer.x is x, slicer.y is y, slicer.feature_names, slicer.fidx) == (True, True, ["a", "b", "c"], [1])
    assert slicer.tree_estimator.n_features_in_ == 1
    # Each leaf holds its rows' mean score and count.
    assert sum(r["counts"] for r in slicer.rule_list) == 600
    for r in slicer.rule_list:
        rows = in_box(x, r, slicer.fidx)
        assert r["counts"] == rows.sum() >= 40
        assert r["values"] == pytest.approx(scores[rows].mean())
    weak = [r for r in slicer.rule_list if r["values"] >= slicer.threshold]
    assert [w["MSE"] for w in slicer.weak_region] == sorted((r["values"] for r in weak), reverse=True)
    # The weak regions lie in the noisy stretch and reach the column's maximum.
    assert all(0.7 <= w["lb1"] < w["ub1"] <= x[:, 1].max() for w in slicer.weak_region)
    assert max(w["ub1"] for w in slicer.weak_region) == x[:, 1].max()

    # Labels in a pandas series give the same leaves.
    again = TreeSlicing(model, feature_names=("a", "b", "c"), min_support=40)
    again.fit(x, pd.Series(y), ["b"])
    assert shape(again.rule_list) == shape(slicer.rule_list)

    # A later fit on other data keeps the first threshold.
    first = slicer.threshold
    slicer.fit(x[:300], y[:300] * 3, ["c"])
    assert slicer.threshold == first and slicer.fidx == [2]


def test_fit_classifier_two_features(classification):
    x, labels, model = classification
    slicer = TreeSlicing(model, min_support=40)
    slicer.fit(x, labels, ["X2", "X0"])
    correct = (labels == model.predict(x)).astype(int)
    np.testing.assert_array_equal(slicer.scores, correct)
    assert slicer.threshold == (1 / 1.3) * correct.mean()
    assert (slicer.feature_names, slicer.fidx) == (["X0", "X1", "X2"], [2, 0])
    assert isinstance(slicer.tree_estimator, DecisionTreeClassifier) and slicer.tree_estimator.n_features_in_ == 2
    # A leaf's value is its share of correct predictions.
    for r in slicer.rule_list:
        rows = in_box(x, r, slicer.fidx)
        assert r["counts"] == rows.sum()
        assert r["values"] == pytest.approx(correct[rows].mean(), rel=1e-12)
    assert [list(w) for w in slicer.weak_region] == [["lb1", "lb2", "ub1", "ub2", "ACC", "Support"]] * len(
        slicer.weak_region)
    accuracies = [w["ACC"] for w in slicer.weak_region]
    assert accuracies == sorted(accuracies) and all(a <= slicer.threshold for a in accuracies)
    # Column 2 comes first, and the weak regions lie where its labels were flipped.
    assert slicer.weak_region and all(w["ub1"] < 0.31 for w in slicer.weak_region)


class CountingTree(DecisionTreeClassifier):
    """A classifier tree whose `tree_.value` holds each node's class counts, as older scikit-learn
    stored them, where newer releases store the shares."""

    def fit(self, X, y, sample_weight=None, check_input=True):
        super().fit(X, y, sample_weight=sample_weight, check_input=check_input)
        tree = self.tree_
        self.tree_ = SimpleNamespace(
            value=tree.value * tree.weighted_n_node_samples[:, None, None], n_node_samples=tree.n_node_samples,
            feature=tree.feature, threshold=tree.threshold, children_left=tree.children_left,
            children_right=tree.children_right)
        return self


def test_leaf_scores_are_shares_of_correct_predictions_from_a_tree_of_counts(classification):
    x, labels, model = classification
    shares, counts = TreeSlicing(model, min_support=30), TreeSlicing(model, min_support=30)
    counts.tree_estimator = CountingTree(max_depth=3, min_samples_leaf=30)
    for slicer in (shares, counts):
        slicer.tree_estimator.random_state = 0
        slicer.fit(x, labels, ["X2", "X0"])
    assert counts.tree_estimator.tree_.value.max() > 1
    for r in counts.rule_list:
        assert r["values"] == pytest.approx(counts.scores[in_box(x, r, counts.fidx)].mean(), rel=1e-12)
    assert [r["values"] for r in counts.rule_list] == pytest.approx([r["values"] for r in shares.rule_list], rel=1e-12)
    assert counts.weak_region and [w["ACC"] for w in counts.weak_region] == pytest.approx(
        [w["ACC"] for w in shares.weak_region], rel=1e-12)


def test_classifier_rules_walk_the_class_share_table(classification):
    x, labels, model = classification
    slicer = TreeSlicing(model, min_support=20, max_depth=4)
    slicer.fit(x, labels, ["X2", "X1"])
    tree = slicer.tree_estimator.tree_
    table = pd.DataFrame({"value": tree.value[:, 0, 1] / tree.value[:, 0, :].sum(axis=1),
                          "n_node_samples": tree.n_node_samples, "feature": tree.feature,
                          "threshold": tree.threshold, "children_left": tree.children_left,
                          "children_right": tree.children_right})
    assert typed(slicer.rule_list) == typed(literal_walk(table, 0, {}))


class Walked(TreeSlicing):
    """Overrides the walk with itself, so fit takes every rule through it; notes each call."""

    def dfs(self, tree, curr_node_idx, rule):
        self.calls.append((tree, curr_node_idx, copy.deepcopy(rule)))
        return super().dfs(tree, curr_node_idx, rule)


@pytest.mark.parametrize("data, fnames", [("regression", ["X1"]), ("regression", ["X1", "X0"]),
                                          ("classification", ["X2", "X0"])])
def test_fit_takes_the_rules_natively_exactly_as_the_walk_gives_them(request, data, fnames):
    x, y, model = request.getfixturevalue(data)
    native, walked = TreeSlicing(model, max_depth=5, min_support=10), Walked(model, max_depth=5, min_support=10)
    walked.calls = []
    for slicer in (native, walked):
        slicer.tree_estimator.random_state = 0
        slicer.fit(x, y, fnames)
    tree, start, rule = walked.calls[0]
    assert (start, rule) == (0, {}) and len(walked.calls) == walked.tree_estimator.tree_.node_count
    assert tree is walked.tree_estimator.tree_ if data == "regression" else isinstance(tree, pd.DataFrame)
    assert len(native.rule_list) > 8
    assert typed(native.rule_list) == typed(walked.rule_list)
    assert native.weak_region == walked.weak_region


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]])
def test_a_tree_without_split_gives_one_region_over_the_whole_range(kind, fnames):
    # Fewer rows than two leaves need: the tree is a single leaf, weak by the given threshold.
    x = np.column_stack([np.linspace(-2, 3, 40), np.linspace(5, 9, 40)])
    if kind == "regressor":
        y = x[:, 0] + np.linspace(0, 1, 40) ** 2
        slicer = TreeSlicing(LinearRegression().fit(x, x[:, 0]), threshold=0.0)
    else:
        y = (x[:, 0] > 0).astype(int)
        slicer = TreeSlicing(DecisionTreeClassifier(max_depth=1).fit(x, x[:, 0] > 1), threshold=1.0)
    slicer.fit(x, y, fnames)
    [leaf] = slicer.rule_list
    assert (leaf["splits"], leaf["counts"]) == ({}, 40)
    assert leaf["values"] == pytest.approx(np.mean(slicer.scores), rel=1e-12) and 0 < leaf["values"] < 1
    region = {"lb1": -2.0, "ub1": 3.0} if len(fnames) == 1 else {"lb1": -2.0, "lb2": 5.0, "ub1": 3.0, "ub2": 9.0}
    region.update({slicer.score_name: leaf["values"], "Support": 40})
    assert slicer.weak_region == [region] and list(slicer.weak_region[0]) == list(region)


def test_a_perfect_regressor_is_one_weak_region_of_score_zero():
    x = np.column_stack([np.arange(100.0), np.arange(100.0) % 7])
    y = np.sin(x[:, 0])
    slicer = TreeSlicing(DecisionTreeRegressor().fit(x, y))
    slicer.fit(x, y, ["X1"])
    assert slicer.threshold == 0
    assert slicer.weak_region == [{"lb1": 0.0, "ub1": 6.0, "MSE": 0.0, "Support": 100}]


@pytest.mark.parametrize("flip, expected", [(False, []), (True, [{"lb1": 0.0, "ub1": 99.0, "ACC": 0.0, "Support": 100}])],
                         ids=["every prediction right", "every prediction wrong"])
def test_scores_of_a_single_class_give_the_share_of_correct_predictions(flip, expected):
    x = np.column_stack([np.arange(100.0), np.arange(100.0) % 3])
    labels = (x[:, 0] > 40).astype(int)
    slicer = TreeSlicing(DecisionTreeClassifier().fit(x, labels))
    slicer.fit(x, 1 - labels if flip else labels, ["X0"])
    assert [r["values"] for r in slicer.rule_list] == [0.0 if flip else 1.0]
    assert slicer.weak_region == expected


@pytest.mark.parametrize("fnames", [[], ["X0", "X1", "X2"]], ids=["none", "three"])
def test_fit_refuses_other_than_one_or_two_features(regression, fnames):
    x, y, model = regression
    slicer = TreeSlicing(model)
    slicer.fit(x, y, ["X0"])
    rules, regions, tree = slicer.rule_list, slicer.weak_region, slicer.tree_estimator.tree_
    with pytest.raises(ValueError, match=f"^{TOO_MANY}$"):
        slicer.fit(x[:200], y[:200], fnames)
    # The inputs and columns of the failed fit are kept; the tree's results are the last fit's.
    assert slicer.x.shape == (200, 3) and len(slicer.scores) == 200 and slicer.fidx == list(range(len(fnames)))
    assert slicer.rule_list is rules and slicer.weak_region is regions and slicer.tree_estimator.tree_ is tree


def test_fit_refuses_a_name_it_does_not_know(regression):
    x, y, model = regression
    with pytest.raises(ValueError, match="'Z' is not in list"):
        TreeSlicing(model).fit(x, y, ["X0", "Z"])


@pytest.mark.parametrize(
    "estimator, config, tree",
    [
        (LinearRegression(), None, DecisionTreeRegressor),
        (LogisticRegression(), None, DecisionTreeClassifier),
        (LogisticRegression(), GREATER, DecisionTreeClassifier),
    ],
    ids=["regressor", "classifier", "configured score"],
)
def test_constructor_builds_the_tree_of_the_estimator_kind(estimator, config, tree):
    slicer = TreeSlicing(estimator, None, 1.3, None, 2, 7, config)
    assert (slicer.max_depth, slicer.min_support) == (2, 7)
    assert type(slicer.tree_estimator) is tree
    assert (slicer.tree_estimator.max_depth, slicer.tree_estimator.min_samples_leaf) == (2, 7)


def test_class_layout_and_documentation():
    assert TreeSlicing.__bases__ == (BaseSlicing,)
    assert [n for n in vars(TreeSlicing) if n in ("__init__", "dfs", "fit", "visualize_tree")] == [
        "__init__", "dfs", "fit", "visualize_tree"]
    doc = TreeSlicing.__doc__
    assert doc.startswith("Tree based slicing for analyzing 1D or 2D features.\n\nExample\n-------\n")
    for call in ["TreeSlicing(estimator=estimator)", 'analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])',
                 "global_visualize()", "local_visualize(region_id=0)"]:
        assert call in doc


def test_an_estimator_of_neither_kind_has_no_tree():
    class Neither(BaseEstimator):
        def predict(self, x):
            return np.zeros(len(x))

    slicer = TreeSlicing(Neither(), score_config=GREATER)
    assert not hasattr(slicer, "tree_estimator")
    with pytest.raises(AttributeError, match="tree_estimator"):
        slicer.fit(X, X[:, 0], ["X0"])


def test_visualize_tree_labels_splits_with_the_slicing_feature_names(regression, monkeypatch):
    x, y, _ = regression
    x = np.column_stack([x, x[:, 1]])
    slicer = TreeSlicing(LinearRegression().fit(x, y))
    slicer.fit(x, y, ["X3", "X1"])
    calls = []
    monkeypatch.setattr(frailscan, "plt", SimpleNamespace(figure=lambda **kw: calls.append(("figure", kw)),
                                                          show=lambda: calls.append(("show",))))
    monkeypatch.setattr(frailscan, "plot_tree", lambda tree, **kw: calls.append(("plot_tree", tree, kw)))
    slicer.visualize_tree()
    slicer.visualize_tree(figsize=(3, 2))
    assert calls == [("figure", {"figsize": (14, 6)}),
                     ("plot_tree", slicer.tree_estimator, {"filled": True, "feature_names": ["X3", "X1"]}), ("show",),
                     ("figure", {"figsize": (3, 2)}),
                     ("plot_tree", slicer.tree_estimator, {"filled": True, "feature_names": ["X3", "X1"]}), ("show",)]


# The region report of the base class, run on the tree's regions.
needs_analyze = pytest.mark.skipif(not hasattr(BaseSlicing, "analyze"), reason="BaseSlicing.analyze is not built yet")


@pytest.fixture(scope="module")
def split(regression):
    x, y, _ = regression
    return x[:400], y[:400], x[400:], y[400:], LinearRegression().fit(x[:400], y[:400])


@needs_analyze
@pytest.mark.parametrize("fnames, bounds", [(["X1"], ["[X1", "X1)"]), (["X1", "X0"], ["[X1", "X1)", "[X0", "X0)"])])
def test_analyze_reports_the_weak_leaves_of_the_test_data(split, fnames, bounds):
    train_x, train_y, test_x, test_y, model = split
    slicer = TreeSlicing(model, min_support=20)
    table = slicer.analyze(train_x, train_y, test_x, test_y, fnames=fnames)
    assert slicer.x is test_x and slicer.threshold == 1.3 * np.mean((test_y - model.predict(test_x)) ** 2)
    assert list(table.columns) == bounds + ["#Test", "#Train", "test_MSE", "train_MSE", "Gap"]
    stats = slicer.weak_region_stats
    assert len(stats) == len(table) == len(slicer.weak_region) > 0
    # Split values lie between data values and open sides end at the data's range, so the report
    # counts the same test rows as the tree's leaves, and the leaf's mean score is the test score.
    for record in stats:
        assert record["#Test"] == record["Support"]
        assert record["test_MSE"] == pytest.approx(record["MSE"])
    assert [r["Gap"] for r in stats] == sorted((r["Gap"] for r in stats), reverse=True)


@needs_analyze
def test_analyze_without_weak_leaves_and_with_too_many_features(split):
    train_x, train_y, test_x, test_y, model = split
    slicer = TreeSlicing(model, threshold=1e9)
    assert slicer.analyze(train_x, train_y, test_x, test_y, fnames=["X0"]) == "No weak regions detected."
    assert slicer.weak_region_stats == [] and slicer.rule_list
    with pytest.raises(ValueError, match=f"^{TOO_MANY}$"):
        slicer.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1", "X2"])
    assert slicer.weak_region_stats == []


@pytest.mark.parametrize("min_support, leaf", [(0, 1), (np.int64(0), 1), (-3, 1), (1, 1), (7, 7)])
@pytest.mark.parametrize("data", ["regression", "classification"])
def test_a_support_below_one_row_grows_leaves_of_one_row(request, data, min_support, leaf):
    """Min Sample 0 means no support filter: the tree still needs leaves of at least one row."""
    x, y, model = request.getfixturevalue(data)
    slicer = TreeSlicing(model, min_support=min_support)
    slicer.fit(x[:40], y[:40], ["X0"])
    assert slicer.tree_estimator.get_params()["min_samples_leaf"] == leaf and slicer.min_support is min_support
    assert min(r["counts"] for r in slicer.rule_list) >= leaf
    assert sum(r["counts"] for r in slicer.rule_list) == 40
