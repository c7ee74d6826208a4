"""The search space and the trial log that the two search optimisers share."""

import math
import numbers

import pandas as pd

KINDS = ("integer", "categorical", "continuous")


class Dimension:
    """One searched parameter: a choice among "Mapping" values, or a draw within "Range"."""

    def __init__(self, name, spec):
        self.name = name
        self.kind = spec.get("Type")
        if self.kind not in KINDS:
            raise ValueError(f"The 'Type' of {name!r} must be one of {', '.join(KINDS)}, got {self.kind!r}.")
        if self.kind == "continuous":
            low, high = spec["Range"]
            if not low <= high:
                raise ValueError(f"The 'Range' of {name!r} must be [lower, upper], got {[low, high]!r}.")
            self.low, self.high = float(low), float(high)
            self.wrapper = spec.get("Wrapper")
        else:
            self.choices = list(spec["Mapping"])
            if not self.choices:
                raise ValueError(f"The 'Mapping' of {name!r} offers no value.")

    def value(self, draw):
        """The parameter value for a draw: a position in "Mapping", or a number within "Range"."""
        if self.kind == "continuous":
            return draw if self.wrapper is None else self.wrapper(draw)
        choice = self.choices[draw]
        if self.kind == "integer":
            return _as_int(choice)
        return choice


def _as_int(value):
    """A whole number as a Python int (the mappings may hold them as floats); anything else as given."""
    if isinstance(value, numbers.Real) and not isinstance(value, bool) and float(value).is_integer():
        return int(value)
    return value


def read_space(config):
    """The dimensions of a search space, in its order."""
    return [Dimension(name, spec) for name, spec in config.items()]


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
