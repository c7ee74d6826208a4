"""The bi-objective Pareto plot: which trials are on the front, how they are labelled, and when
a crowded label moves aside with an arrow."""

import math

import matplotlib.pyplot as plt
import numpy as np
import pytest

from ombrix.automl.tune import pareto_plot

from literal.pareto import literal_front


def draw(*args, **kwargs):
    pareto_plot(*args, **kwargs)
    return plt.gcf().axes[0]


def labels(ax):
    return [t.get_text() for t in ax.texts]


def moved(ax):
    return [t.get_text() for t in ax.texts if t.arrow_patch is not None]


@pytest.mark.parametrize("score, nllms, sign, expected", [
    ([0.5], [3], 1, ["0"]),
    ([0.5, 0.5], [3, 3], 1, ["0", "1"]),
    ([0.5, 0.5], [3, 5], 1, ["0"]),
    ([0.4, 0.5], [3, 3], 1, ["1"]),
    ([0.4, 0.5], [3, 3], -1, ["0"]),
    ([0.5, 0.5, 0.6], [3, 3, 3], 1, ["2"]),
    ([0.1, 0.5, 0.3, 0.9, 0.4], [1, 4, 2, 8, 5], 1, ["0", "2", "1", "3"]),
    ([0.1, 0.5, 0.3, 0.9, 0.4], [1, 4, 2, 8, 5], -1, ["0"]),
    ([math.nan, 0.5, 0.6], [1, 2, 3], 1, ["0", "1", "2"]),
    ([0.9, 0.5], [math.nan, 2], 1, ["1", "0"]),
])
def test_front_and_labels(score, nllms, sign, expected):
    ax = draw(score, nllms, sign)
    assert labels(ax) == expected
    front = ax.collections[1].get_offsets()
    assert len(front) == len(expected) == len(ax.lines[0].get_xdata())
    assert len(ax.collections[0].get_offsets()) == len(score) - len(expected)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_front_agrees_with_the_rule_on_ties_and_gaps(seed):
    rng = np.random.default_rng(seed)
    score = rng.integers(0, 12, 300).astype(float)
    nllms = rng.integers(1, 15, 300).astype(float)
    score[rng.integers(0, 300, 5)] = np.nan
    sign = 1 if seed % 2 else -1
    ax = draw(score, nllms, sign)
    expected = {str(i) for i, on in enumerate(literal_front(score, nllms, sign)) if on}
    assert sorted(labels(ax)) == sorted(expected)


def test_drawing_layout():
    ax = draw(np.array([[0.2], [0.6], [0.4]]), [5, 9, 1], xlim=(0, 1), ylim=(0, 20), figsize=(5, 3))
    assert tuple(plt.gcf().get_size_inches()) == (5, 3)
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("Score", "#LLMs", "Bi-objective Pareto Plot")
    assert ax.get_xlim() == (0, 1) and ax.get_ylim() == (0, 20)
    first = ax.texts[0]
    assert (first.get_text(), first.xy) == ("2", (0.4 + 0.005, 1 + 0.01 * 20))
    assert first.get_color() == "red" and first.get_fontsize() == 16


# Points (score, nllms) all on the front; xlim/ylim fix both scales at 100, so the distance
# between neighbours is (|dx| + |dy|) / 100.
@pytest.mark.parametrize("points, plot_arrow, expected_moved", [
    ([(10, 10), (14, 14)], True, []),            # exactly 0.08: not close
    ([(10, 10), (13.9, 14)], True, ["1"]),       # just under
    ([(10, 10), (13.9, 14)], False, []),
    ([(10, 10), (10, 10)], True, ["1"]),         # identical: distance 0 from the earlier one
    ([(10, 10), (50, 50), (52, 51)], True, ["2"]),
])
def test_crowded_labels_move(points, plot_arrow, expected_moved):
    score, nllms = zip(*points)
    ax = draw(score, nllms, xlim=(0, 100), ylim=(0, 100), plot_arrow=plot_arrow)
    assert moved(ax) == expected_moved
    assert ax.texts[0].arrow_patch is None


@pytest.mark.parametrize("sign, direction", [(1, -1), (-1, 1)])
def test_a_moved_label_takes_two_draws_from_the_global_generator(sign, direction):
    score = [0.5, 0.5 + 0.01 * sign]
    np.random.seed(7)
    u1, u2 = np.random.uniform(0.05, 0.2), np.random.uniform(0.05, 0.2)
    after = np.random.uniform()
    np.random.seed(7)
    ax = draw(score, [1, 1.5], sign, xlim=(0, 1), ylim=(0, 10), plot_arrow=True)
    label = ax.texts[1]
    x, y = score[1], 1.5
    assert label.xy == (x, y)
    assert label.xyann == pytest.approx((x + 0.005 + u1 * direction, y + 0.1 + u2 * 10))
    assert np.random.uniform() == after


def test_zero_scales_move_nothing():
    np.random.seed(3)
    state = np.random.get_state()[1].copy()
    ax = draw([0.5, 0.5, 0.5], [2, 2, 2], plot_arrow=True)
    assert labels(ax) == ["0", "1", "2"] and moved(ax) == []
    assert ax.texts[0].xy == (0.5, 2)
    assert np.array_equal(np.random.get_state()[1], state)


@pytest.mark.parametrize("args, kwargs", [
    (([1, 2], [1]), {}),
    (([1],), {}),
    (([1], [1], 1, None, None, False, (6, 4), "extra"), {}),
    (([1], [1]), {"colour": "red"}),
])
def test_bad_calls_draw_nothing(args, kwargs):
    with pytest.raises((ValueError, TypeError)):
        pareto_plot(*args, **kwargs)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("score, nllms, error", [
    ([], [], ValueError),
    ([math.nan, math.nan], [1, 2], None),
    ([math.inf, 1.0, -math.inf], [1, math.inf, 2], None),
    (np.array([[0.1], [0.5], [0.3]]), [3, 1, 2], None),
    (np.ones((3, 2)), np.arange(6.0).reshape(3, 2), None),
    ([True, False, True], [1, 2, 3], None),
    (["a", "b"], [1, 2], TypeError),
    (None, None, TypeError),
    (np.array([1, None], dtype=object), [1, 2], TypeError),
    ([1, 2, 3], [1, 2], ValueError),
], ids=["empty", "NaN", "infinite", "column", "two columns each", "booleans", "texts", "none", "objects",
        "lengths"])
def test_hostile_trials_draw_the_front_or_fail_cleanly(score, nllms, error):
    if error:
        with pytest.raises(error):
            pareto_plot(score, nllms)
        return
    ax = draw(score, nllms)
    flat_score, flat_nllms = np.ravel(score).astype(float), np.ravel(nllms).astype(float)
    assert sum(len(c.get_offsets()) for c in ax.collections) == len(flat_score)
    expected = {str(i) for i, on in enumerate(literal_front(flat_score, flat_nllms, 1)) if on}
    assert sorted(labels(ax)) == sorted(expected)


def test_many_trials_are_all_drawn():
    rng = np.random.default_rng(5)
    score, nllms = rng.random(200_000), rng.integers(1, 50, 200_000)
    ax = draw(score, nllms)
    front = ax.collections[1].get_offsets()
    assert sum(len(c.get_offsets()) for c in ax.collections) == 200_000
    # Along the front, more local linear models buy a strictly better score.
    assert (np.diff(front[:, 1]) > 0).all() and (np.diff(front[:, 0]) > 0).all()
