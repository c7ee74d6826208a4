"""Stand-in for the platform's random-search optimiser: independent uniform draws from the search space."""

import numpy as np

from ._trials import TrialLog, check_max_runs, read_space


class RandomSearch:
    """Draws `max_runs` parameter sets uniformly and keeps the log of their scores.

    "integer" and "categorical" entries pick one of their "Mapping" values (an integer entry may
    give a "Range" instead: each whole number from lower to upper) with equal chance;
    "continuous" entries draw uniformly within "Range" and apply "Wrapper". Trials run one after
    another whatever `n_jobs` says: the caller's trial function works on one shared estimator.
    """

    def __init__(self, config, max_runs, n_jobs=1, random_state=0, verbose=False):
        self.config = config
        self.max_runs = max_runs
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.verbose = verbose
        # Bad settings are refused here, before any trial runs (and any run is logged).
        read_space(config)
        check_max_runs(max_runs)
        self.para_names = list(config)

    def fmax(self, train_func):
        """Runs the search; returns the best trial's parameters (None when no trial scored)."""
        dimensions = read_space(self.config)
        check_max_runs(self.max_runs)
        rng = np.random.default_rng(self.random_state)
        log = TrialLog(self.para_names)
        try:
            for _ in range(self.max_runs):
                parameters = {d.name: d.value(self._draw(rng, d)) for d in dimensions}
                log.run(train_func, parameters, self.verbose)
        finally:
            self.logs = log.frame()
        return log.best_parameters()

    @staticmethod
    def _draw(rng, dimension):
        if dimension.kind == "continuous":
            return float(rng.uniform(dimension.low, dimension.high))
        return int(rng.integers(len(dimension.choices)))
