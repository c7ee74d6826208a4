"""Times the tuner's own work per trial, and the Pareto plot against a literal front marking.

Run: python -m bench.bench_tune [--trials 10 100 1000] [--points 10000] [--repeats 3]

Per-trial overhead: `Tuner.tune` over the XGBoost default space with the cross-validation
replaced by a stub that returns five fold scores at once, so what is left is the optimiser's
step, setting the parameters, the MLflow run of the trial (a real SQLite store in a scratch
working directory) and, once per search, the summaries and the table. Each search runs in a
fresh process on a fresh copy of one migrated store. The gap between two consecutive stub calls
is one trial's overhead; its median over the first and over the last ten trials shows whether
it grows with the log. The optimiser is then run alone on the same scores (no MLflow, no
estimator), to show its own step.

Pareto: `pareto_plot` on n random trials (drawing included, Agg back end, `show` a no-op)
against the front marking alone read literally in numpy (literal/pareto.py); both must
mark the same front.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def child(trials, algorithm):
    """One search in the current directory; prints the per-trial gaps in seconds."""
    import numpy as np
    from xgboost import XGBRegressor

    from ombrix.automl import tune

    stamps = []

    def stub(estimator, x, y, cv=None, scoring=None):
        stamps.append(time.perf_counter())
        p = estimator.get_params()
        return np.full(5, -((p["eta"] - 0.1) ** 2) - 0.01 * p["max_depth"])

    tune.cross_val_score = stub
    tune.display = lambda *a, **k: None
    x, y = np.zeros((10, 2)), np.zeros(10)
    tuner = tune.Tuner(tune.XGBOOST_DEFAULT_CONFIG, XGBRegressor(), trials, search_algorithm=algorithm)
    start = time.perf_counter()
    tuner.tune(x, y)
    total = time.perf_counter() - start
    gaps = np.diff(stamps)
    # The optimiser alone, on the same scores, without the tuner around it.
    alone = []

    def bare(parameters):
        alone.append(time.perf_counter())
        return -((parameters["eta"] - 0.1) ** 2) - 0.01 * parameters["max_depth"], 0.0

    tuner.search_alg.__class__(**{k: v for k, v in tuner.search_alg.__dict__.items()
                                  if k in ("config", "max_runs", "n_jobs", "random_state", "verbose")}).fmax(bare)
    steps = np.diff(alone)
    print(total / trials, statistics.median(gaps[:10]), statistics.median(gaps[-10:]),
          statistics.median(steps[:10]), statistics.median(steps[-10:]))


def overhead(trials_list):
    import mlflow

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="bench_tune_"))
    store = scratch / "migrated.db"
    mlflow.MlflowClient(tracking_uri=f"sqlite:///{store}").search_experiments()
    print("| trials | optimiser | per trial, whole search | first ten | last ten | optimiser alone: first ten | last ten |")
    print("| ---: | --- | ---: | ---: | ---: | ---: | ---: |")
    for algorithm in ("TPE", "Random_Search"):
        for trials in trials_list:
            work = scratch / f"{algorithm}-{trials}"
            work.mkdir()
            shutil.copyfile(store, work / "mlruns.db")
            out = subprocess.run([sys.executable, __file__, "--child", str(trials), algorithm], cwd=work,
                                 capture_output=True, text=True, check=True, env={**os.environ, "MPLBACKEND": "Agg"})
            figures = [float(v) * 1000 for v in out.stdout.split()[-5:]]
            cells = " | ".join(f"{v:.1f} ms" if v >= 1 else f"{v:.2f} ms" for v in figures)
            print(f"| {trials} | {algorithm} | {cells} |", flush=True)
    shutil.rmtree(scratch)


def pareto(points, repeats):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pylab as pylab
    import numpy as np

    from ombrix.automl import tune

    from literal.pareto import literal_front

    rng = np.random.default_rng(0)
    score = rng.uniform(size=points)
    nllms = rng.integers(1, 200, points).astype(float)
    pylab.show = lambda *a, **k: None
    shown = []
    original = tune.plt.annotate

    def keep(text, *a, **k):
        shown.append(int(text))
        return original(text, *a, **k)

    tune.plt.annotate = keep
    native = []
    for _ in range(repeats):
        shown.clear()
        start = time.perf_counter()
        tune.pareto_plot(score, nllms)
        native.append(time.perf_counter() - start)
        pylab.close("all")
    start = time.perf_counter()
    front = literal_front(score, nllms)
    literal = time.perf_counter() - start
    assert sorted(shown) == list(np.flatnonzero(front)), "the two fronts differ"
    best = min(native)
    print(f"\nPareto front, {points} trials ({int(front.sum())} on the front):")
    print(f"  pareto_plot, drawing included: {best * 1000:.1f} ms (best of {repeats})")
    print(f"  literal numpy front marking:   {literal * 1000:.1f} ms")
    print(f"  literal / pareto_plot:         {literal / best:.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, nargs="+", default=[10, 100, 1000])
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(int(args.child[0]), args.child[1])
        return
    overhead(args.trials)
    pareto(args.points, args.repeats)


if __name__ == "__main__":
    main()
