"""The search space and the trial log that the two search optimisers share."""

import math
import numbers
from collections.abc import Mapping

import pandas as pd

KINDS = ("integer", "categorical", "continuous")


class Dimension:
    """One searched parameter: a choice among "Mapping" values (for an integer entry, or among the
    whole numbers of its "Range"), or a draw within "Range"."""

    def __init__(self, name, spec):
        self.name = name
        if not isinstance(spec, Mapping):
            raise TypeError(f"The search entry of {name!r} must be a dictionary with 'Type' and 'Mapping' or "
                            f"'Range', not {type(spec).__name__}.")
        self.kind = spec.get("Type")
        if self.kind not in KINDS:
            raise ValueError(f"The 'Type' of {name!r} must be one of {', '.join(KINDS)}, got {self.kind!r}.")
        self.wrapper = spec.get("Wrapper")
        if self.wrapper is not None and not callable(self.wrapper):
            raise TypeError(f"The 'Wrapper' of {name!r} must be a function of the drawn value, not "
                            f"{type(self.wrapper).__name__}.")
        if self.kind == "continuous":
            self.low, self.high = _bounds(name, spec, whole=False)
        elif "Mapping" in spec:
            self.choices = _values(name, spec["Mapping"])
        elif self.kind == "integer" and "Range" in spec:
            low, high = _bounds(name, spec, whole=True)
            self.choices = range(low, high + 1)
        else:
            also = " or a 'Range' [lower, upper]" if self.kind == "integer" else ""
            raise ValueError(f"The {self.kind} entry {name!r} needs a 'Mapping' of allowed values{also}.")

    def value(self, draw):
        """The parameter value for a draw: a position in "Mapping", or a number within "Range"."""
        if self.kind == "continuous":
            return draw if self.wrapper is None else self.wrapper(draw)
        choice = self.choices[draw]
        if self.kind == "integer":
            return _as_int(choice)
        return choice


def _values(name, mapping):
    try:
        choices = list(mapping)
    except TypeError:
        raise TypeError(f"The 'Mapping' of {name!r} must be a sequence of allowed values, not "
                        f"{type(mapping).__name__}.") from None
    if not choices:
        raise ValueError(f"The 'Mapping' of {name!r} offers no value.")
    return choices


def _bounds(name, spec, whole):
    """The [lower, upper] of "Range" as two finite numbers (whole ones for an integer entry)."""
    kind = "whole numbers" if whole else "numbers"
    if "Range" not in spec:
        raise ValueError(f"The continuous entry {name!r} needs a 'Range' [lower, upper].")
    bounds = spec["Range"]
    try:
        pair = [float(b) for b in bounds if not isinstance(b, (bool, str, bytes))]
        complete = len(pair) == len(bounds) == 2
    except (TypeError, ValueError):
        complete = False
    if not complete or not all(math.isfinite(b) and (not whole or b.is_integer()) for b in pair):
        raise ValueError(f"The 'Range' of {name!r} must be [lower, upper], two finite {kind}, got {bounds!r}.")
    low, high = pair
    if not low <= high:
        raise ValueError(f"The 'Range' of {name!r} must be [lower, upper] with lower <= upper, got {bounds!r}.")
    return (int(low), int(high)) if whole else (low, high)


def _as_int(value):
    """A whole number as a Python int (the mappings may hold them as floats); anything else as given."""
    if isinstance(value, numbers.Real) and not isinstance(value, bool) and float(value).is_integer():
        return int(value)
    return value


def read_space(config):
    """The dimensions of a search space, in its order."""
    if not isinstance(config, Mapping):
        raise TypeError(f"config must be a dictionary of parameter name to search entry, not {type(config).__name__}.")
    return [Dimension(name, spec) for name, spec in config.items()]


def check_max_runs(max_runs):
    """Refuses a trial count that is not a whole number of at least one."""
    if isinstance(max_runs, bool) or not isinstance(max_runs, numbers.Integral):
        raise TypeError(f"max_runs must be a whole number of trials, not {max_runs!r}.")
    if max_runs < 1:
        raise ValueError(f"max_runs must be at least 1 trial, got {max_runs}.")


class TrialLog:
    """The trials of one search in the order they ran: parameters, score and time cost."""

    def __init__(self, names):
        self.names = list(names)
        self.columns = {name: [] for name in self.names}
        self.scores = []
        self.times = []
        self.best = None

    def run(self, train_func, parameters, verbose=False):
        """Runs one trial and records it; returns its score, NaN when it has none."""
        result = train_func(parameters)
        score, time_cost = result[0], result[1]
        for name in self.names:
            self.columns[name].append(parameters[name])
        self.scores.append(score)
        self.times.append(time_cost)
        if not is_missing(score) and (self.best is None or score > self.scores[self.best]):
            self.best = len(self.scores) - 1
        if verbose:
            print(f"Trial {len(self.scores) - 1}: score {score}, {time_cost:.3f} s, {parameters}")
        return score

    def best_parameters(self):
        """The parameters of the best-scoring trial so far, or None while no trial has a score."""
        if self.best is None:
            return None
        return {name: self.columns[name][self.best] for name in self.names}

    def frame(self):
        """The log as a data frame: one row per trial labelled 0, 1, ...; the parameters, "Score", "Time"."""
        data = {name: pd.Series(values, dtype=_dtype(values)) for name, values in self.columns.items()}
        data["Score"] = pd.Series(self.scores, dtype="float64")
        data["Time"] = pd.Series(self.times, dtype="float64")
        return pd.DataFrame(data, columns=self.names + ["Score", "Time"])


def _dtype(values):
    # Lists and tuples (layer sizes) must stay whole cells, not be spread over columns.
    return "object" if any(isinstance(v, (list, tuple)) for v in values) else None


def is_missing(score):
    try:
        return math.isnan(score)
    except TypeError:
        return score is None
