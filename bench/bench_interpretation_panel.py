"""Times opening the interpretation panel of each model family on 10^4 and 10^5 rows of ten features.

Run: python -m bench.bench_interpretation_panel [--rows 10000 100000] [--repeats 3]
     taskset -c 3 python -m bench.bench_interpretation_panel       # one core

A generated regression table (nine numeric features and one categorical of four levels) is
prepared through the data set, and one model of each family is trained on it with light settings
(training is not timed). Then, per family, the engine's `interpret_single` is timed alone, and
opening the panel is timed as a user meets it: `InsightDeck(...)` (which interprets the model)
followed by `interpret_all_panel()`, every figure drawn on an Agg canvas where a notebook would
render it, so the time includes drawing the importance bars, the first main effect, the first
interaction (for EBM a 10,000-point grid in one call), the local interpretation and, for ReLU-DNN,
the summary of its local linear models. Each figure is the best of the repeats.
"""

import argparse
import os
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from ipywidgets.widgets import interaction  # noqa: E402

from ombrix.dashboard import insightdeck  # noqa: E402
from ombrix.data.base import DataSet  # noqa: E402
from ombrix.models.base import Model  # noqa: E402

NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}
SETTINGS = dict(ebm_interactions=10, ebm_outer_bags=1, ebm_max_bins=64, ebm_max_interaction_bins=16,
                gami_interactions=10, gami_max_epochs=[50, 50, 50], relu_layer=[40, 40], relu_epochs=10,
                relu_batch=1000, relu_earlystop_thres=3)


def frame(rows, seed=0):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame(rng.uniform(0, 1, (rows, 9)), columns=["feature_%d" % k for k in range(9)])
    data["group"] = rng.choice(["north", "south", "east", "west"], rows)
    data["y"] = (np.sin(6 * data["feature_0"]) + data["feature_1"] * data["feature_2"] + data["feature_3"] ** 2
                 + (data["group"] == "east") + rng.normal(0, 0.1, rows))
    return data


def render_and_close():
    for num in plt.get_fignums():
        plt.figure(num).canvas.draw()
    plt.close("all")


def engine_for(rows):
    data = DataSet(data=frame(rows))
    data.data_prepare(inactive_feature=[], target_feature="y", task_type="Regression")
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=2, random_state=0)
    engine = Model(data, model_list=list(NAMES), experiment_name="bench")
    engine.model_config_setting(**SETTINGS)
    engine.model_config["ebm"]["n_jobs"] = 1
    for key, pipeline in engine.model_prepare().items():
        start = time.perf_counter()
        pipeline = pipeline["pipeline"]
        pipeline.fit(data.x[data.tr_idx], data.y[data.tr_idx])
        engine.registered_pipeline[NAMES[key]] = pipeline
        print("  trained %-8s in %6.1f s" % (NAMES[key], time.perf_counter() - start), flush=True)
    return engine


def best_of(repeats, run):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
        plt.close("all")
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 100_000])
    parser.add_argument("--repeats", type=int, default=3, help="timed runs per figure; the best is kept")
    args = parser.parse_args()
    # Outside a kernel nothing is shown; figures are still drawn where a notebook would render them.
    insightdeck.display = lambda *objs, **kwargs: None
    insightdeck.clear_output = lambda *args, **kwargs: None
    interaction.clear_output = lambda *args, **kwargs: None  # outside a kernel it writes terminal codes
    plt.show = render_and_close

    print("| rows | family | interpret_single | panel opens (construction + interpret_all_panel) |")
    print("| ---: | --- | ---: | ---: |")
    results = []
    for rows in args.rows:
        print("%d rows:" % rows, flush=True)
        engine = engine_for(rows)
        for name in NAMES.values():
            single = best_of(args.repeats, lambda: engine.interpret_single(name))

            def open_panel():
                insightdeck.InsightDeck(experiment=engine, reg_model_name=name).interpret_all_panel()
                render_and_close()

            opened = best_of(args.repeats, open_panel)
            results.append("| 10^%d | %s | %.3f s | %.3f s |" % (round(np.log10(rows)), name, single, opened))
            print(results[-1], flush=True)
    print()
    print("\n".join(results))


if __name__ == "__main__":
    main()
