"""The two search optimisers the tuner drives: what they draw, what they log, how they maximise."""

import math

import numpy as np
import pytest

from ombrix.automl.random_search import RandomSearch
from ombrix.automl.tpe import TPE

SPACE = {
    "n_estimators": {"Type": "integer", "Mapping": np.linspace(100, 110, 11)},
    "hidden_layer_sizes": {"Type": "categorical", "Mapping": [[20], [40, 40], (10, 10)]},
    "eta": {"Type": "continuous", "Range": [-2, 0], "Wrapper": lambda x: 10 ** x},
    "l1_reg": {"Type": "continuous", "Range": [0.1, 0.2]},
}


def tpe(config, max_runs, **kw):
    return TPE(config=config, max_runs=max_runs, random_state=kw.get("random_state", 0), verbose=False)


def random_search(config, max_runs, **kw):
    return RandomSearch(config=config, max_runs=max_runs, n_jobs=kw.get("n_jobs", 1),
                        random_state=kw.get("random_state", 0), verbose=False)


OPTIMISERS = pytest.mark.parametrize("make", [tpe, random_search], ids=["TPE", "RandomSearch"])


class Recorder:
    """A trial function that scores with `score(parameters)` and keeps what it received."""

    def __init__(self, score=lambda p: p["eta"]):
        self.score, self.received, self.running = score, [], False

    def __call__(self, parameters):
        assert not self.running, "two trials ran at once"
        self.running = True
        try:
            self.received.append(dict(parameters))
            return self.score(parameters), 0.25
        finally:
            self.running = False


@OPTIMISERS
def test_draws_follow_the_space_and_the_log_records_them(make):
    search, trials = make(SPACE, 15), Recorder()
    search.fmax(trials)
    assert search.para_names == list(SPACE)
    for p in trials.received:
        assert type(p["n_estimators"]) is int and 100 <= p["n_estimators"] <= 110
        assert p["hidden_layer_sizes"] in SPACE["hidden_layer_sizes"]["Mapping"]
        assert 0.01 <= p["eta"] <= 1
        assert 0.1 <= p["l1_reg"] <= 0.2
    logs = search.logs
    assert list(logs.index) == list(range(15))
    assert list(logs.columns[:4]) == search.para_names and "Score" in logs
    assert logs[search.para_names].to_dict("records") == trials.received
    assert list(logs["Score"]) == [p["eta"] for p in trials.received]


@OPTIMISERS
def test_same_seed_same_search(make):
    first, second = Recorder(), Recorder()
    make(SPACE, 12, random_state=3).fmax(first)
    make(SPACE, 12, random_state=3).fmax(second)
    assert first.received == second.received


@OPTIMISERS
def test_maximises_and_tolerates_missing_scores(make):
    space = {"x": {"Type": "continuous", "Range": [0, 1]}}

    def score(p):
        return math.nan if p["x"] < 0.2 else -(p["x"] - 0.6) ** 2

    search = make(space, 40)
    best = search.fmax(Recorder(score))
    scores = search.logs["Score"]
    assert scores.isna().any() and scores.notna().any()
    assert best == {"x": search.logs["x"][scores.idxmax()]}
    assert abs(best["x"] - 0.6) < 0.1


def test_tpe_concentrates_where_scores_are_high():
    space = {"x": {"Type": "continuous", "Range": [0, 1]}}
    search = tpe(space, 60)
    search.fmax(Recorder(lambda p: -abs(p["x"] - 0.8)))
    late = search.logs["x"][30:]
    assert (abs(late - 0.8) < 0.1).mean() > 0.5


def test_random_search_runs_trials_one_at_a_time_under_n_jobs():
    trials = Recorder()
    random_search(SPACE, 8, n_jobs=4).fmax(trials)
    assert len(trials.received) == 8


@OPTIMISERS
def test_a_failing_trial_stops_the_search_and_keeps_the_log(make):
    def score(p):
        if len(calls.received) == 3:
            raise RuntimeError("fit failed")
        return 1.0

    calls = Recorder(score)
    search = make(SPACE, 10)
    with pytest.raises(RuntimeError, match="fit failed"):
        search.fmax(calls)
    assert len(search.logs) == 2


@OPTIMISERS
@pytest.mark.parametrize("spec, message", [
    ({"Type": "ordinal", "Mapping": [1]}, "'Type' of 'p'"),
    ({"Type": "integer", "Mapping": []}, "'Mapping' of 'p' offers no value"),
    ({"Type": "continuous", "Range": [1, 0]}, "'Range' of 'p'"),
])
def test_bad_space_entries(make, spec, message):
    with pytest.raises(ValueError, match=message):
        make({"p": spec}, 3).fmax(Recorder())


@OPTIMISERS
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_every_value_of_a_small_space_is_drawn(make, seed):
    space = {
        "kind": {"Type": "categorical", "Mapping": ["a", "b", "c"]},
        "size": {"Type": "integer", "Mapping": [10, 20, 30]},
        "depth": {"Type": "integer", "Range": [1, 4]},
    }
    trials = Recorder(lambda p: 0.0)
    make(space, 60, random_state=seed).fmax(trials)
    drawn = {name: {p[name] for p in trials.received} for name in space}
    assert drawn == {"kind": {"a", "b", "c"}, "size": {10, 20, 30}, "depth": {1, 2, 3, 4}}
    assert all(type(p["depth"]) is int for p in trials.received)


@OPTIMISERS
@pytest.mark.parametrize("scores, best", [
    ([1.0, 1.0, 1.0, 1.0], 0),
    ([math.nan, 0.5, 2.0, 1.0, 2.0, 2.0], 2),
    ([-3.0, -1.0, -2.0, -1.0], 1),
])
def test_tied_scores_make_the_first_of_them_best(make, scores, best):
    order = iter(scores)
    search = make({"x": {"Type": "continuous", "Range": [0, 1]}}, len(scores))
    found = search.fmax(Recorder(lambda p: next(order)))
    assert search.logs["Score"].idxmax() == best
    assert found == {"x": search.logs["x"][best]}


@OPTIMISERS
def test_ranges_with_equal_ends_give_their_one_value_in_every_trial(make):
    # The tuning page makes such a range when a setting's Min equals its Max.
    space = {
        "l1_reg": {"Type": "continuous", "Range": [0.001, 0.001]},
        "eta": {"Type": "continuous", "Range": [-2, -2], "Wrapper": lambda x: 10 ** x},
        "depth": {"Type": "integer", "Range": [3, 3]},
        "interactions": {"Type": "integer", "Mapping": [5]},
    }
    trials = Recorder()
    search = make(space, 6)
    best = search.fmax(trials)
    assert trials.received == [{"l1_reg": 0.001, "eta": 0.01, "depth": 3, "interactions": 5}] * 6
    assert best == trials.received[0] and len(search.logs) == 6
