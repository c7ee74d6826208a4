"""A recording engine for the interpretation panel, shaped as the engine's interpretation results are.

Each family's result holds just what the panel reads; the plot classes are replaced by recorders
so that the tests see the exact calls the views make.
"""

from types import SimpleNamespace

import numpy as np

CLASS_NAMES = {"ebm": "ExplainableBoostingRegressor", "gaminet": "GAMINetClassifier", "reludnn": "ReluDNNRegressor"}


def estimator_of(class_name, **attrs):
    return type(class_name, (), attrs)()


class Calls(list):
    """Calls as (name, args, kwargs)."""

    def named(self, name):
        return [c for c in self if c[0] == name]


class PlotRecorder:
    """Stands for the three plot classes: records constructions and drawing calls."""

    def __init__(self):
        self.calls = Calls()

    def classes(self):
        rec = self

        def make(cls_name, method):
            def init(obj, *args, **kwargs):
                rec.calls.append((cls_name, args, kwargs))

            def draw(obj, *args, **kwargs):
                rec.calls.append((cls_name + "." + method, args, kwargs))

            return type(cls_name, (), {"__init__": init, method: draw})

        return {"PlotHBar": make("PlotHBar", "plot"), "PlotEffect": make("PlotEffect", "plot"),
                "PlotHeatmap": make("PlotHeatmap", "plot_interpret")}


class ReluResult:
    def __init__(self, feature_names, calls):
        self.feature_names = feature_names
        self.calls = calls

    def summary(self):
        self.calls.append(("summary", (), {}))
        return "summary table"

    def profile_plot(self, **kwargs):
        self.calls.append(("profile_plot", (), kwargs))

    def pair_plot(self, **kwargs):
        self.calls.append(("pair_plot", (), kwargs))

    def pc_plot(self, **kwargs):
        self.calls.append(("pc_plot", (), kwargs))


def ebm_result(predict_pair=None, categories=("0", "1", "2")):
    """Three columns a, b (continuous) and c (categorical); one interaction (a, b)."""
    density = {"names": [0.0, 1.0, 2.0], "scores": [3, 4]}
    main = {
        "a": {"fidx": [0], "importance": 0.5, "values": [1.0], "density": density,
              "predict_func": lambda x: 2.0 * x[:, 0] + 7.0 * x[:, 1] + 7.0 * x[:, 2]},
        "c": {"fidx": [2], "importance": 0.2, "values": [0.1, 0.2, 0.3], "density": density,
              "predict_func": None},
    }
    pair = {"fidx": [0, 1], "importance": 0.3, "predict_func": predict_pair or (lambda x: 1000.0 * x[:, 0] + x[:, 1])}
    estimator = SimpleNamespace(feature_types=["continuous", "continuous", "categorical"],
                                preprocessor_=SimpleNamespace(col_mapping_={2: {k: i for i, k in enumerate(categories)}}))
    return SimpleNamespace(main_effect_=main, interaction_={("a", "b"): pair}, estimator=estimator, n_features_in_=3,
                           min_value_=[0.0, 10.0, 0.0], max_value_=[1.0, 20.0, 2.0])


def gaminet_result():
    density = {"names": ["x", "y"], "scores": [0.5, 0.5]}
    return {
        "a": {"type": "continuous", "importance": 0.6, "inputs": np.linspace(0, 1, 5), "outputs": np.arange(5.0),
              "density": density},
        "c": {"type": "categorical", "importance": 0.3, "inputs": [0.0, 1.0], "outputs": [1.0, -1.0],
              "density": density, "input_ticks": [0.0, 1.0], "input_labels": ["x", "y"]},
        "odd": {"type": "ordinal", "importance": 0.1, "inputs": [], "outputs": [], "density": density},
        ("a", "c"): {"outputs": np.ones((3, 2)), "axis_extent": [0, 1, 0, 1], "importance": 0.1},
    }


class FakeEngine:
    """Holds one model of the given family (or class name) under the name "m"."""

    def __init__(self, family="ebm", class_name=None, short_name=None, rows=7, inter_labels=None):
        self.calls = Calls()
        name = "m"
        self.registered_pipeline = {name: SimpleNamespace(estimator=estimator_of(class_name or CLASS_NAMES[family]))}
        self.short_name = short_name if short_name is not None else family
        labels = {"a": "alpha", "b": "beta", "c": "gamma"}
        self.data = SimpleNamespace(x=np.zeros((rows, 3)), truncated_columns_dict={10: labels})
        self.act_fea_lis = {name: ["a", "b", "c"] if family != "gaminet" else ["a", "c", "odd"]}
        if family == "ebm":
            result = ebm_result()
            trunc = {("a", "b"): "a x b"}
        elif family == "gaminet":
            result = gaminet_result()
            trunc = {("a", "c"): "a x c"}
        else:
            result = ReluResult(["alpha", "beta", "gamma"], self.calls)
            trunc = {}
        self.res_inter = {name: result}
        self.inter_effect_trunc_dict = {name: trunc}
        self.act_inter_lis = {name: list(trunc.values()) if inter_labels is None else inter_labels}
        self.ei = (["a x b"], [0.3]) if family != "reludnn" else None

    def interpret_single(self, name):
        self.calls.append(("interpret_single", (name,), {}))

    def _get_model_name(self, pipeline):
        return self.short_name

    def interpret_vi(self, name):
        return (["a", "b"], [0.6, 0.4])

    def interpret_ei(self, name):
        return self.ei

    def local_interpret(self, **kwargs):
        self.calls.append(("local_interpret", (), kwargs))
        return (["a", "b"], [1.0, -1.0], [0.5, 0.25], "Predicted: 3")
