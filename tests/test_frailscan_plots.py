"""The region figures, checked by what they hold."""

import math

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.colors import to_rgba

from ombrix.diagnoser.frailscan import BaseSlicing, HistogramSlicing

from support.frailscan_models import TableRegressor

RED, BLUE = to_rgba("red"), to_rgba("blue")


def histogram_slicer(x, bins1d, regions, fidx=(0,), bin_stats=None):
    slicer = HistogramSlicing(TableRegressor())
    slicer.x, slicer.fidx, slicer.bins1d = np.asarray(x, dtype=float), list(fidx), np.asarray(bins1d, dtype=float)
    slicer.feature_names = ["a", "b"]
    slicer.weak_region_stats = regions
    if bin_stats is not None:
        slicer.bin_stats = bin_stats
    return slicer


X1 = np.column_stack([np.linspace(0.5, 3.5, 40), np.zeros(40)])


@pytest.mark.parametrize(
    "regions, red",
    [([{"lb1": 0.5, "ub1": 3.5}], [0, 1, 2, 3]), ([{"lb1": 1.0, "ub1": 2.0}], [1]),
     ([{"lb1": 0.5, "ub1": 1.0}, {"lb1": 3.0, "ub1": 3.5}], [0, 3])],
    ids=["whole range", "second bar", "two regions"],
)
def test_one_feature_histogram_reddens_the_bars_of_each_region(regions, red):
    slicer = histogram_slicer(X1, [0.0, 1.0, 2.0, 3.0, 4.0], regions)
    assert slicer.global_visualize(grid=3, plot_response=True) is None
    ax = plt.gcf().axes[0]
    colours = [p.get_facecolor() for p in ax.patches]
    assert [i for i, c in enumerate(colours) if c == RED] == red
    assert all(c == BLUE for i, c in enumerate(colours) if i not in red)
    assert (ax.get_title(), ax.title.get_fontsize(), ax.get_xlabel(), ax.get_ylabel()) == ("Weak Regions", 15, "a", "Counts")


def test_a_bound_off_the_edges_is_an_index_error():
    with pytest.raises(IndexError):
        histogram_slicer(X1, [0.0, 1.0, 2.0, 3.0, 4.0], [{"lb1": 1.5, "ub1": 2.0}]).global_visualize()


def test_two_feature_histogram_bands():
    stats = [{"support": 40}, {"support": 10}]
    x = np.array([[0.0, 0.0], [2.0, 0.0]])
    regions = [{"lb1": 0.0, "ub1": 1.0, "lb2q": 25.0, "ub2q": 50.0}, {"lb1": 1.0, "ub1": 2.0, "lb2q": 0.0, "ub2q": 100.0}]
    slicer = histogram_slicer(x, [-1.0, 1.0, 3.0], regions, fidx=(0, 1), bin_stats=stats)
    slicer.global_visualize()
    ax = plt.gcf().axes[0]
    gap = 4 * 0.005
    bands = [(c.get_facecolor()[0], c.get_paths()[0].get_extents()) for c in ax.collections]
    boxes = [(tuple(colour), (e.x0, e.x1, e.y0, e.y1)) for colour, e in bands]
    expected = [(BLUE, (-1 + gap, 1 - gap, 0, 40)), (BLUE, (1 + gap, 3 - gap, 0, 10)),
                # the first region starts at the data minimum: drawn from the first edge
                (RED, (-1 + gap, 1 - gap, 10, 20)), (RED, (1 + gap, 3 - gap, 0, 10))]
    for (colour, box), (want_colour, want_box) in zip(boxes, expected):
        assert colour == want_colour and box == pytest.approx(want_box)
    assert len(boxes) == 4 and ax.get_xlabel() == "a" and ax.get_ylabel() == ""


def test_no_region_draws_nothing():
    assert histogram_slicer(X1, [0.0, 4.0], []).global_visualize() == "No weak regions detected."
    assert plt.get_fignums() == []


