"""Density slicing: highest-density intervals and their levels, the three slices of each level,
merging and support, the two-feature bins and percentiles, and the density region plot."""

import math

import numpy as np
import pytest
import scipy.optimize
from sklearn.neighbors import KernelDensity

from ombrix.diagnoser.frailscan import HDRSlicing

from support.frailscan_models import TableRegressor

LEVELS = np.linspace(5, 100, 20)[::-1]


def reference_hdr(x, prob, bandwidth, size=500, seed=0):
    """Highest-density intervals step by step: scikit-learn's density re-evaluated at every level."""
    np.random.seed(seed)
    kde = KernelDensity(kernel="gaussian", bandwidth=bandwidth).fit(x.reshape(-1, 1))

    def func(v, falpha):
        return np.exp(kde.score_samples(np.array(v).reshape(-1, 1))) - falpha

    fx = np.exp(kde.score_samples(np.random.choice(x.ravel(), size).reshape(-1, 1)))
    grid = np.linspace(x.min() - 5 * bandwidth, x.max() + 5 * bandwidth, size)
    results, seen = {}, []
    for p in prob:
        if p == 0:
            continue
        falpha = np.quantile(fx, 1 - p / 100)
        if round(falpha, 5) in seen:
            continue
        seen.append(round(falpha, 5))
        fxx = func(grid, falpha)
        if np.all(fxx < 0):
            c, w = grid[np.argmax(fxx)], p / falpha / 200
            roots = [c - w, c + w]
        else:
            roots = list(grid[fxx == 0]) + [
                scipy.optimize.brentq(lambda v, f: float(func(v, f)[0]), grid[i], grid[i + 1], args=falpha)
                for i in range(len(grid) - 1) if fxx[i] * fxx[i + 1] < 0]
        results[p] = np.clip(roots, x.min(), x.max())
    return results


def same_intervals(got, expected):
    assert list(got) == list(expected)
    for p in got:
        assert got[p].dtype == np.float64 and got[p].shape == np.shape(expected[p])
        np.testing.assert_allclose(got[p], expected[p], rtol=0, atol=1e-9)


rng = np.random.default_rng(5)
DATA = {
    "one peak": rng.normal(size=400),
    "two peaks": np.hstack([rng.normal(0, 0.3, 300), rng.normal(3, 0.3, 100)]),
    "skewed": rng.exponential(size=300),
}


@pytest.mark.parametrize("name", list(DATA))
def test_intervals_agree_with_the_step_by_step_reading(name):
    x = DATA[name]
    bandwidth = 0.1 * np.ptp(x)
    slicer = HDRSlicing(TableRegressor())
    got = slicer.hdr(x, prob=LEVELS, bandwidth=bandwidth)
    same_intervals(got, reference_hdr(x, LEVELS, bandwidth))
    assert all(x.min() <= v <= x.max() for points in got.values() for v in points)
    assert isinstance(slicer.kde, KernelDensity) and slicer.kde.bandwidth == bandwidth


def test_two_peaks_give_four_points_below_the_trough():
    got = HDRSlicing(TableRegressor()).hdr(DATA["two peaks"], prob=LEVELS, bandwidth=0.1 * np.ptp(DATA["two peaks"]))
    counts = [len(v) for v in got.values()]
    assert 4 in counts and counts[-1] == 2


@pytest.mark.parametrize(
    "prob, keys",
    [([0, 50, 30], [50, 30]), ([50, 50.0, 30], [50, 30]), ([100, 0, 100], [100])],
    ids=["level 0", "repeated cut", "repeated level"],
)
def test_levels_without_a_key(prob, keys):
    got = HDRSlicing(TableRegressor()).hdr(DATA["one peak"], prob=prob, bandwidth=0.5)
    assert list(got) == keys


def test_tiny_densities_keep_only_the_first_level():
    x = np.random.default_rng(1).uniform(0, 1e7, 300)
    got = HDRSlicing(TableRegressor()).hdr(x, prob=LEVELS, bandwidth=0.1 * np.ptp(x))
    assert list(got) == [100.0]


