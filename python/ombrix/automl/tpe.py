"""Stand-in for the platform's TPE optimiser: optuna's TPE sampler driven by ask and tell."""

import optuna
from optuna.distributions import CategoricalDistribution, FloatDistribution, IntDistribution
from optuna.trial import TrialState

from ._trials import TrialLog, check_max_runs, is_missing, read_space


class TPE:
    """Tree-structured Parzen estimator search that maximises the trial function's score.

    "integer" entries are searched as an ordered position in their "Mapping" (or among the whole
    numbers of their "Range"), "categorical"
    entries as an unordered one, "continuous" entries within "Range" before "Wrapper" is applied.
    A trial without a score is logged and told to the sampler as failed.
    """

    def __init__(self, config, max_runs, random_state=0, verbose=False):
        self.config = config
        self.max_runs = max_runs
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
        distributions = {d.name: _distribution(d) for d in dimensions}
        log = TrialLog(self.para_names)
        verbosity = optuna.logging.get_verbosity()
        if not self.verbose:
            optuna.logging.set_verbosity(optuna.logging.WARNING)
        try:
            sampler = optuna.samplers.TPESampler(seed=self.random_state)
            study = optuna.create_study(direction="maximize", sampler=sampler)
            for _ in range(self.max_runs):
                trial = study.ask(distributions)
                parameters = {d.name: d.value(trial.params[d.name]) for d in dimensions}
                try:
                    score = log.run(train_func, parameters, self.verbose)
                except BaseException:
                    study.tell(trial, state=TrialState.FAIL)
                    raise
                if is_missing(score):
                    study.tell(trial, state=TrialState.FAIL)
                else:
                    study.tell(trial, float(score))
        finally:
            self.logs = log.frame()
            optuna.logging.set_verbosity(verbosity)
        return log.best_parameters()


def _distribution(dimension):
    if dimension.kind == "continuous":
        return FloatDistribution(dimension.low, dimension.high)
    positions = range(len(dimension.choices))
    if dimension.kind == "integer":
        return IntDistribution(0, len(positions) - 1)
    return CategoricalDistribution(list(positions))
