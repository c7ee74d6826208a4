"""Ensemble slicing: rule extraction from the booster's table, effects and their look-up, the scored
grid, the weak cells, and WeakSpot's "xgb" method end to end."""

import math

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_classification
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LinearRegression

from ombrix.diagnoser import frailscan
from ombrix.diagnoser.frailscan import EnsembleTreeSlicing, WeakSpot

from support.frailscan_models import NeitherKind, TableRegressor, ThresholdClassifier

INF = math.inf
F32 = float(np.float32(0.2))


class FixedBooster:
    """An ensemble whose booster reports a given node table."""

    def __init__(self, table):
        self.table = table

    def get_booster(self):
        return self

    def trees_to_dataframe(self):
        return self.table.copy()


def booster_table(rows):
    columns = ["Tree", "Node", "ID", "Feature", "Split", "Yes", "No", "Missing", "Gain", "Cover", "Category"]
    frame = pd.DataFrame([dict(zip(columns[:9], r)) for r in rows], columns=columns)
    return frame.astype({"Split": float, "Gain": float, "Cover": float, "Category": float})


NAN = float("nan")
# Tree 0 splits f0 at 0.5, then f0 at 0.2 on its "Yes" side and f1 at 1.5 on the other; tree 1 is
# a single leaf; tree 2 lists its "No" child before its "Yes" child.
FIXED = booster_table([
    (0, 0, "0-0", "f0", 0.5, "0-1", "0-2", "0-2", 9.0),
    (0, 1, "0-1", "f0", 0.2, "0-3", "0-4", "0-4", 9.0),
    (0, 2, "0-2", "f1", 1.5, "0-5", "0-6", "0-6", 9.0),
    (0, 3, "0-3", "Leaf", NAN, NAN, NAN, NAN, 1.0),
    (0, 4, "0-4", "Leaf", NAN, NAN, NAN, NAN, 2.0),
    (0, 5, "0-5", "Leaf", NAN, NAN, NAN, NAN, 3.0),
    (0, 6, "0-6", "Leaf", NAN, NAN, NAN, NAN, 4.0),
    (1, 0, "1-0", "Leaf", NAN, NAN, NAN, NAN, 7.0),
    (2, 0, "2-0", "f1", 0.25, "2-2", "2-1", "2-1", 9.0),
    (2, 1, "2-1", "Leaf", NAN, NAN, NAN, NAN, 6.0),
    (2, 2, "2-2", "Leaf", NAN, NAN, NAN, NAN, 5.0),
])


def fixed_slicer(table=FIXED):
    slicer = EnsembleTreeSlicing(TableRegressor())
    slicer.tree_estimator = FixedBooster(table)
    return slicer


def rule(values, **splits):
    return {"splits": splits, "values": values}


def test_rules_of_a_fixed_ensemble_in_walk_order():
    slicer = fixed_slicer()
    slicer.extract_rules()
    assert slicer.right_inclusive is False and slicer.split_calibration is True
    assert slicer.all_rules == [
        rule(1.0, f0={"ub": 0.2, "lb": -INF}),
        rule(2.0, f0={"ub": 0.5, "lb": 0.2}),
        rule(3.0, f0={"lb": 0.5, "ub": INF}, f1={"ub": 1.5, "lb": -INF}),
        rule(4.0, f0={"lb": 0.5, "ub": INF}, f1={"lb": 1.5, "ub": INF}),
        rule(5.0, f1={"ub": 0.25, "lb": -INF}),
        rule(6.0, f1={"lb": 0.25, "ub": INF}),
    ]
    # The bounds keep the order in which the walk first set them.
    assert [list(r["splits"]["f0"]) for r in slicer.all_rules[:3]] == [["ub", "lb"], ["ub", "lb"], ["lb", "ub"]]
    assert all("counts" not in r for r in slicer.all_rules)


def test_an_ensemble_of_single_leaves_has_no_rules():
    slicer = fixed_slicer(FIXED[FIXED["Tree"] == 1])
    slicer.extract_rules()
    assert slicer.all_rules == [] and slicer.split_calibration is True


