"""Times HistogramSlicing.fit on one and two features against histogram slicing written step by
step in numpy, and against numpy reading the two columns once.

Run: python -m bench.bench_histogram_slicing [--sizes 10000 100000 1000000] [--repeats 5]
     [--data uniform|normal]

The model's predictions are computed once beforehand and handed back by a wrapper, so every time
below is slicing alone (the prediction time is printed apart). Both slicers must find the same
regions, edges and bin statistics; the script stops if they do not.
"""

import argparse
import sys
import time

import numpy as np
from sklearn.linear_model import LinearRegression

from ombrix.diagnoser.frailscan import HistogramSlicing

from literal.histogram import LiteralHistogramSlicing, same


class Predicted:
    """A fitted model whose predictions on the benchmark data are already known."""

    _estimator_type = "regressor"

    def __init__(self, model, x):
        self.model, self.x, self.pred = model, x, model.predict(x)

    def __sklearn_tags__(self):
        return self.model.__sklearn_tags__()

    def predict(self, x):
        return self.pred if x is self.x else self.model.predict(x)


def best_time(call, repeats):
    """The shortest of `repeats` timed calls, after one untimed call that warms caches."""
    return best_times([call], repeats)[0]


def best_times(calls, rounds):
    """The shortest time of each call over `rounds` rounds that take every call once in turn, after
    one untimed round that warms caches. Taken in turn, the calls meet the same spells of load
    from the machine's other work, so their ratios hold even where single times vary."""
    for call in calls:
        call()
    best = [float("inf")] * len(calls)
    for _ in range(rounds):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=5, help="timed rounds per measurement (default: 5)")
    parser.add_argument("--data", choices=["uniform", "normal"], default="uniform",
                        help="the features' distribution (default: uniform on [0, 1))")
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    print(f"{'rows':>9} {'features':>8} {'predict':>9} {'native':>9} {'numpy':>9} {'read':>9}"
          f" {'numpy/native':>12} {'native/read':>11} {'regions':>7}")
    for n in args.sizes:
        x = rng.random((n, 3)) if args.data == "uniform" else rng.standard_normal((n, 3))
        y = np.sin(6 * x[:, 0]) + x[:, 1] ** 2 + 0.1 * rng.standard_normal(n)
        model = LinearRegression().fit(x, y)
        predict_time = best_time(lambda: model.predict(x), args.repeats)
        estimator = Predicted(model, x)
        for fidx in ([0], [0, 1]):
            fnames = [f"X{i}" for i in fidx]
            native = HistogramSlicing(estimator, min_support=20)
            literal = LiteralHistogramSlicing(estimator, min_support=20)
            second = x[:, fidx[1]] if len(fidx) == 2 else y
            native_time, literal_time, read_time = best_times(
                [lambda: native.fit(x, y, fnames), lambda: literal.fit(x, y, fidx, pred=estimator.pred),
                 lambda: (np.add.reduce(x[:, fidx[0]]), np.add.reduce(second))], args.repeats)
            checks = [same(native.weak_region, literal.weak_region), same(native.bins1d, literal.bins1d),
                      native.threshold == literal.threshold]
            if len(fidx) == 2:
                checks.append(same(native.bin_stats, literal.bin_stats))
            if not all(checks):
                sys.exit(f"the slicers disagree on {n} rows, features {fidx}")
            print(f"{n:>9} {len(fidx):>8} {predict_time * 1e3:>7.2f}ms {native_time * 1e3:>7.2f}ms"
                  f" {literal_time * 1e3:>7.2f}ms {read_time * 1e3:>7.2f}ms {literal_time / native_time:>12.1f}"
                  f" {native_time / read_time:>11.1f} {len(native.weak_region):>7}")


if __name__ == "__main__":
    main()
