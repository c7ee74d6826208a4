"""The region figures of the gap detectors: titles, empty results, the gap curve and the region map."""

import matplotlib.pyplot as plt
import numpy as np
import pytest

from ombrix.diagnoser.gapprobe import HistogramDetector, TreeDetector

from support.frailscan_models import TableRegressor

X = np.column_stack([np.linspace(0, 1, 100), np.tile(np.linspace(0, 1, 10), 10)])
GAP = np.where(X[:, 0] >= 0.5, 2.0, 0.0)


@pytest.fixture(autouse=True)
def no_show(monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)


def fitted(cls, mode, fnames, **settings):
    detector = cls(TableRegressor(), mode=mode, threshold=1.0 if mode == "Overfit" else 1.5, min_support=10,
                   **settings)
    detector.fit(X, GAP, fnames)
    detector.detected_region_stats = [dict(r) for r in detector.detected_region]
    return detector


@pytest.mark.parametrize("cls", [HistogramDetector, TreeDetector])
@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
@pytest.mark.parametrize("fnames", [["X0"], ["X0", "X1"]], ids=["one feature", "two features"])
def test_figures_are_titled_by_the_mode(cls, mode, fnames):
    detector = fitted(cls, mode, fnames)
    assert detector.detected_region_stats
    assert detector.global_visualize(figsize=(4, 3)) is None
    fig = plt.gcf()
    assert len(plt.get_fignums()) == 1 and tuple(fig.get_size_inches()) == (4, 3)
    assert f"{mode} Regions" in [ax.get_title() for ax in fig.axes]


@pytest.mark.parametrize("cls", [HistogramDetector, TreeDetector])
@pytest.mark.parametrize("mode", ["Overfit", "Underfit"])
def test_without_regions_nothing_is_drawn(cls, mode):
    detector = fitted(cls, mode, ["X0"])
    detector.detected_region_stats = []
    assert detector.global_visualize() == f"No {mode} regions detected."
    assert plt.get_fignums() == []


def test_gap_curve_is_labelled_with_the_gap_and_its_regions_at_six_tenths():
    detector = fitted(TreeDetector, "Overfit", ["X0"])
    detector.global_visualize(plot_response=True)
    main = plt.gcf().axes[0]
    assert main.get_ylabel() == "MSE Gap"
    [line] = main.lines[:1]
    assert set(line.get_ydata()) == {0.0, 2.0}
    [label] = main.texts
    [region] = detector.detected_region_stats
    lb1, ub1 = region["lb1"], region["ub1"]
    assert label.get_text() == "0" and label.xy[0] == pytest.approx(lb1 + 0.6 * (ub1 - lb1) - 0.01)
    assert plt.gcf().axes[-1].get_ylabel() == "Response Value"


def test_region_map_starts_at_zero_outside_every_region():
    detector = fitted(TreeDetector, "Overfit", ["X0", "X1"])
    detector.global_visualize(grid=50)
    image = plt.gcf().axes[0].images[0].get_array()
    assert image.shape == (50, 50) and image.min() == 0 and image.max() == 1


def test_histogram_bars_of_a_region_turn_red():
    detector = fitted(HistogramDetector, "Overfit", ["X0"])
    detector.global_visualize()
    ax = plt.gcf().axes[0]
    reds = [p.get_facecolor()[:3] == (1.0, 0.0, 0.0) for p in ax.patches]
    assert reds == [False] * 5 + [True] * 5 and ax.get_ylabel() == "Counts"
