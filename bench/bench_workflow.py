"""Times the workflow object: importing it, and the road from `Experiment()` to a trained model.

Run: python -m bench.bench_workflow [--rows 100000] [--family gaminet] [--imports 5] [--profile 20]

Import: `import ombrix.dashboard.sessionhub` in fresh interpreters. The wall time is measured
without instrumentation; the split between the libraries and ombrix's own modules comes from
`-X importtime` (the self time of every module, summed by owner), applied to the wall time.

Workflow, on a generated regression frame (six numeric features, one categorical): `Experiment()`,
`intake(data=frame)`, `data_prepare()` (the data panel's default preparation and the model engine),
`model_train()` (the training page), then the page driven as a user drives it: every family but one
unticked, that family's card opened with its cog and given modest settings, RUN clicked. Nothing
here runs in a kernel, so `display` and `clear_output` of the modules on the road are replaced by a
stand-in that formats what it is given as a kernel would (every representation of it) and keeps it.
The model's share is the time spent inside the estimator's own `fit`, `predict`,
`predict_proba` and `decision_function` (wrapped on its class, counted once when nested), checked
against the fit and cross-validation times that the engine records in `scores_`; the system's
share is the rest. `--profile N` adds the N functions with the most own time outside the model.
"""

import argparse
import contextlib
import cProfile
import functools
import io
import os
import pstats
import re
import statistics
import subprocess
import sys
import time

os.environ.setdefault("MPLBACKEND", "Agg")

FAMILIES = {
    # family: (check-box label, class name, card settings)
    "gaminet": ("GAMI-Net", "GAMINetRegressor",
                {"n_interactions": 3, "Max_epochs": "30, 30, 30", "Subnet1_size": "[10,]", "Subnet2_size": "[9,]"}),
    "reludnn": ("ReLU-DNN", "ReluDNNRegressor",
                {"Layer_sizes": "[40,40]", "Max_epochs": 20, "Batch_size": 500, "Early_stop_epochs": 5}),
}
MODEL_METHODS = ("fit", "predict", "predict_proba", "decision_function")
ROAD_MODULES = ("ombrix.dashboard.sessionhub", "ombrix.dashboard.tabledeck", "ombrix.dashboard.trainerdeck")


# ---------------------------------------------------------------------- import

IMPORT_LINE = re.compile(r"^import time:\s+(\d+) \|\s+(\d+) \|( *)(\S+)$")


def import_split():
    """(wall seconds, libraries' share of the self time, ombrix's share) of one fresh import."""
    code = "import time; t = time.perf_counter(); import ombrix.dashboard.sessionhub; print(time.perf_counter() - t)"
    wall = float(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout)
    trace = subprocess.run([sys.executable, "-X", "importtime", "-c", "import ombrix.dashboard.sessionhub"],
                           check=True, capture_output=True, text=True).stderr
    own = libraries = 0
    for line in trace.splitlines():
        match = IMPORT_LINE.match(line)
        if not match:
            continue
        self_us, name = int(match.group(1)), match.group(4)
        if name == "ombrix" or name.startswith("ombrix."):
            own += self_us
        else:
            libraries += self_us
    total = own + libraries
    return wall, libraries / total, own / total


# ---------------------------------------------------------------------- workflow

class Notebook:
    """Stands for the kernel's display: every representation of what is shown is made, then kept."""

    def __init__(self):
        from IPython.core.formatters import DisplayFormatter

        self.formatter = DisplayFormatter()
        self.shown = []

    def display(self, *objs, **kwargs):
        for obj in objs:
            self.formatter.format(obj)
            self.shown.append(obj)

    def clear_output(self, wait=False):
        pass

    def install(self):
        import importlib

        for name in ROAD_MODULES:
            module = importlib.import_module(name)
            module.display, module.clear_output = self.display, self.clear_output


