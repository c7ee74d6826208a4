"""Times the diagnosis panel's six tabs, each apart, on a registered regressor and classifier.

Run: python -m bench.bench_diagnosis_panel [--test-rows 10000 100000] [--repeats 1] [--model linear|forest]

A data set of four numeric features and one categorical goes through the data set's
preparation with half of its rows held out for testing, and a model of each kind is registered
on the engine: linear (ridge regression, logistic regression; the cheapest to predict, so the
robustness bound is at its tightest) or forest (random forests of 50 trees of depth 10). Each tab is built as the panel's frame builds it (one builder call,
with every first analysis), outside a notebook: what the tabs display is dropped and their figures
are closed after each tab; the first tab also pays for reading the model's rows through its
pipeline, which the later tabs reuse. The robustness bound is the model's own prediction time on the test
rows (the estimator's `predict`, or `predict_proba` for a classifier, on the processed test rows the
evaluation perturbs; best of five calls) times the number of noisy copies the evaluation scores (five
levels of ten rounds). "rob. eval" is the tab's evaluation alone (one `get_robust` with the tab's
defaults), so the rest of the Robustness tab is its two figures. Every figure is the best of `--repeats`.
"""

import argparse
import contextlib
import io
import os
import time

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor  # noqa: E402
from sklearn.linear_model import LogisticRegression, Ridge  # noqa: E402

from ombrix.dashboard.checkupdeck import CheckupDeck  # noqa: E402
from ombrix.data.base import DataSet  # noqa: E402
from ombrix.models.base import Model  # noqa: E402

TABS = [("Accuracy", "performance_panel"), ("WeakSpot", "weakspot_panel"), ("Overfit", "overfit_panel"),
        ("Reliability", "reliability_panel"), ("Robustness", "robustness_panel"), ("Resilience", "resilience_panel")]
NOISY_COPIES = 5 * 10


def frame(rows, task, seed=0):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame({f"x{i}": rng.uniform(0, 1, rows) for i in range(4)})
    data["city"] = rng.choice(["Lyon", "Oslo", "Pune"], rows)
    signal = np.sin(6 * data["x0"]) + data["x1"] ** 2 + (data["city"] == "Oslo") + rng.normal(0, 0.2, rows)
    data["y"] = signal if task == "Regression" else np.where(signal > np.median(signal), "yes", "no")
    return data


MODELS = {
    "linear": {"Regression": Ridge, "Classification": LogisticRegression},
    "forest": {"Regression": lambda: RandomForestRegressor(50, max_depth=10, random_state=0),
               "Classification": lambda: RandomForestClassifier(50, max_depth=10, random_state=0)},
}


def engine_for(test_rows, task, model):
    data = DataSet(data=frame(2 * test_rows, task))
    data.data_prepare(inactive_feature=[], target_feature="y", task_type=task)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.5, cv_fold=2, random_state=0)
    engine = Model(data, model_list=[], experiment_name="bench")
    engine.register_model(MODELS[model][task](), name="model")
    return engine


def time_tabs(engine, repeats):
    pipe = engine.registered_pipeline["model"]
    panel = CheckupDeck(experiment=engine, reg_model_name="model", feature_lis=list(pipe.get_feature_names()),
                        numer_feature_lis=list(engine.data.nfeature_names))
    best = {}
    for _ in range(repeats):
        engine._setup_diagnosis()  # every opening reads the model's rows afresh, in its first tab
        for name, builder in TABS:
            with contextlib.redirect_stdout(io.StringIO()):
                start = time.perf_counter()
                getattr(panel, builder)()
                elapsed = time.perf_counter() - start
            plt.close("all")
            best[name] = min(best.get(name, elapsed), elapsed)
        start = time.perf_counter()
        engine.get_robust("model", panel.numer_feature_lis, 0.01)
        elapsed = time.perf_counter() - start
        best["eval"] = min(best.get("eval", elapsed), elapsed)
    x_test = engine.data.x[pipe.te_idx]
    predict = pipe.estimator.predict_proba if hasattr(pipe.estimator, "predict_proba") else pipe.estimator.predict
    processed = pipe.transform(x_test)
    calls = []
    for _ in range(5):  # one call alone is at the mercy of the machine's load
        start = time.perf_counter()
        predict(processed)
        calls.append(time.perf_counter() - start)
    best["bound"] = min(calls) * NOISY_COPIES
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--test-rows", type=int, nargs="+", default=[10_000, 100_000])
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--model", choices=sorted(MODELS), default="linear")
    args = parser.parse_args()
    header = f"{'task':<15}{'test rows':>10}" + "".join(f"{name:>12}" for name, _ in TABS) + f"{'rob. eval':>12}{'rob. bound':>12}"
    print(header)
    for task in ("Regression", "Classification"):
        for rows in args.test_rows:
            best = time_tabs(engine_for(rows, task, args.model), args.repeats)
            print(f"{task:<15}{rows:>10}" + "".join(f"{best[name]:>11.3f}s" for name, _ in TABS)
                  + f"{best['eval']:>11.3f}s{best['bound']:>11.3f}s")


if __name__ == "__main__":
    main()