def test_the_walk_goes_through_the_instances_dfs():
    class Counting(EnsembleTreeSlicing):
        def dfs(self, tree, curr_node_idx, rule):
            if curr_node_idx == 0 and rule == {}:
                self.tables = getattr(self, "tables", []) + [tree]
            return super().dfs(tree, curr_node_idx, rule)

    slicer = Counting(TableRegressor())
    slicer.tree_estimator = FixedBooster(FIXED)
    slicer.extract_rules()
    roots = slicer.tables
    assert len(roots) == 2 and list(roots[0]) == ["value", "feature", "threshold", "children_left", "children_right"]
    assert roots[1].children_left == [2, -2, -2] and roots[1]["feature"] == [1, -2, -2]
    assert roots[0].value == [9.0, 9.0, 9.0, 1.0, 2.0, 3.0, 4.0]


def test_effects_of_the_fixed_ensemble():
    slicer = fixed_slicer()
    slicer.extract_rules()
    slicer.transform_rules_to_effects()
    assert slicer.max_effect_order == 2
    assert list(slicer.interaction) == ["f0 x f1"] and list(slicer.main_effect) == ["f0", "f1"]
    both = slicer.interaction["f0 x f1"]
    assert list(both) == ["fidx", "value_table", "split_unique_list", "predict_func"] and both["fidx"] == [0, 1]
    assert [b.tolist() for b in both["split_unique_list"]] == [[-INF, 0.5, INF], [-INF, 1.5, INF]]
    assert both["value_table"].tolist() == [[0.0, 0.0], [3.0, 4.0]]
    f0 = slicer.main_effect["f0"]
    # Bounds are taken at 32-bit precision.
    assert f0["split_unique_list"][0].tolist() == [-INF, F32, 0.5, INF] and f0["value_table"].tolist() == [1, 2, 0]
    assert slicer.main_effect["f1"]["fidx"] == [1] and slicer.main_effect["f1"]["value_table"].tolist() == [5, 6]


@pytest.mark.parametrize(
    "rules, bounds, table",
    [
        ([rule(2.0, f0={"ub": 0.5, "lb": -INF})], [-INF, 0.5, INF], [2.0, 0.0]),
        ([rule(1.0, f0={"ub": 0.5, "lb": -INF}), rule(2.0, f0={"lb": 0.5, "ub": INF}),
          rule(10.0, f0={"ub": 0.25, "lb": -INF}), rule(20.0, f0={"lb": 0.25, "ub": INF})],
         [-INF, 0.25, 0.5, INF], [11.0, 21.0, 22.0]),
        # Equal at 32 bits: one boundary, and a rule between them covers no cell.
        ([rule(1.0, f0={"ub": 0.1, "lb": -INF}), rule(2.0, f0={"lb": 0.1 + 1e-12, "ub": INF}),
          rule(5.0, f0={"lb": 0.1, "ub": 0.1 + 1e-12})],
         [-INF, float(np.float32(0.1)), INF], [1.0, 2.0]),
    ],
    ids=["one rule", "two trees", "equal at 32 bits"],
)
def test_effect_tables(rules, bounds, table):
    slicer = EnsembleTreeSlicing(TableRegressor())
    slicer.all_rules, slicer.split_calibration, slicer.right_inclusive = rules, True, False
    slicer.transform_rules_to_effects()
    item = slicer.main_effect["f0"]
    assert item["split_unique_list"][0].dtype == np.float64 and item["split_unique_list"][0].tolist() == bounds
    assert item["value_table"].dtype == np.float64 and item["value_table"].tolist() == table


def test_effects_of_no_rules_raise_numpys_error():
    slicer = EnsembleTreeSlicing(TableRegressor())
    slicer.all_rules = []
    with pytest.raises(ValueError):
        slicer.transform_rules_to_effects()
    assert slicer.main_effect == {} and slicer.interaction == {}


