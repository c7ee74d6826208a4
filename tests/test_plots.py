"""The plot classes: each call draws one figure and shows it; bad shapes are refused before drawing."""

import matplotlib.pyplot as plt
import numpy as np
import pytest

from ombrix.dashboard.plots import PlotEffect, PlotHBar, PlotHeatmap

# The back end is settled before the recorder stands in for `plt.show` (settling it writes to `show`).
plt.switch_backend("Agg")


def shown_figure(recorder):
    (event,) = recorder.top
    assert event[0] == "figure"
    return event[1]


@pytest.mark.parametrize("value, labels", [
    (None, ["a", "b", "c"]),
    ([1.5, "Oslo", 3.0], ["a = 1.5", "b = Oslo", "c = 3"]),
])
def test_hbar_draws_bars_first_label_on_top(recorder, value, labels):
    PlotHBar().plot(X=["a", "b", "c"], height=[0.5, -0.2, 0.1], value=value, title="Feature Importance")
    (ax,) = shown_figure(recorder).axes
    assert ax.get_title() == "Feature Importance"
    assert [t.get_text() for t in ax.get_yticklabels()] == labels
    assert [p.get_width() for p in ax.patches] == pytest.approx([0.5, -0.2, 0.1])
    assert ax.yaxis_inverted()


@pytest.mark.parametrize("kwargs, message", [
    ({"X": ["a"], "height": [1, 2]}, "one height per label"),
    ({"X": ["a"], "height": [1], "value": [1, 2]}, "one value per label"),
])
def test_hbar_refuses_mismatched_lengths(recorder, kwargs, message):
    with pytest.raises(ValueError, match=message):
        PlotHBar().plot(title="t", **kwargs)
    assert recorder.top == []


DENSITY = {"density_names": [0.0, 0.5, 1.0], "scores": [0.4, 0.6]}


@pytest.mark.parametrize("kwargs, bars, ticks", [
    (dict(categories=np.array([0.0, 1.0, 2.0]), height=[1, 2, 3], density_names=["x", "y", "z"],
          scores=[1, 1, 1], figsize=(6, 6)), 3, ["0", "1", "2"]),
    (dict(categories=np.array(["Lyon", "Oslo"]), height=[1, -1], density_names=["Lyon", "Oslo"], scores=[1, 2],
          figsize=(6, 6)), 2, ["Lyon", "Oslo"]),
    (dict(categories=[0.0, 1.0], height=[1, -1], xticks=[0.0, 1.0], xticks_label=["no", "yes"], figsize=(8, 6),
          **DENSITY), 2, ["no", "yes"]),
])
def test_effect_bars_per_category(recorder, kwargs, bars, ticks):
    PlotEffect(feature="city").plot("categorical", importance=0.25, **kwargs)
    effect, density = shown_figure(recorder).axes
    assert len(effect.patches) == bars
    assert [t.get_text() for t in effect.get_xticklabels()] == ticks
    assert effect.get_title() == "city (importance 0.2500)"
    assert len(density.patches) == len(kwargs["scores"])


def test_effect_curve_over_a_grid(recorder):
    grid = np.linspace(0, 1, 100)
    PlotEffect(feature="age").plot("continuous", importance=0.5, xgrid=grid, ygrid=grid ** 2, figsize=(8, 6), **DENSITY)
    fig = shown_figure(recorder)
    effect, density = fig.axes
    np.testing.assert_array_equal(effect.lines[0].get_ydata(), grid ** 2)
    assert [p.get_width() for p in density.patches] == pytest.approx([0.5, 0.5])  # bars span the histogram edges
    assert tuple(fig.get_size_inches()) == (8, 6)


def test_effect_needs_bars_or_a_curve(recorder):
    with pytest.raises(ValueError, match="categories and height, or xgrid and ygrid"):
        PlotEffect(feature="age").plot("continuous", importance=0.5, xgrid=[1, 2])
    assert recorder.top == []


def test_heatmap_draws_the_matrix_over_its_extent(recorder):
    matrix = np.arange(6.0).reshape(2, 3)
    PlotHeatmap(mesh_grid=100, feature="a x b").plot_interpret(mat_value=matrix, extent=[0, 1, 10, 20],
                                                               importance=0.1, figsize=(8, 6))
    ax = shown_figure(recorder).axes[0]
    (image,) = ax.images
    np.testing.assert_array_equal(image.get_array(), matrix)
    assert list(image.get_extent()) == [0, 1, 10, 20]
    assert ax.get_title() == "a x b (importance 0.1000)"


@pytest.mark.parametrize("matrix, extent, message", [
    (np.ones(3), [0, 1, 0, 1], "two-dimensional"),
    (np.ones((2, 2)), [0, 1, 0], "four numbers"),
])
def test_heatmap_refuses_bad_shapes(recorder, matrix, extent, message):
    with pytest.raises(ValueError, match=message):
        PlotHeatmap(feature="a x b").plot_interpret(mat_value=matrix, extent=extent, importance=0)