def rule_slicer(fidx, regions, rules=()):
    rng = np.random.default_rng(0)
    slicer = BaseSlicing(TableRegressor())
    slicer.x = np.column_stack([np.linspace(0, 10, 200), rng.random(200) * 4])
    slicer.y = slicer.x[:, 0] ** 2
    slicer.fidx, slicer.feature_names, slicer.threshold = list(fidx), ["a", "b"], 0.3
    slicer.rule_list, slicer.weak_region_stats = list(rules), regions
    return slicer


def test_one_feature_rule_curve():
    rules = [{"splits": {"f0": {"ub": 5.0, "lb": -math.inf}}, "values": 0.1},
             {"splits": {"f0": {"lb": 5.0, "ub": 10.0}}, "values": 0.5},
             {"splits": {"f0": {"lb": 8.0, "ub": math.inf}}, "values": 0.9}]
    regions = [{"lb1": 8.0, "ub1": 10.0, "MSE": 0.9}, {"lb1": 5.0, "ub1": 8.0, "MSE": 0.5}]
    slicer = rule_slicer([0], regions, rules)
    slicer.global_visualize(grid=11, plot_response=True)
    fig = plt.gcf()
    main, strip, twin = fig.axes
    curve = main.lines[0]
    assert curve.get_xdata().tolist() == np.linspace(0, 10, 11).tolist()
    assert curve.get_ydata().tolist() == [0.1] * 5 + [0.5] * 3 + [0.9] * 3
    assert list(main.lines[1].get_ydata()) == [0.3, 0.3] and main.lines[1].get_color() == "red"
    assert (main.get_title(), main.get_ylabel(), strip.get_xlabel(), twin.get_ylabel()) == (
        "Weak Regions", "MSE", "a", "Response Value")
    span = 0.8
    assert [t.get_text() for t in main.texts] == ["0", "1"]
    assert main.texts[0].xy == pytest.approx((8 + 0.55 * 2 - 0.1, 0.9 + 0.02 * span))
    assert main.texts[1].xy == pytest.approx((5 + 0.55 * 3 - 0.1, 0.5 + 0.02 * span))
    assert main.get_ylim() == pytest.approx((0.1 - 0.15 * span, 0.9 + 0.15 * span))
    assert len(strip.patches) == 10


def test_rule_of_an_unsplit_tree_covers_the_whole_range():
    slicer = rule_slicer([0], [{"lb1": 0.0, "ub1": 10.0, "MSE": 0.4}], [{"splits": {}, "values": 0.4}])
    slicer.global_visualize(grid=5)
    assert plt.gcf().axes[0].lines[0].get_ydata().tolist() == [0.4] * 5


def test_two_feature_region_map():
    regions = [{"lb1": 0.0, "ub1": 5.0, "lb2": 0.0, "ub2": 2.0}, {"lb1": 5.0, "ub1": 10.0, "lb2": 1.0, "ub2": 4.0}]
    slicer = rule_slicer([0, 1], regions)
    slicer.global_visualize(grid=10, plot_response=True)
    fig = plt.gcf()
    main = fig.axes[0]
    image = main.images[0].get_array()
    cells = np.flipud(image).T  # back to [first-feature point, second-feature point]
    g2 = np.linspace(slicer.x[:, 1].min(), slicer.x[:, 1].max(), 10)
    assert (cells[5:, g2 >= 1.0] == 2).all() and (cells[:5, g2 < 2.0] == 1).all()
    assert cells[:5, g2 >= 2.0].tolist() == (-1 * np.ones((5, (g2 >= 2.0).sum()))).tolist()
    assert main.get_title() == "Weak Regions" and len(fig.axes) == 3
    assert [t.get_text() for t in main.texts] == ["0", "1"]
    assert main.texts[0].xy == pytest.approx(((2 - 0.1) / 10, (np.mean(np.where(g2 < 2.0)[0]) - 0.15) / 10))
    assert fig.axes[1].get_xlabel() == "a" and fig.axes[2].get_ylabel() == "b"