@pytest.mark.parametrize(
    "right, expected", [(False, [1.0, 2.0, 2.0, 2.0]), (True, [1.0, 1.0, 2.0, 2.0])], ids=["exclusive", "inclusive"]
)
def test_look_up_functions(right, expected):
    slicer = EnsembleTreeSlicing(TableRegressor())
    item = {"fidx": [1], "value_table": np.array([1.0, 2.0]), "split_unique_list": [np.array([-INF, 0.5, INF])]}
    func = slicer.get_predict_func(item, right)
    assert func.__qualname__ == "EnsembleTreeSlicing.get_predict_func.<locals>.wrapper"
    inputs = np.array([[9.0, 0.4], [9.0, 0.5], [9.0, 0.6], [9.0, np.nan]])
    out = func(inputs)
    assert out.shape == (4, 1) and out.ravel().tolist() == expected
    assert func(inputs[:1]).shape == (1, 1)
    # The flag of the function's creation holds; the rows go through the instance's table look-up.
    slicer.predict_func_table = lambda *args: args
    assert func(inputs)[4] is right


def grid_slicer(x, scores, main, interaction=None):
    slicer = EnsembleTreeSlicing(TableRegressor())
    slicer.x, slicer.scores, slicer.right_inclusive = np.asarray(x, float), np.asarray(scores), False
    slicer.fidx = list(range(slicer.x.shape[1]))
    effect = lambda *bounds: {"split_unique_list": [np.array(b, float) for b in bounds]}  # noqa: E731
    slicer.main_effect = {k: effect(b) for k, b in main.items()}
    slicer.interaction = {k: effect(*b) for k, b in (interaction or {}).items()}
    return slicer


def cells(records):
    return [({k: (s["lb"], s["ub"]) for k, s in r["splits"].items()}, r["values"], r["counts"]) for r in records]


def test_one_feature_grid():
    slicer = grid_slicer([[0.1], [0.5], [0.7], [5.0]], [1.0, 2.0, 4.0, 8.0], {"f0": [-INF, 0.5, 0.6, 1.0, INF]})
    got = cells(slicer.combine_rules())
    assert [c[0] for c in got] == [{"f0": (-INF, 0.5)}, {"f0": (0.5, 0.6)}, {"f0": (0.6, 1.0)}, {"f0": (1.0, INF)}]
    assert [c[2] for c in got] == [1, 1, 1, 1] and [c[1] for c in got] == [1.0, 2.0, 4.0, 8.0]
    slicer.x = np.array([[0.1], [0.2], [5.0], [6.0]])
    values = [c[1] for c in cells(slicer.combine_rules())]
    assert values[0] == 1.5 and math.isnan(values[1]) and math.isnan(values[2]) and values[3] == 6.0


@pytest.mark.parametrize("sizes", [[1, 7, 8, 9, 15, 16, 127, 128], [129, 136, 255, 1000, 4099]],
                         ids=["one block", "split runs"])
def test_cell_means_add_as_numpy_does(sizes):
    # Each cell's rows interleaved with the others', scores of wide range: only numpy's own order
    # of adding gives the same bits.
    rng = np.random.default_rng(5)
    cell = rng.permutation(np.repeat(np.arange(len(sizes)), sizes))
    scores = rng.normal(size=cell.size) * np.exp(rng.normal(size=cell.size) * 8)
    scores[cell == 0] = -0.0
    bounds = [-INF, *np.arange(len(sizes) - 1) + 0.5, INF]
    got = cells(grid_slicer(cell[:, None], scores, {"f0": bounds}).combine_rules())
    assert [c[2] for c in got] == sizes
    assert [np.float64(c[1]).tobytes() for c in got] == [scores[cell == k].mean().tobytes() for k in range(len(sizes))]


