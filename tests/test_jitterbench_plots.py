"""Robustness's box plots: titles and labels, median lines beside the boxes, and level lookups."""

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from ombrix.diagnoser import jitterbench
from ombrix.diagnoser.jitterbench import Robustness

RNG = np.random.RandomState(3)
X = RNG.rand(30, 2)
Y = X @ np.array([1.0, 2.0])
REG = LinearRegression().fit(X, Y)
CLF = LogisticRegression().fit(X, Y > Y.mean())


def fitted(estimator, **settings):
    r = Robustness(estimator, round_size=2, **settings)
    y = {name: (Y > Y.mean() if m is CLF else Y) for name, m in estimator.items()} if type(estimator) is dict else (
        Y > Y.mean() if estimator is CLF else Y)
    r.fit({name: X for name in estimator} if type(estimator) is dict else X, y)
    return r


def texts():
    ax = plt.gcf().axes[0]
    return ((ax.get_title(), ax.title.get_fontsize()), (ax.get_xlabel(), ax.xaxis.label.get_fontsize()),
            (ax.get_ylabel(), ax.yaxis.label.get_fontsize()))


@pytest.mark.parametrize(
    "estimator, change_col, method, title, xlabel, ylabel",
    [(REG, ["x1"], "plot_robust", 'Model Performance Perturb on "x1"', "Perturbation Size (X St. Dev)", "MSE"),
     (REG, ["x0", "x1"], "plot_robust", "Model Performance: Perturb on All Features",
      "Perturbation Size (X St. Dev)", "MSE"),
     (CLF, ["x1", "x0"], "plot_robust", "Model Performance: Perturb on All Features",
      "Perturbation Size (X St. Dev)", "AUC"),
     ({"a": CLF, "b": REG}, ["x1"], "plot_robust", "Model Performance Perturb on x1",
      "Perturbation Size (X St. Dev)", "MSE"),
     ({"b": REG, "a": CLF}, [], "plot_robust", "Model Performance Perturb on All Features",
      "Perturbation Size (X St. Dev)", "AUC"),
     (REG, [], "plot_resilience", "Worst Sample Performance", "Worst Sample Ratio", "MSE"),
     (CLF, [], "plot_resilience", "Worst Sample Performance", "Worst Sample Ratio", "AUC"),
     ({"b": REG, "a": CLF}, [], "plot_resilience", "Worst Sample Performance", "Worst Sample Ratio", "AUC"),
     ({"a": CLF, "b": REG}, [], "plot_resilience", "Worst Sample Performance", "Worst Sample Ratio", "MSE")],
)
def test_titles_and_labels(estimator, change_col, method, title, xlabel, ylabel):
    r = fitted(estimator, change_col=change_col)
    kwargs = {"std_": 0.02} if method == "plot_resilience" else {}
    assert getattr(r, method)(**kwargs) is None
    assert len(plt.get_fignums()) == 1 and tuple(plt.gcf().get_size_inches()) == (8, 6)
    assert texts() == ((title, 15), (xlabel, 12), (ylabel, 12))


def test_figsize_by_position_and_the_single_boxes():
    r = fitted(REG)
    r.plot_robust((5, 4))
    ax = plt.gcf().axes[0]
    assert tuple(plt.gcf().get_size_inches()) == (5, 4)
    assert [t.get_text() for t in ax.get_xticklabels()] == ["0.0", "0.01", "0.02", "0.03", "0.04"]
    r.plot_resilience((6, 3), 0.01)
    ax = plt.gcf().axes[0]
    assert tuple(plt.gcf().get_size_inches()) == (6, 3) and ax.get_legend() is None
    assert [t.get_text() for t in ax.get_xticklabels()] == [str(a / 10) for a in range(1, 11)]


def test_a_level_that_was_not_computed_names_the_computed_ones():
    for r in (fitted(REG), fitted({"m": REG})):
        with pytest.raises(KeyError, match=r"std_=0\.1 is not a computed noise level; the computed levels are "
                                           r"0\.0, 0\.01, 0\.02, 0\.03, 0\.04"):
            r.plot_resilience()
        assert plt.get_fignums() == []
        r.plot_resilience(std_=0)  # matched by value: 0 is the key 0.0
        plt.close("all")
    fitted(REG, std_step=0.05).plot_resilience()


def offsets_drawn(monkeypatch):
    drawn = []
    real = jitterbench.sns.lineplot

    def lineplot(**kwargs):
        drawn.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(jitterbench.sns, "lineplot", lineplot)
    return drawn


def table(level_medians):
    """A result table whose level k holds three scores with median `level_medians[k]`."""
    rows = [[m + d, k / 100] for k, m in enumerate(level_medians) for d in (-1.0, 0.0, 2.0)]
    return pd.DataFrame(rows, columns=["mse", "std"])


@pytest.mark.parametrize(
    "names, shifts",
    [(["a"], [-0.125]), (["a", "b"], [-0.125, 0.125]), (["b", "a", "c"], [-0.125, 0.0, 0.125]),
     (["d", "c", "b", "a"], [-0.125, 0.0, 0.125, 0.125])],
)
def test_median_lines_stand_beside_their_boxes(monkeypatch, names, shifts):
    drawn = offsets_drawn(monkeypatch)
    r = Robustness({n: REG for n in names}, change_col=["x0"])
    r.res_dict = {n: table([10 * i + 1, 10 * i + 2]) for i, n in enumerate(names)}
    r.plot_robust()
    (call,) = drawn
    mx = call["data"]
    assert list(mx.columns) == ["_std", "Model Name", "mse"] and (mx["_std"].dtype, mx["mse"].dtype) == (np.float64,) * 2
    assert call["hue_order"] == names and call["legend"] is False
    got = {(row["Model Name"], row["_std"]): row["mse"] for _, row in mx.iterrows()}
    want = {(n, pos + s): 10 * i + 1 + pos for i, (n, s) in enumerate(zip(names, shifts)) for pos in (0, 1)}
    assert got == want
    assert plt.gcf().axes[0].get_legend().get_title().get_text() == "Model Name"


def test_resilience_medians_per_ratio(monkeypatch):
    drawn = offsets_drawn(monkeypatch)
    r = Robustness({"a": REG, "b": REG})
    r.res_index = [0.1, 0.2] * 3
    r.std_resi_dict = {"a": {0.0: [1, 5, 2, 6, 3, 7]}, "b": {0.0: [0, 0, 0, 0, 9, 9]}}
    r.plot_resilience(std_=0.0)
    mx = drawn[0]["data"]
    assert mx.values.tolist() == [[-0.125, "a", 2.0], [0.125, "b", 0.0], [0.875, "a", 6.0], [1.125, "b", 0.0]]


def test_the_dictionary_robust_plot_marks_the_stored_tables():
    r = fitted({"a": REG, "b": REG})
    r.plot_robust()
    r.plot_robust()
    assert [list(t.columns) for t in r.res_dict.values()] == [["mse", "std", "Model Name"]] * 2
    assert r.res_dict["b"]["Model Name"].eq("b").all()


@pytest.mark.parametrize("method", ["plot_robust", "plot_resilience"])
def test_no_figure_without_results(method):
    empty = Robustness({})
    empty.fit(X, Y)
    with pytest.raises(ValueError, match="dictionary of models is empty"):
        getattr(empty, method)()
    with pytest.raises(AttributeError):
        getattr(Robustness({"a": REG}), method)()
    assert plt.get_fignums() == []
