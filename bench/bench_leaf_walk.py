"""Times the leaf-rule walk alone and the whole fits that take it: TreeSlicing and EnsembleTreeSlicing.

Run: python -m bench.bench_leaf_walk [--sizes 10000 100000 1000000] [--repeats 7] [--depths 3 8]
     python -m bench.bench_leaf_walk --sites SITE_A SITE_B [--rounds 3]   # two builds compared

"walk" is `list(slicer.dfs(tree, 0, {}))` over the tree a fit walks: the regression tree fitted to
the scores (TreeSlicing, at each `--depths`), or each of the ensemble's node tables in turn
(EnsembleTreeSlicing with its defaults, 50 trees of depth 2), taken from one untimed fit. "fit" is
the slicer's whole fit less the training of its tree or ensemble, which is done once beforehand
(as in bench_ensemble_hdr.py), so the walk's share is as large as it gets; "training" is that
training's time, once. Each figure is the best of `--repeats` rounds, the walk and the fit timed in
turn.

With `--sites`, the same measurements run in child processes, one per installed build of ombrix
(a folder put first on PYTHONPATH), taking turns `--rounds` times; each figure is the best over
all rounds. "saved / fit" is what the first build saves against the second in walk time, as a
share of the second build's fit, and "with training" the same share of that fit and the training.
"""

import argparse
import json
import os
import subprocess
import sys

# xgboost spreads its training over every processor; on a shared machine that is slower than one.
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402

from ombrix.diagnoser.frailscan import EnsembleTreeSlicing, TreeSlicing  # noqa: E402

from bench.bench_ensemble_hdr import Trained, trained_ensemble  # noqa: E402
from bench.bench_histogram_slicing import best_times  # noqa: E402


class Tables(EnsembleTreeSlicing):
    """Keeps the node table of every tree that its fit walks from the root."""

    def dfs(self, tree, curr_node_idx, rule):
        if curr_node_idx == 0 and not rule:
            self.tables.append(tree)
        return super().dfs(tree, curr_node_idx, rule)


def ensemble_case(model, x, y, fnames):
    trained, training = trained_ensemble(EnsembleTreeSlicing, model, x, y, fnames)
    probe = Tables(model)
    probe.tree_estimator, probe.tables = Trained(trained), []
    probe.fit(x, y, fnames)

    def make():
        slicer = EnsembleTreeSlicing(model)
        slicer.tree_estimator = Trained(trained)
        return slicer

    walker = make()
    return len(probe.all_rules), training, lambda: [r for t in probe.tables for r in walker.dfs(t, 0, {})], make


def tree_case(model, x, y, fnames, depth):
    trained, training = trained_ensemble(TreeSlicing, model, x, y, fnames, max_depth=depth)

    def make():
        slicer = TreeSlicing(model, max_depth=depth)
        slicer.tree_estimator = Trained(trained)
        return slicer

    walker = make()
    return int(trained.tree_.n_leaves), training, lambda: list(walker.dfs(trained.tree_, 0, {})), make


def measure(args):
    """One record per case: the slicer, rows, features, leaves, the training's time and the walk's and the
    fit's best times."""
    rng = np.random.default_rng(0)
    for n in args.sizes:
        x = rng.normal(size=(n, 3))
        y = x[:, 0] ** 2 + np.sin(3 * x[:, 1]) + rng.normal(scale=0.3, size=n)
        model = LinearRegression().fit(x, y)
        for k in (1, 2):
            fnames = ["X0", "X1"][:k]
            cases = [(f"tree {d}", *tree_case(model, x, y, fnames, d)) for d in args.depths]
            cases.append(("xgb", *ensemble_case(model, x, y, fnames)))
            for name, leaves, training, walk, make in cases:
                slicer = make()
                walk_time, fit_time = best_times([walk, lambda: slicer.fit(x, y, fnames)], args.repeats)
                yield {"slicer": name, "rows": n, "features": k, "leaves": leaves, "training": training,
                       "walk": walk_time, "fit": fit_time}


def compare(args):
    """Runs `measure` in a child per site, the sites in turn; the best time of each case per site."""
    best = {}
    child = [sys.executable, "-m", "bench.bench_leaf_walk", "--json", "--repeats", str(args.repeats),
             "--sizes", *map(str, args.sizes), "--depths", *map(str, args.depths)]
    for _ in range(args.rounds):
        for site in args.sites:
            path = os.pathsep.join([site, os.environ.get("PYTHONPATH", "")])
            done = subprocess.run(child, env={**os.environ, "PYTHONPATH": path}, capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"the run with {site} failed:\n{done.stderr[-3000:]}")
            for line in done.stdout.splitlines():
                record = json.loads(line)
                key = (record["slicer"], record["rows"], record["features"])
                kept = best.setdefault(key, {}).setdefault(site, record)
                for field in ("training", "walk", "fit"):
                    kept[field] = min(kept[field], record[field])
    first, second = args.sites
    print(f"{'slicer':>7} {'rows':>9} {'features':>8} {'leaves':>6} {'walk A':>9} {'walk B':>9} {'fit A':>9}"
          f" {'fit B':>9} {'training':>9} {'saved / fit':>11} {'with training':>13}")
    for (name, n, k), sites in best.items():
        a, b = sites[first], sites[second]
        saved, training = b["walk"] - a["walk"], min(a["training"], b["training"])
        print(f"{name:>7} {n:>9} {k:>8} {a['leaves']:>6} {a['walk'] * 1e3:>7.3f}ms {b['walk'] * 1e3:>7.3f}ms"
              f" {a['fit'] * 1e3:>7.2f}ms {b['fit'] * 1e3:>7.2f}ms {training * 1e3:>7.1f}ms"
              f" {saved / b['fit']:>11.1%} {saved / (b['fit'] + training):>13.1%}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--repeats", type=int, default=7, help="timed rounds per measurement (default: 7)")
    parser.add_argument("--depths", type=int, nargs="+", default=[3, 8],
                        help="the tree slicer's max_depth (default: 3, its own, and 8)")
    parser.add_argument("--sites", nargs=2, metavar="SITE", help="compare two installed builds")
    parser.add_argument("--rounds", type=int, default=3, help="turns of each build with --sites (default: 3)")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.sites:
        compare(args)
        return
    if not args.json:
        print(f"{'slicer':>7} {'rows':>9} {'features':>8} {'leaves':>6} {'training':>9} {'walk':>9} {'fit':>9}"
              f" {'walk / fit':>10}")
    for record in measure(args):
        if args.json:
            print(json.dumps(record), flush=True)
            continue
        print(f"{record['slicer']:>7} {record['rows']:>9} {record['features']:>8} {record['leaves']:>6}"
              f" {record['training'] * 1e3:>7.1f}ms {record['walk'] * 1e3:>7.3f}ms {record['fit'] * 1e3:>7.2f}ms"
              f" {record['walk'] / record['fit']:>10.1%}", flush=True)


if __name__ == "__main__":
    main()