@pytest.mark.parametrize(
    "main, interaction, axes",
    [
        ({}, {"f0 x f1": ([-INF, 0.3, INF], [-INF, 0.6, INF])}, ([-INF, INF], [-INF, INF])),
        ({"f1": [-INF, 0.5, INF]}, {"f0 x f1": ([-INF, 0.3, INF], [-INF, 0.2, 0.5, INF])},
         ([-INF, INF], [-INF, 0.2, 0.5, INF])),
        ({"f0": [-INF, 0.5, INF], "f1": [-INF, 0.7, INF]}, {"f0 x f1": ([-INF, 0.3, INF], [-INF, 0.2, INF])},
         ([-INF, 0.3, 0.5, INF], [-INF, 0.2, 0.7, INF])),
        # No tree splits both features on one path: the main effects alone lay the grid.
        ({"f0": [-INF, 0.5, INF], "f1": [-INF, 0.7, INF]}, {}, ([-INF, 0.5, INF], [-INF, 0.7, INF])),
        ({"f0": [-INF, 0.5, INF]}, {}, ([-INF, 0.5, INF], [-INF, INF])),
    ],
    ids=["no main effect", "only f1", "both and the interaction", "no interaction", "f0 alone"],
)
def test_two_feature_grid(main, interaction, axes):
    rng = np.random.default_rng(3)
    x = rng.uniform(size=(200, 2))
    x[:5] = [[0.5, 0.7], [0.3, 0.2], [0.0, 0.5], [1.0, 1.0], [0.3, 0.7]]  # rows on the grid lines
    scores = rng.exponential(size=200)
    got = cells(grid_slicer(x, scores, main, interaction).combine_rules())
    expected = []
    for i in range(len(axes[0]) - 1):
        for j in range(len(axes[1]) - 1):
            (a, b), (c, d) = axes[0][i:i + 2], axes[1][j:j + 2]
            inside = (x[:, 0] >= a) & (x[:, 0] < b) & (x[:, 1] >= c) & (x[:, 1] < d)
            expected.append(({"f0": (a, b), "f1": (c, d)}, scores[inside].mean() if inside.any() else 0,
                             int(inside.sum())))
    assert got == expected and sum(c[2] for c in got) == 200


def test_an_empty_two_feature_cell_scores_zero():
    got = cells(grid_slicer([[0.1, 0.1], [0.9, 0.1]], [3.0, 5.0], {"f0": [-INF, 0.5, INF], "f1": [-INF, 0.5, INF]})
                .combine_rules())
    assert [(c[1], c[2]) for c in got] == [(3.0, 1), (0, 0), (5.0, 1), (0, 0)]
    assert type(got[1][1]) is int


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(0)
    x = rng.uniform(size=(3000, 3))
    y = 4 * (x[:, 0] > 0.7) * x[:, 1] + rng.normal(scale=0.1, size=3000)
    return LinearRegression().fit(x, y), x, y


def expected_regions(slicer):
    """The weak cells of `rule_list` as region records, read off the cells."""
    x, fidx, s = slicer.x, slicer.fidx, slicer.score_name
    out = []
    for cell in slicer.rule_list:
        if slicer._sign * cell["values"] <= slicer._sign * slicer.threshold and slicer.min_support <= cell["counts"]:
            r = {"lb1": max(cell["splits"]["f0"]["lb"], x[:, fidx[0]].min())}
            if len(fidx) > 1:
                r["lb2"] = max(cell["splits"]["f1"]["lb"], x[:, fidx[1]].min())
            r["ub1"] = min(cell["splits"]["f0"]["ub"], x[:, fidx[0]].max())
            if len(fidx) > 1:
                r["ub2"] = min(cell["splits"]["f1"]["ub"], x[:, fidx[1]].max())
            r[s], r["Support"] = cell["values"], cell["counts"]
            out.append(r)
    return sorted(out, key=lambda r: slicer._sign * r[s])


@pytest.mark.parametrize(
    "fnames, fidx", [(["X0"], [0]), (["X0", "X0"], [0]), (["X1", "X0", "X1"], [1, 0]), (["X2", "X0", "X1"], [2, 0, 1])],
    ids=["one", "repeated", "two", "three"],
)
def test_fit_keeps_the_weak_cells(regression, fnames, fidx):
    model, x, y = regression
    slicer = EnsembleTreeSlicing(model, n_estimators=20, min_support=15)
    slicer.fit(x, y, fnames)
    assert slicer.fidx == fidx and slicer.threshold == pytest.approx(1.3 * np.mean((y - model.predict(x)) ** 2))
    assert slicer.weak_region == expected_regions(slicer) and len(slicer.weak_region) > 0
    keys = ["lb1", "ub1"] if len(fidx) == 1 else ["lb1", "lb2", "ub1", "ub2"]
    assert all(list(r) == keys + ["MSE", "Support"] for r in slicer.weak_region)
    # Each cell's score is numpy's mean over its rows.
    for cell in slicer.rule_list:
        inside = np.ones(len(x), bool)
        for k, key in enumerate(["f0", "f1"][:min(len(fidx), 2)]):
            col = x[:, fidx[k]]
            inside &= (col >= cell["splits"][key]["lb"]) & (col < cell["splits"][key]["ub"])
        assert cell["counts"] == inside.sum()
        assert cell["values"] == (slicer.scores[inside].mean() if inside.any() else cell["values"])


