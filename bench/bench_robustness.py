"""Times Robustness.fit, and takes its peak memory, against the same run written step by step in
numpy and joblib; both must give the same numbers.

Run: python -m bench.bench_robustness [--sizes 10000 100000 1000000] [--features 4]
     [--model linear|tree] [--repeats 3]

The step-by-step reading seeds numpy's global generator in every round, under one lock that all
five threads share so that a round's seeding and draw stay together, deep-copies the test data,
keeps every copy and stacks them for the batch prediction. "predict" is the model's own time on
every noisy copy: once in one batch and once copy by copy (what the worst-sample evaluators ask
of it), timed one call after another. Memory is the peak that tracemalloc sees during fit, less
what the batch prediction itself holds at its peak (its stacked input and its output), in units
of one copy of the test data, per worker (five tasks), taken on one untimed call of each. The
calls are then timed in turn, round after round, and each time is the best of `--repeats`
rounds after one untimed round.
"""

import argparse
import threading
import time
import tracemalloc
from copy import deepcopy

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from sklearn.base import is_classifier, is_regressor
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_squared_error, roc_auc_score
from sklearn.tree import DecisionTreeRegressor

from ombrix.diagnoser.jitterbench import Robustness
from ombrix.diagnoser.resilience import ResilienceSingle

from bench.bench_histogram_slicing import best_times

SEEDING = threading.Lock()


class LiteralRobustness:
    """Robustness's fit as its description reads, in numpy and joblib."""

    def __init__(self, estimator, feature_names=None, round_size=10, std_step=0.01, alpha_step=0.1, change_col=[]):
        self.estimator, self.round_size, self.change_col, self.std_step = estimator, round_size, change_col, std_step
        self.feature_names = np.array(feature_names) if isinstance(feature_names, list) else feature_names
        self.alpha_step = alpha_step

    def fit(self, test_x, test_y):
        if self.feature_names is None:
            self.feature_names = np.array(["x" + str(i) for i in range(test_x.shape[1])])
        if self.change_col == []:
            self.change_col = list(self.feature_names)
        if is_regressor(self.estimator):
            pred, self.score = self.estimator.predict(test_x), mean_squared_error
        elif is_classifier(self.estimator):
            pred, self.score = self.estimator.predict_proba(test_x)[:, -1], roc_auc_score
        self.base = self.score(test_y, pred)
        pos = [np.where(self.feature_names == c)[0][0] for c in self.change_col]

        def cal_robust(i, round_size, std_step, change_col, test_x, test_y, estimator, feature_names, alpha_step):
            res_list, res_index, test_tmp = [], [], []
            for j in range(round_size):
                test_new = deepcopy(test_x)
                with SEEDING:
                    np.random.seed(j)
                    x = np.random.normal(loc=0, scale=std_step * i, size=(test_x.shape[0], len(change_col)))
                test_new[:, pos] = test_x[:, pos] + np.array(x)
                test_tmp.append(test_new)
                resi = ResilienceSingle(estimator=estimator, feature_names=feature_names)
                res_list.extend(resi.fit_for_robust(test_new, test_y))
                res_index.extend(np.round(r * alpha_step, 2) for r in range(1, 11))
            return test_tmp, res_list, resi.p, res_index

        tasks = (delayed(cal_robust)(i, self.round_size, self.std_step, self.change_col, test_x, test_y,
                                     self.estimator, self.feature_names, self.alpha_step) for i in range(5))
        results = Parallel(n_jobs=-1, backend="threading")(tasks)
        self.std_resi_dict, self.std_resi_p, copies = {}, {}, []
        for i, (test_tmp, res_list, p, res_index) in enumerate(results):
            copies.extend(test_tmp)
            self.std_resi_dict[np.round(self.std_step * i, 2)] = res_list
            self.std_resi_p[np.round(self.std_step * i, 2)] = p
        self.res_index = results[0][3]
        stacked = np.concatenate(copies, axis=0)
        if is_regressor(self.estimator):
            pred = self.estimator.predict(stacked)
        else:
            pred = self.estimator.predict_proba(stacked)[:, -1]
        n, rows = len(test_y), []
        for i in range(5):
            for j in range(self.round_size):
                k = i * self.round_size + j
                rows.append([self.score(test_y, pred[k * n:(k + 1) * n]), np.round(self.std_step * i, 2)])
        self.res = pd.DataFrame(np.array(rows), columns=["mse", "std"])


def measured(call):
    """(seconds, peak bytes above the start) of one call under tracemalloc."""
    tracemalloc.start()
    tracemalloc.reset_peak()
    start_bytes = tracemalloc.get_traced_memory()[0]
    start = time.perf_counter()
    call()
    seconds = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1] - start_bytes
    tracemalloc.stop()
    return seconds, peak


def same(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--features", type=int, default=4)
    parser.add_argument("--model", choices=["linear", "tree"], default="linear")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    print(f"{'rows':>9} {'predict':>9} {'native':>9} {'literal':>9} {'native/predict':>14}"
          f" {'literal/native':>14} {'native mem':>10} {'literal mem':>11}")
    rng = np.random.default_rng(0)
    for n in args.sizes:
        x = rng.random((n, args.features))
        y = x @ np.arange(1.0, args.features + 1) + 0.1 * rng.standard_normal(n)
        model = (LinearRegression() if args.model == "linear" else DecisionTreeRegressor(max_depth=8, random_state=0))
        model.fit(x[:100_000], y[:100_000])
        native, literal = Robustness(model), LiteralRobustness(model)
        native_peak, literal_peak = measured(lambda: native.fit(x, y))[1], measured(lambda: literal.fit(x, y))[1]
        if not (native.res.equals(literal.res) and same(native.std_resi_dict, literal.std_resi_dict)
                and same(native.std_resi_p, literal.std_resi_p) and same(native.res_index, literal.res_index)):
            raise SystemExit(f"the two readings disagree on {n} rows")
        stacked = np.concatenate([x] * 50)
        batch_peak = measured(lambda: model.predict(stacked))[1]
        native_time, literal_time, batch_time, one_by_one = best_times(
            [lambda: native.fit(x, y), lambda: literal.fit(x, y), lambda: model.predict(stacked),
             lambda: [model.predict(stacked[k * n:(k + 1) * n]) for k in range(50)]], args.repeats)
        del stacked
        predict_time = batch_time + one_by_one
        floor = 50 * x.nbytes + batch_peak
        per_worker = [(peak - floor) / x.nbytes / 5 for peak in (native_peak, literal_peak)]
        print(f"{n:>9} {predict_time:>8.3f}s {native_time:>8.3f}s {literal_time:>8.3f}s"
              f" {native_time / predict_time:>14.2f} {literal_time / native_time:>14.2f}"
              f" {per_worker[0]:>10.2f} {per_worker[1]:>11.2f}")


if __name__ == "__main__":
    main()
