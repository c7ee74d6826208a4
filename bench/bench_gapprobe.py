"""Times the gap detectors' analysis (HistogramDetector and TreeDetector, one and two features)
against the same analysis written step by step in numpy, with the nearest-neighbour search
timed apart.

Run: python -m bench.bench_gapprobe [--sizes 10000 100000 1000000] [--repeats 5]

Training and test sets have the given number of rows each (three uniform columns; the test
labels are noisier where the first column passes 0.7, which the detectors should find). The
model's predictions on both sets, the neighbour search (scikit-learn's `NearestNeighbors`, one
neighbour) and, for the tree detector, the regression tree on the gap (scikit-learn's) are
computed once beforehand and handed back. "native" and "numpy" are the analysis less what both
spend alike in the model's predictions of region rows and in building the report frame with
pandas ("library", measured in the numpy reading): scores, gaps, threshold, slicing and region
statistics. Both must find the same regions with the same gaps; the script stops if they do not.
"""

import argparse
import sys
import time

import numpy as np
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import NearestNeighbors
from sklearn.tree import DecisionTreeRegressor

from ombrix.diagnoser import gapprobe

from bench.bench_histogram_slicing import Predicted, best_time
from literal.gapprobe import LiteralHistogramDetector, LiteralTreeDetector
from literal.histogram import same


class PredictedTwice(Predicted):
    """A fitted model whose predictions on the training and the test data are already known."""

    def __init__(self, model, train_x, test_x):
        super().__init__(model, test_x)
        self.train_x, self.train_pred = train_x, model.predict(train_x)

    def predict(self, x):
        return self.train_pred if x is self.train_x else super().predict(x)


class KnownNeighbours:
    """The neighbour search of the benchmark data, done beforehand."""

    def __init__(self, indices):
        self.indices = indices

    def __call__(self, n_neighbors):
        return self

    def fit(self, x):
        return self

    def kneighbors(self, x):
        return None, self.indices


class PrefitTree:
    """The regression tree of the gap, fitted beforehand."""

    def __init__(self, tree):
        self.tree_ = tree.tree_

    def fit(self, x, y):
        return self


def timed_in_turn(native, literal, reading, rounds):
    """The native and the numpy analysis timed in turn, round after round, after one untimed
    round: the native's best time less the least library time of the numpy reading's calls (the
    same predictions and frame, so the native's share of them is at least that), the numpy
    reading's best time less its own library time, and that least library time."""
    native(), literal()
    best_native = best_literal = library = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        native()
        best_native = min(best_native, time.perf_counter() - start)
        start = time.perf_counter()
        literal()
        best_literal = min(best_literal, time.perf_counter() - start - reading.library_time)
        library = min(library, reading.library_time)
    return best_native - library, best_literal, library


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=5, help="timed rounds per measurement (default: 5)")
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    print(f"{'rows':>9} {'detector':>9} {'features':>8} {'neighbours':>10} {'tree':>9} {'library':>9} {'native':>9}"
          f" {'numpy':>9} {'numpy/native':>12} {'regions':>7}")
    for n in args.sizes:
        train_x, test_x = rng.random((n, 3)), rng.random((n, 3))
        train_y = np.sin(6 * train_x[:, 0]) + train_x[:, 1] ** 2 + 0.1 * rng.standard_normal(n)
        test_y = np.sin(6 * test_x[:, 0]) + test_x[:, 1] ** 2 + 0.1 * rng.standard_normal(n)
        test_y += np.where(test_x[:, 0] > 0.7, 0.5, 0.0) * rng.standard_normal(n)
        model = LinearRegression().fit(train_x, train_y)
        estimator = PredictedTwice(model, train_x, test_x)
        start = time.perf_counter()
        indices = NearestNeighbors(n_neighbors=1).fit(train_x).kneighbors(test_x)[1]
        search_time = time.perf_counter() - start
        gapprobe.NearestNeighbors = KnownNeighbours(indices)
        gap = (test_y - estimator.pred) ** 2 - ((train_y - estimator.train_pred) ** 2)[indices].mean(axis=1)
        for kind in ("histogram", "tree"):
            for fidx in ([0], [0, 1]):
                fnames = [f"X{i}" for i in fidx]
                tree_time = 0.0
                if kind == "histogram":
                    native = gapprobe.HistogramDetector(estimator, threshold_ratio=1.2, min_support=20)
                    literal = LiteralHistogramDetector(estimator, threshold_ratio=1.2, min_support=20)
                else:
                    tree = DecisionTreeRegressor(max_depth=3, min_samples_leaf=20)
                    tree_time = best_time(lambda: tree.fit(test_x[:, fidx], gap), 1)
                    native = gapprobe.TreeDetector(estimator, threshold_ratio=1.2, min_support=20)
                    native.tree_estimator = PrefitTree(tree)
                    literal = LiteralTreeDetector(estimator, PrefitTree(tree), threshold_ratio=1.2)
                native_time, literal_time, library = timed_in_turn(
                    lambda: native.analyze(train_x, train_y, test_x, test_y, fnames),
                    lambda: literal.analyze(train_x, train_y, test_x, test_y, fidx, indices), literal, args.repeats)
                keys = ["lb1", "ub1", "lb2", "ub2", "#Train", "#Test", "Gap"]
                regions = [[r.get(k) for k in keys] for r in native.detected_region_stats]
                expected = [[r.get(k) for k in keys] for r in literal.detected_region_stats]
                if not (same(regions, expected) and same(native.detected_region, literal.detected_region)
                        and native.threshold == literal.threshold):
                    sys.exit(f"the detectors disagree on {n} rows, {kind}, features {fidx}")
                print(f"{n:>9} {kind:>9} {len(fidx):>8} {search_time * 1e3:>8.1f}ms {tree_time * 1e3:>7.1f}ms"
                      f" {library * 1e3:>7.2f}ms"
                      f" {native_time * 1e3:>7.2f}ms {literal_time * 1e3:>7.2f}ms"
                      f" {literal_time / native_time:>12.1f} {len(regions):>7}")


if __name__ == "__main__":
    main()