def test_a_tie_with_the_threshold_and_the_support_is_weak():
    slicer = EnsembleTreeSlicing(TableRegressor(), threshold=2.0, min_support=3)
    slicer.x, slicer.fidx, slicer._sign = np.array([[0.0], [1.0]]), [0], -1
    slicer.rule_list = [{"splits": {"f0": {"lb": -INF, "ub": 0.5}}, "values": 2.0, "counts": 3},
                        {"splits": {"f0": {"lb": 0.5, "ub": INF}}, "values": 2.0, "counts": 2},
                        {"splits": {"f0": {"lb": 0.5, "ub": INF}}, "values": np.nan, "counts": 9}]
    slicer.combine_rules = lambda: slicer.rule_list
    slicer.extract_rules = lambda: setattr(slicer, "all_rules", [1])
    slicer.transform_rules_to_effects = lambda: None
    slicer.tree_estimator = TableRegressor()  # fits nothing
    slicer.fit(np.array([[0.0], [1.0]]), np.array([0.0, 0.0]), ["X0"])
    assert slicer.weak_region == [{"lb1": 0.0, "ub1": 0.5, "MSE": 2.0, "Support": 3}]


def test_a_classifier_cell_whose_accuracy_ties_the_threshold_is_weak():
    # X1 holds two values, so the ensemble can only split between them: the model is right on 60
    # of the 80 rows at X1 = 0 (accuracy 0.75, the threshold) and on every row at X1 = 1.
    rng = np.random.default_rng(4)
    x = np.column_stack([rng.uniform(size=160), np.repeat([0.0, 1.0], 80)])
    model = ThresholdClassifier().fit(x, None)
    labels = model.predict(x)
    labels[:20] = 1 - labels[:20]
    slicer = EnsembleTreeSlicing(model, threshold=0.75, min_support=80, n_estimators=10)
    slicer.fit(x, labels, ["X1"])
    assert [(c["values"], c["counts"]) for c in slicer.rule_list] == [(0.75, 80), (1.0, 80)]
    # The cell [-inf, 1) holds the rows at 0 only; its bound is written below the column's top, 1,
    # where the report would close it.
    assert slicer.weak_region == [{"lb1": 0.0, "ub1": 0.5, "ACC": 0.75, "Support": 80}]


def test_a_constant_second_feature_has_no_interaction(regression):
    # No tree can split the second feature, so neither its main effect nor an interaction exists.
    model, x, y = regression
    x = x.copy()
    x[:, 1] = 0.25
    slicer = EnsembleTreeSlicing(model, n_estimators=10, min_support=10)
    slicer.fit(x, y, ["X0", "X1"])
    assert slicer.interaction == {} and "f1" not in slicer.main_effect
    assert slicer.weak_region and all(r["lb2"] == r["ub2"] == 0.25 for r in slicer.weak_region)


@pytest.mark.parametrize("flip", [False, True], ids=["right everywhere", "wrong everywhere"])
def test_scores_of_a_single_class_find_no_region(flip):
    x = np.linspace(0, 1, 200).reshape(-1, 2)
    y = (x[:, 0] > 0.5).astype(int)
    slicer = EnsembleTreeSlicing(ThresholdClassifier().fit(x, y), min_support=1)
    assert slicer.analyze(x, y, x, 1 - y if flip else y, ["X0", "X1"]) == "No weak regions detected."
    assert slicer.all_rules == [] and slicer.weak_region == [] and not hasattr(slicer, "rule_list")


