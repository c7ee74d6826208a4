"""Times EnsembleTreeSlicing.fit ("xgb"), HDRSlicing.fit ("hdr") and TreeSlicing.fit ("tree") on one
and two features against the same slicing written step by step in numpy, pandas, scikit-learn and scipy.

Run: python -m bench.bench_ensemble_hdr [--sizes 10000 100000 1000000] [--repeats 3]
     [--slicers xgb hdr tree] [--features 1 2] [--literal-rounds 1]

Everything a fit does is timed, the model's predictions included, except the training of the
ensemble or of the tree fitted to the scores: it is trained once beforehand (that time is printed
apart) and both slicers read the same trained model. Both slicers must find the same regions (the
density slicer's bounds to 1e-9, since its density is summed natively); the script stops if they
do not; within a row, for a percentile position of a two-feature density region). The step-by-step density slicer evaluates scikit-learn's density at every level, which at
10^6 rows takes the better part of an hour per run: give it one round (--literal-rounds 1).
"""

import argparse
import os
import sys
import time

# xgboost spreads its training over every processor; on a shared machine that is slower than one.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402

from ombrix.diagnoser.frailscan import EnsembleTreeSlicing, HDRSlicing, TreeSlicing  # noqa: E402

from literal.ensemble import LiteralEnsembleTreeSlicing  # noqa: E402
from literal.hdr import LiteralHDRSlicing  # noqa: E402
from literal.tree import LiteralTreeSlicing  # noqa: E402


class Trained:
    """A model trained beforehand: `fit` keeps what it was given; the rest is the model's."""

    def __init__(self, ensemble):
        self.ensemble = ensemble

    def __sklearn_tags__(self):
        return self.ensemble.__sklearn_tags__()

    def fit(self, x, y):
        return self

    def __getattr__(self, name):
        return getattr(self.ensemble, name)


def trained_ensemble(slicer_cls, model, x, y, fnames, **settings):
    """The model the slicer would train on these rows' scores, trained once, and the training time."""
    probe = slicer_cls(model, **settings)
    pred = model.predict(x)
    scores = probe.scoring(y.ravel(), pred.ravel())
    cols = [int(f[1:]) for f in fnames]
    start = time.perf_counter()
    probe.tree_estimator.fit(x[:, cols], scores)
    return probe.tree_estimator, time.perf_counter() - start


def timed(makers, x, y, fnames, rounds):
    """For each maker, the shortest of its `rounds` fits of fresh slicers, and its last slicer. The
    makers take turns round by round, so a change in the machine's load reaches all of them alike."""
    best, slicers = [float("inf")] * len(makers), [None] * len(makers)
    for r in range(max(rounds)):
        for i, make in enumerate(makers):
            if r >= rounds[i]:
                continue
            slicers[i] = make()
            start = time.perf_counter()
            slicers[i].fit(x, y, fnames)
            best[i] = min(best[i], time.perf_counter() - start)
    return best, slicers


def same_regions(a, b, tolerance):
    """Regions with the same keys and values; with a `tolerance`, bounds agree to it and the
    percentile positions to within a row of a bin (a bound that lands on a data value, within
    rounding, may count that row or not)."""
    if len(a) != len(b) or any(list(p) != list(q) for p, q in zip(a, b)):
        return False
    if tolerance == 0:
        return all(np.array_equal(float(p[k]), float(q[k]), equal_nan=True) for p, q in zip(a, b) for k in p)
    return all(abs(float(p[k]) - float(q[k])) <= (1.0 if k.endswith("q") else tolerance * max(1, abs(float(q[k]))))
               for p, q in zip(a, b) for k in p)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=3, help="timed rounds of the native slicer (default: 3)")
    parser.add_argument("--literal-rounds", type=int, default=1, help="timed rounds of the step-by-step slicer")
    parser.add_argument("--slicers", nargs="+", choices=["xgb", "hdr", "tree"], default=["xgb", "hdr", "tree"])
    parser.add_argument("--features", type=int, nargs="+", choices=[1, 2], default=[1, 2])
    parser.add_argument("--n-estimators", type=int, default=50)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    print(f"{'slicer':>6} {'rows':>9} {'features':>8} {'training':>9} {'native':>10} {'literal':>10}"
          f" {'literal/native':>14} {'regions':>7}", flush=True)
    for n in args.sizes:
        x = rng.normal(size=(n, 3))
        y = x[:, 0] ** 2 + np.sin(3 * x[:, 1]) + rng.normal(scale=0.3, size=n)
        model = LinearRegression().fit(x, y)
        for name in args.slicers:
            for k in args.features:
                fnames = ["X0", "X1"][:k]
                if name in ("xgb", "tree"):
                    native_cls, literal_cls, tolerance = {
                        "xgb": (EnsembleTreeSlicing, LiteralEnsembleTreeSlicing, 0.0),
                        "tree": (TreeSlicing, LiteralTreeSlicing, 0.0)}[name]
                    settings = {"n_estimators": args.n_estimators} if name == "xgb" else {}
                    trained, training = trained_ensemble(native_cls, model, x, y, fnames, **settings)

                    def make(cls, settings=settings, trained=trained):
                        def build():
                            slicer = cls(model, **settings)
                            slicer.tree_estimator = Trained(trained)
                            return slicer
                        return build
                else:
                    training = float("nan")

                    def make(cls):
                        return lambda: cls(model)

                    native_cls, literal_cls, tolerance = HDRSlicing, LiteralHDRSlicing, 1e-9
                (native, literal), (a, b) = timed([make(native_cls), make(literal_cls)], x, y, fnames,
                                                  [args.repeats, args.literal_rounds])
                if not same_regions(a.weak_region, b.weak_region, tolerance):
                    sys.exit(f"{name}, {n} rows, {k} features: the slicers found different regions")
                apart = f"{training * 1e3:>7.1f}ms" if name != "hdr" else f"{'-':>9}"
                print(f"{name:>6} {n:>9} {k:>8} {apart} {native * 1e3:>8.1f}ms"
                      f" {literal * 1e3:>8.1f}ms {literal / native:>14.1f} {len(a.weak_region):>7}", flush=True)


if __name__ == "__main__":
    main()
