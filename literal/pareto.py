"""The Pareto front marking of the plot, read literally in numpy: every trial against every trial
in input order, stopping at the first that dominates it."""

import numpy as np


def literal_front(score, nllms, sign=1):
    hpo_results = np.vstack([np.ravel(score), np.ravel(nllms)]).T
    data = hpo_results * np.array([sign, -1])
    in_pareto_front = np.ones(len(data), dtype=bool)
    for i in range(len(data)):
        for j in range(len(data)):
            if np.all(data[j] >= data[i]) and np.any(data[j] > data[i]):
                in_pareto_front[i] = False
                break
    return in_pareto_front