def test_the_ensemble_follows_the_models_kind():
    reg = EnsembleTreeSlicing(TableRegressor(), n_estimators=7)
    cls = EnsembleTreeSlicing(ThresholdClassifier())
    assert type(reg.tree_estimator).__name__ == "XGBRegressor" and type(cls.tree_estimator).__name__ == "XGBClassifier"
    assert reg.tree_estimator.get_params()["n_estimators"] == 7 and reg.tree_estimator.get_params()["max_depth"] == 2
    config = {"score_name": "S", "greater_is_better": False, "score_func": lambda label, pred: label - pred}
    neither = EnsembleTreeSlicing(NeitherKind(), score_config=config)
    with pytest.raises(AttributeError, match="tree_estimator"):
        neither.fit(np.zeros((4, 1)), np.zeros(4), ["X0"])


def test_an_empty_cell_leaves_the_curve_blank_and_the_limits_finite(regression):
    import matplotlib.pyplot as plt

    model, x, y = regression
    slicer = EnsembleTreeSlicing(model, n_estimators=10, min_support=10)
    slicer.analyze(x, y, x, y, ["X0"])
    slicer.rule_list.append({"splits": {"f0": {"lb": -INF, "ub": 0.3}}, "values": np.nan, "counts": 0})
    slicer.global_visualize()
    ax = plt.gcf().axes[0]
    assert all(math.isfinite(v) for v in ax.get_ylim())
    curve = ax.lines[0].get_ydata()
    assert np.isnan(curve[0]) and len(ax.texts) == len(slicer.weak_region_stats)


@pytest.fixture(scope="module")
def planted_box():
    """A linear model that misses a box of the plane, x0 > 0.7 and x1 > 0.5, where the target steps up.

    A step that the trees can cut in few splits leaves cells with enough rows on every xgboost
    release (the histogram cut candidates that the trees choose from differ between releases).
    """
    rng = np.random.default_rng(0)
    x = rng.uniform(size=(3000, 3))
    y = 2 * ((x[:, 0] > 0.7) & (x[:, 1] > 0.5)) + rng.normal(scale=0.1, size=3000)
    return LinearRegression().fit(x, y), x, y


@pytest.fixture(scope="module")
def classification():
    x, y = make_classification(n_samples=6000, n_features=3, n_informative=2, n_redundant=0, flip_y=0.15,
                               random_state=1)
    return RandomForestClassifier(n_estimators=10, max_depth=3, random_state=0).fit(x[:3000], y[:3000]), x, y


@pytest.mark.parametrize("data", ["planted_box", "classification"])
@pytest.mark.parametrize("features", [dict(feature_id0=0), dict(feature_name0="X1", feature_id1=0)],
                         ids=["one feature", "two features"])
def test_weak_spot_xgb_end_to_end(request, monkeypatch, data, features):
    import matplotlib.pyplot as plt

    shown = []
    monkeypatch.setattr(frailscan, "display", shown.append)
    model, x, y = request.getfixturevalue(data)
    spot = WeakSpot(model, method="xgb", n_estimators=20, threshold_ratio=1.0 if data == "planted_box" else 1.02)
    spot.fit(x[:1500], y[:1500], x[1500:], y[1500:])
    spot.show(**features)
    [table] = shown
    assert isinstance(table, pd.DataFrame) and len(table) == len(spot.diag.weak_region_stats) > 0
    assert table["Gap"].tolist() == sorted(table["Gap"].tolist(), reverse=True)
    if data == "planted_box":
        # Two features: every region lies in the box (X1 > 0.5, X0 > 0.7) up to a cut's width. Along
        # X0 alone the linear fit's misses reach a little below the step.
        regions = spot.diag.weak_region_stats
        if "lb2" in regions[0]:
            assert all(r["lb1"] > 0.49 and r["lb2"] > 0.69 for r in regions), regions
        else:
            assert all(r["lb1"] > 0.6 for r in regions), regions
    fig = plt.gcf()
    assert fig.axes[0].get_title() == "Weak Regions" and len(fig.axes[0].texts) == len(table)
