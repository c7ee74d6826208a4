"""Times a training run of the training panel: the three model families through RUN, and one
scikit-learn model through the engine's pipeline and registration, on generated data.

Run: python -m bench.bench_training_panel [--sizes 10000 100000] [--features 8] [--cards light|default]

Three clocks run at once. The models' own clock adds up every `fit`, `predict` and
`predict_proba` of the estimators (the engine's cross-validation and test scoring included);
the engine's clock adds up the panel's calls into the engine; the run's clock times the click on
RUN. So each family's line splits its time into the model's own work and what the engine adds
around it, and the panel's own time is the click less its engine calls. The target: the panel
and the engine together add under 5% to the models' own time.

`--cards light` (the default) types smaller budgets into the cards (below) so that 10^5 rows
train in minutes on a shared machine; `--cards default` keeps the cards as they open.
"""

import argparse
import collections
import contextlib
import functools
import os
import tempfile
import time

import pandas as pd
from sklearn.datasets import make_friedman1
from sklearn.ensemble import HistGradientBoostingRegressor

from ombrix.dashboard import trainerdeck
from ombrix.dashboard.trainerdeck import ModelTrainingPanel
from ombrix.data.base import DataSet
from ombrix.models import families
from ombrix.models.base import Model

FAMILIES = ["ebm", "gaminet", "reludnn"]
NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}
MODEL_CLASSES = {
    "EBM": families.ExplainableBoostingRegressor,
    "GAMI-Net": families.GAMINetRegressor,
    "ReLU-DNN": families.ReluDNNRegressor,
    "HistGradientBoosting": HistGradientBoostingRegressor,
}
LIGHT_CARDS = {
    "ebm": {"Outer_bags": 2, "n_interactions": 4},
    "gaminet": {"Max_epochs": "60, 60, 60", "n_interactions": 4},
    "reludnn": {"Max_epochs": 60},
}
ENGINE_CALLS = ["model_config_setting", "model_prepare", "singlerun", "get_leaderboard", "make_pipeline",
                "register_model", "get_Regboard"]


class Clock:
    """Adds up the time of the wrapped calls by label, counting only the outermost call."""

    def __init__(self):
        self.spent = collections.Counter()
        self._depth = 0
        self._undo = []

    def wrap(self, owner, name, label):
        original = getattr(owner, name)
        clock = self

        @functools.wraps(original)  # scikit-learn's scorers find the prediction method by its name
        def timed(*args, **kwargs):
            if clock._depth:
                return original(*args, **kwargs)
            clock._depth += 1
            start = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                clock.spent[label(args) if callable(label) else label] += time.perf_counter() - start
                clock._depth -= 1

        own = vars(owner).get(name) if isinstance(owner, type) else None
        self._undo.append((owner, name, own))
        setattr(owner, name, timed)

    def restore(self):
        for owner, name, own in reversed(self._undo):
            if own is None:
                delattr(owner, name)
            else:
                setattr(owner, name, own)


def data_set(rows, features, seed=0):
    x, y = make_friedman1(n_samples=rows, n_features=features, random_state=seed)
    frame = pd.DataFrame(x, columns=[f"x{i}" for i in range(features)])
    frame["y"] = y
    ds = DataSet(data=frame)
    ds.data_prepare(inactive_feature=[], target_feature="y", task_type="Regression")
    ds.preprocessing(normalize_strategy="minmax")
    ds.prepare_splits(test_ratio=0.2, cv_fold=5, random_state=0)
    return ds


def run_panel(engine, ds, cards):
    """Builds the training area, types the cards, presses RUN and returns the seconds of the click."""
    shown = []
    trainerdeck.display = lambda *objs, **kwargs: shown.extend(objs)
    trainerdeck.clear_output = lambda *args, **kwargs: None
    panel = ModelTrainingPanel("jupyter", engine, ds, FAMILIES, NAMES)
    _, _, to_train, configs, names = panel.train_box_panel()
    panel.train_register_panel(to_train, configs, names)
    for family, values in cards.items():
        for label, value in values.items():
            configs[family][label].value = value
    run_row = next(w for w in shown if len(getattr(w, "children", ())) == 2
                   and getattr(w.children[1], "description", "") == "RUN")
    start = time.perf_counter()
    run_row.children[1].click()
    elapsed = time.perf_counter() - start
    if len(panel.leaderboard_df) != 3:
        raise SystemExit(f"the run trained {len(panel.leaderboard_df)} models, not 3")
    return elapsed


def engine_label(name):
    """The label of an engine call: singlerun by the model it trains, every other call as itself."""
    if name == "singlerun":
        return lambda args: args[0]
    return name


def measure(rows, features, cards):
    ds = data_set(rows, features)
    engine = Model(ds, model_list=FAMILIES, experiment_name=f"bench_{rows}")
    models, calls = Clock(), Clock()
    for label, cls in MODEL_CLASSES.items():
        for method in ("fit", "predict", "predict_proba"):
            if hasattr(cls, method):
                models.wrap(cls, method, label)
    for name in ENGINE_CALLS:
        calls.wrap(engine, name, engine_label(name))
    try:
        click = run_panel(engine, ds, cards)
        panel_calls = sum(calls.spent.values())
        engine.register_model(engine.make_pipeline(estimator=HistGradientBoostingRegressor(random_state=0)),
                              name="HistGradientBoosting", _mlflow=False)
        calls.spent["HistGradientBoosting"] = calls.spent.pop("make_pipeline") + calls.spent.pop("register_model")
    finally:
        models.restore()
        calls.restore()
    return click, panel_calls, models.spent, calls.spent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000])
    parser.add_argument("--features", type=int, default=8)
    parser.add_argument("--cards", choices=["light", "default"], default="light")
    args = parser.parse_args()
    cards = LIGHT_CARDS if args.cards == "light" else {}
    print(f"{'rows':>7} {'model':>21} {'model own':>10} {'engine adds':>12}", flush=True)
    with tempfile.TemporaryDirectory() as tmp, contextlib.chdir(tmp):
        for rows in args.sizes:
            click, panel_calls, own, engine = measure(rows, args.features, cards)
            for label in MODEL_CLASSES:
                print(f"{rows:>7} {label:>21} {own[label]:>9.2f}s {engine[label] - own[label]:>11.3f}s", flush=True)
            model_total = sum(own[label] for label in MODEL_CLASSES)
            engine_total = sum(engine[label] for label in MODEL_CLASSES) - model_total
            engine_total += sum(v for k, v in engine.items() if k not in MODEL_CLASSES)
            panel = click - panel_calls
            added = engine_total + panel
            print(f"{rows:>7} {'all':>21} {model_total:>9.2f}s {engine_total:>11.3f}s   panel {panel:.3f}s   "
                  f"panel and engine add {100 * added / model_total:.2f}%", flush=True)


if __name__ == "__main__":
    os.environ.setdefault("MPLBACKEND", "Agg")
    main()