class ModelClock:
    """Time spent inside the estimator's own methods, counted once when one calls another."""

    def __init__(self, cls, profiler=None):
        self.seconds, self.depth, self.profiler = 0.0, 0, profiler
        for name in MODEL_METHODS:
            if name in vars(cls) or any(name in vars(base) for base in cls.__mro__[1:-1]):
                setattr(cls, name, self._timed(getattr(cls, name)))

    def _timed(self, method):
        @functools.wraps(method)
        def timed(*args, **kwargs):
            if self.depth:
                return method(*args, **kwargs)
            self.depth += 1
            if self.profiler:
                self.profiler.disable()
            start = time.perf_counter()
            try:
                return method(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start
                self.depth -= 1
                if self.profiler:
                    self.profiler.enable()
        return timed


def generated_frame(rows, seed=0):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({f"x{i}": rng.uniform(0, 1, rows) for i in range(6)})
    frame["city"] = rng.choice(["Lyon", "Oslo", "Pune", "Kobe"], rows)
    frame["y"] = (np.sin(6 * frame["x0"]) + frame["x1"] ** 2 + frame["x2"] * frame["x3"]
                  + (frame["city"] == "Oslo") + rng.normal(0, 0.2, rows))
    return frame


def widgets_under(root):
    yield root
    for child in getattr(root, "children", ()):
        yield from widgets_under(child)


def card_fields(card):
    """A parameter card's inputs by label: the grid pairs a column of labels with a column of inputs."""
    import ipywidgets as widgets

    fields = {}
    for box in widgets_under(card):
        if isinstance(box, widgets.HBox) and len(box.children) == 2 and all(
                isinstance(c, widgets.VBox) for c in box.children):
            labels, inputs = box.children
            fields.update({label.value.rstrip(":"): field for label, field in zip(labels.children, inputs.children)})
    return fields


def drive_training_page(notebook, page, family):
    """Unticks every family but `family`, sets its card, clicks RUN; returns the RUN callback's time."""
    import ipywidgets as widgets

    label, _, settings = FAMILIES[family]
    rows = [w for w in widgets_under(page) if isinstance(w, widgets.HBox) and len(w.children) == 2
            and isinstance(w.children[0], widgets.Checkbox)]
    for check, cog in (row.children for row in rows):
        check.value = check.description == label
        if check.description == label:
            cog.click()
    fields = card_fields(notebook.shown[-1])
    for name, value in settings.items():
        fields[name].value = value
    (run,) = [w for shown in notebook.shown for w in widgets_under(shown)
              if isinstance(w, widgets.Button) and w.description == "RUN"]
    start = time.perf_counter()
    run.click()
    return time.perf_counter() - start


def workflow(rows, family, profile):
    import ombrix.models.families as families
    from ombrix.dashboard.sessionhub import Experiment

    notebook = Notebook()
    notebook.install()
    profiler = cProfile.Profile() if profile else None
    clock = ModelClock(getattr(families, FAMILIES[family][1]), profiler)
    frame = generated_frame(rows)
    steps = {}
    with contextlib.redirect_stdout(io.StringIO()):
        if profiler:
            profiler.enable()
        start = time.perf_counter()
        exp = Experiment()
        exp.intake(data=frame)
        steps["Experiment() and intake"] = time.perf_counter() - start
        mark = time.perf_counter()
        exp.data_prepare()
        steps["data_prepare"] = time.perf_counter() - mark
        mark = time.perf_counter()
        exp.model_train()
        page = notebook.shown[-1]
        steps["model_train"] = time.perf_counter() - mark
        steps["RUN"] = drive_training_page(notebook, page, family)
        whole = time.perf_counter() - start
        if profiler:
            profiler.disable()
    trained = exp.experiment.custom_model_dict
    if len(trained) != 1:
        raise SystemExit("expected one trained model, got {}".format(list(trained)))
    (name, entry), = trained.items()
    scores = entry["pipeline"].scores_
    return {"whole": whole, "steps": steps, "model": clock.seconds, "scores": scores, "name": name,
            "profiler": profiler}


def own_hotspots(profiler, count):
    """The functions with the most own time; the profiler is off inside the model's methods."""
    stats = pstats.Stats(profiler)
    rows = []
    for (filename, line, func), (_, calls, own, cumulative, _) in stats.stats.items():
        rows.append((own, cumulative, calls, "{}:{}({})".format(os.path.basename(filename), line, func)))
    rows.sort(reverse=True)
    return rows[:count]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--family", choices=sorted(FAMILIES), default="gaminet")
    parser.add_argument("--imports", type=int, default=5, help="fresh interpreters for the import (median)")
    parser.add_argument("--profile", type=int, default=0, help="list this many functions by own time")
    args = parser.parse_args()

    if args.imports:
        runs = [import_split() for _ in range(args.imports)]
        wall = statistics.median(r[0] for r in runs)
        library_share = statistics.median(r[1] for r in runs)
        print(f"import ombrix.dashboard.sessionhub: {wall:.2f} s (median of {args.imports} fresh interpreters)")
        print(f"  libraries {library_share * wall:.2f} s ({library_share:.1%}), "
              f"ombrix {(1 - library_share) * wall:.3f} s ({1 - library_share:.1%})")

    result = workflow(args.rows, args.family, args.profile)
    whole, model, scores = result["whole"], result["model"], result["scores"]
    own = whole - model
    print(f"\nworkflow on {args.rows} rows, {result['name']} trained:")
    for step, seconds in result["steps"].items():
        print(f"  {step:<26}{seconds:8.3f} s")
    print(f"  {'whole':<26}{whole:8.3f} s")
    print(f"  model (fit and predict)   {model:8.3f} s   engine's record: cv {scores['cv_time']:.3f} s + fit "
          f"{scores['fit_time']:.3f} s = {scores['cv_time'] + scores['fit_time']:.3f} s")
    print(f"  system's own              {own:8.3f} s   {own / whole:.1%} of the whole")
    if result["profiler"]:
        print(f"\nown time outside the model (cProfile, {args.profile} largest):")
        for own_time, cumulative, calls, where in own_hotspots(result["profiler"], args.profile):
            print(f"  {own_time:7.3f} s own {cumulative:7.3f} s cum {calls:>8} calls  {where}")


if __name__ == "__main__":
    main()