def test_a_cut_the_grid_never_reaches():
    # Three grid points: both ends far out and the middle in the gap between two clusters.
    x = np.array([0.0] * 50 + [1.0] * 50)
    slicer = HDRSlicing(TableRegressor(), kde_subsample_size=3)
    got = slicer.hdr(x, prob=[50], bandwidth=0.1)
    same_intervals(got, reference_hdr(x, [50], 0.1, size=3))
    # An interval around the middle grid point, as wide as the level over the cut.
    low, high = got[50]
    assert low + high == pytest.approx(1.0) and 0 < low < 0.5 < high < 1


def test_draws_leave_the_callers_random_state_alone():
    x = DATA["skewed"]
    np.random.seed(123)
    before = np.random.get_state()[1].copy()
    slicer = HDRSlicing(TableRegressor(), random_state=4, kde_subsample_size=50)
    first = slicer.hdr(x, prob=LEVELS, bandwidth=0.3)
    assert np.array_equal(np.random.get_state()[1], before)
    same_intervals(first, reference_hdr(x, LEVELS, 0.3, size=50, seed=4))
    same_intervals(slicer.hdr(x, prob=LEVELS, bandwidth=0.3), first)


class Scripted(HDRSlicing):
    """Fixed intervals per level, and slices flagged from a list; records every slice tested."""

    def __init__(self, levels, flagged, **kwargs):
        super().__init__(TableRegressor(), **kwargs)
        self.levels, self.flagged, self.tested = levels, flagged, []

    def hdr(self, x, prob, bandwidth=0.1):
        self.asked = (list(prob), bandwidth)
        return {p: np.array(v, float) for p, v in self.levels.items()}

    def evaluate_slice(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False):
        one = len(self.fidx) == 1
        pair = (float(lb1), float(ub1)) if one else (float(lb2), float(ub2))
        self.tested.append(pair + (bool(right),))
        if pair not in self.flagged:
            return []
        return [{"lb1": lb1, "ub1": ub1}] if one else [{"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}]


def scripted_fit1d(levels, flagged, x=None, **kwargs):
    x = np.arange(11.0) if x is None else x
    slicer = Scripted(levels, flagged, **kwargs)
    slicer.fidx = [0]
    return slicer, slicer.fit1d(x, np.zeros(len(x)), np.zeros(len(x)))


def test_each_level_tests_its_interval_and_the_two_bands_it_cuts_off():
    slicer, _ = scripted_fit1d({100: [1, 9], 95: [1, 2, 3, 4], 50: [3, 6], 40: [6, 10]}, [])
    assert slicer.asked[0] == LEVELS.tolist() and slicer.asked[1] == pytest.approx(1.0)
    # Each band is closed above where it ends at the outer interval's upper end.
    assert slicer.tested == [(1, 9, False), (0, 1, False), (9, 10, True),
                             (3, 6, False), (1, 3, False), (6, 9, True),
                             (6, 10, False), (3, 6, True), (10, 6, True)]


@pytest.mark.parametrize(
    "flagged, min_support, expected",
    [
        ([(1, 9), (0, 1)], 1, [(0, 9)]),
        ([(0, 1), (9, 10)], 1, [(0, 1), (9, 10)]),
        ([(0, 1), (9, 10)], 2, [(9, 10)]),
        ([(0, 1), (9, 10)], 3, []),
        ([(3, 6)], 3, [(3, 6)]),
        ([(3, 6)], 4, []),
    ],
    ids=["touching pairs merge", "apart", "the column maximum counts", "too few rows", "support tie", "below support"],
)
def test_merging_and_support(flagged, min_support, expected):
    _, regions = scripted_fit1d({100: [1, 9], 50: [3, 6]}, flagged, min_support=min_support)
    assert [(r["lb1"], r["ub1"]) for r in regions] == expected


def test_slices_of_several_levels_merge_in_order_of_their_lower_bounds():
    # Found as (1, 2.5) and (5, 6) at the second level, then (3.5, 4) and (2.5, 3.5) at the third.
    levels = {100: [1, 6], 90: [2.5, 5], 80: [3.5, 4]}
    flagged = [(1, 2.5), (5, 6), (3.5, 4), (2.5, 3.5)]
    _, regions = scripted_fit1d(levels, flagged, x=np.arange(0, 7.5, 0.5), min_support=1)
    assert [(r["lb1"], r["ub1"]) for r in regions] == [(1.0, 4.0), (5.0, 6.0)]


def test_regions_are_clipped_to_the_searched_rows():
    _, regions = scripted_fit1d({100: [-5, 20]}, [(-5, 20)], min_support=1)
    assert regions == [{"lb1": 0.0, "ub1": 10.0}]


def test_a_constant_column_is_not_estimated():
    slicer, regions = scripted_fit1d({100: [0, 1]}, [], x=np.full(40, 3.0))
    assert regions == [] and not hasattr(slicer, "asked")


def test_fit_settles_threshold_names_and_features():
    x = np.column_stack([np.linspace(0, 1, 60), np.linspace(5, 9, 60), np.zeros(60)])
    y = np.full(60, np.sqrt(2.0))
    slicer = Scripted({100: [0.2, 0.8]}, [(0.2, 0.8)], min_support=1)
    slicer.fit(x, y, ["X1", "X1"])
    assert slicer.threshold == pytest.approx(2.6) and slicer.feature_names == ["X0", "X1", "X2"]
    assert slicer.fidx == [1] and slicer.weak_region == []
    slicer.threshold = 0.5
    slicer.levels = {100: [6.0, 8.0]}
    slicer.flagged = [(6.0, 8.0)]
    slicer.fit(x, y, ["X1"])
    assert slicer.threshold == 0.5 and slicer.weak_region == [{"lb1": 6.0, "ub1": 8.0}]


class WholeBin(HDRSlicing):
    """Reports each bin's second-feature values from just above their minimum to their maximum."""

    def fit1d(self, x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None):
        self.seen = getattr(self, "seen", []) + [(lb1, ub1, len(x))]
        return [{"lb1": lb1, "ub1": ub1, "lb2": np.sort(x)[1], "ub2": x.max()}]


@pytest.mark.parametrize(
    "first, n_bins, bins",
    [
        ([0, 1] * 10, 10, [-0.5, 0.5, 1.5]),
        (list(range(10)) * 2, 10, np.arange(-0.5, 10, 1.0)),
        (list(range(11)) * 2, 10, np.linspace(0, 10, 11)),
    ],
    ids=["two values", "ten values", "eleven values"],
)
def test_two_feature_bins(first, n_bins, bins):
    x = np.column_stack([np.asarray(first, float), np.arange(len(first), dtype=float)])
    slicer = WholeBin(TableRegressor(), n_bins=n_bins)
    slicer.fidx = [0, 1]
    regions = slicer.fit2d(x, np.zeros(len(x)), np.zeros(len(x)))
    assert slicer.bins.tolist() == pytest.approx(list(bins))
    assert len(slicer.bin_stats) == len(bins) - 1 == len(regions)
    assert slicer.bin_stats[0]["lb1"] == min(first)
    assert sum(s["support"] for s in slicer.bin_stats) == len(x)
    assert slicer.bin_stats[-1]["ub1"] == max(first)
    assert all(r["ub2q"] == 100.0 and 0 < r["lb2q"] < 100 for r in regions)


def test_an_empty_equal_width_bin():
    x = np.column_stack([np.array([0.0, 0.05, 0.1, 0.9, 1.0] * 3), np.arange(15.0)])
    slicer = WholeBin(TableRegressor(), n_bins=4)
    slicer.fidx = [0, 1]
    regions = slicer.fit2d(x, np.zeros(15), np.zeros(15))
    empty = slicer.bin_stats[1]
    assert empty["support"] == 0 and math.isnan(empty["lb2"]) and math.isnan(empty["ub2"])
    assert [s["support"] for s in slicer.bin_stats] == [9, 0, 0, 6] and len(regions) == 2
    assert [seen[2] for seen in slicer.seen] == [9, 6]


def test_a_constant_first_feature_gives_nothing_and_keeps_the_bins():
    slicer = WholeBin(TableRegressor())
    slicer.fidx, slicer.bins, slicer.bin_stats = [0, 1], "before", "before"
    assert slicer.fit2d(np.column_stack([np.ones(9), np.arange(9.0)]), np.zeros(9), np.zeros(9)) == []
    assert slicer.bins == "before" and slicer.bin_stats == "before"


@pytest.fixture(scope="module")
def weak_middle():
    """A model that is wrong around the middle of the first feature's bell."""
    rng = np.random.default_rng(2)
    x = rng.normal(size=(3000, 2))
    model = TableRegressor()
    y = np.where(np.abs(x[:, 0]) < 0.4, 3.0, 0.0) + rng.normal(scale=0.1, size=3000)
    return model, x, y


def test_one_feature_end_to_end(weak_middle):
    model, x, y = weak_middle
    slicer = HDRSlicing(model)
    table = slicer.analyze(x, y, x, y, ["X0"])
    assert len(table) == len(slicer.weak_region) >= 1
    # The widest level interval still weak reaches past the band where the model is wrong.
    [middle] = [r for r in slicer.weak_region if r["lb1"] <= 0 <= r["ub1"]]
    assert -1.5 < middle["lb1"] < -0.4 and 0.4 < middle["ub1"] < 1.5


def test_two_feature_end_to_end(weak_middle):
    model, x, y = weak_middle
    slicer = HDRSlicing(model, min_support=10)
    slicer.analyze(x, y, x, y, ["X1", "X0"])
    assert slicer.fidx == [1, 0] and slicer.weak_region
    assert all(list(r) == ["lb1", "ub1", "lb2", "ub2", "lb2q", "ub2q"] for r in slicer.weak_region)
    assert all(0 <= r["lb2q"] <= r["ub2q"] <= 100 for r in slicer.weak_region)


def test_the_one_feature_figure(weak_middle):
    import matplotlib.pyplot as plt

    model, x, y = weak_middle
    slicer = HDRSlicing(model)
    slicer.analyze(x, y, x, y, ["X0"])
    assert slicer.global_visualize(grid=200, plot_response=True) is None
    ax = plt.gcf().axes[0]
    [curve] = ax.lines
    assert len(curve.get_xdata()) == 200 and curve.get_xdata()[0] == x[:, 0].min()
    assert len(ax.collections) == len(slicer.weak_region_stats)
    assert ax.get_title() == "Weak Regions" and ax.get_ylabel() == "Density" and ax.get_xlabel() == "X0"


def test_the_two_feature_figure():
    import matplotlib.pyplot as plt

    slicer = HDRSlicing(TableRegressor())
    slicer.x = np.column_stack([[0.0, 0.0, 1.0, 1.0], [0, 1, 2, 3.0]])
    slicer.fidx, slicer.feature_names = [0, 1], ["a", "b"]
    slicer.bins = np.array([-0.5, 0.5, 1.5])
    slicer.bin_stats = [{"support": 2}, {"support": 2}]
    slicer.weak_region_stats = [{"lb1": 0.0, "ub1": 0.5, "lb2q": 0.0, "ub2q": 100.0},
                                {"lb1": 0.5, "ub1": 1.0, "lb2q": 50.0, "ub2q": 100.0}]
    slicer.global_visualize()
    ax = plt.gcf().axes[0]
    boxes = [c.get_paths()[0].vertices for c in ax.collections]
    gap = 2 * 0.005
    blue, red = boxes[:2], boxes[2:]
    assert len(blue) == 2 and len(red) == 2 and ax.get_xlabel() == "a" and ax.get_ylabel() == ""
    # A region from a bin's smallest to largest value fills the bar; outer boxes reach the bar's edge.
    assert red[0][:, 1].max() == blue[0][:, 1].max() == 2 and red[0][:, 0].min() == pytest.approx(-0.5 + gap)
    assert red[1][:, 1].min() == 1 and red[1][:, 0].max() == pytest.approx(1.5 - gap)


def test_no_regions_draw_nothing():
    import matplotlib.pyplot as plt

    slicer = HDRSlicing(TableRegressor())
    slicer.weak_region_stats = []
    assert slicer.global_visualize() == "No weak regions detected." and plt.get_fignums() == []
