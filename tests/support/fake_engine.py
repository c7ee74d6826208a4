"""A model engine for the panel tests: it records every call and returns results that print
what they were asked to show, so a test can read from an area which result drew into it.
Also the walk over a panel's widget tree that those tests use to reach its controls."""

import numpy as np
from sklearn.linear_model import LinearRegression, LogisticRegression


class Pipeline:
    def __init__(self, estimator, test_rows):
        self.estimator = estimator
        self.te_idx = np.arange(test_rows)


class Result:
    """Prints "<kind>#<serial>.<method>(<arguments>)" for each drawing method it is asked for."""

    def __init__(self, kind, serial):
        self.kind, self.serial = kind, serial
        self.reliability = self

    def _say(self, method, *args, **kwargs):
        shown = ", ".join([repr(a) for a in args] + [f"{k}={v!r}" for k, v in kwargs.items()])
        print(f"{self.kind}#{self.serial}.{method}({shown})")

    def __getattr__(self, method):
        if method.startswith("_"):
            raise AttributeError(method)
        return lambda *args, **kwargs: self._say(method, *args, **kwargs)


class Accuracy(Result):
    metrics_list = ["MSE", "MAE"]
    scoring = [["Train", 0.5, 0.25], ["Test", 1.5, 0.75]]

    def get_scoring(self):
        self.scored = True

    def get_metric(self):
        self.measured = self.scored


class FakeEngine:
    def __init__(self, models=None, test_rows=100):
        models = models or {"reg": LinearRegression(), "clf": LogisticRegression()}
        self.registered_pipeline = {name: Pipeline(est, test_rows) for name, est in models.items()}
        self.calls = []
        self.fail = set()  # operations that raise
        self.refuse = {}  # operation -> the message of the ValueError it raises, as an engine refusing its input
        self.reliability_items = None  # what the list form of get_reliability returns, when set
        self.residual = {"x": [0.2, 0.5, 0.9], "residual": [0.5, -0.3, 0.0], "y": [1, 0, 1]}

    def _call(self, op, *args, **kwargs):
        self.calls.append((op, args, kwargs))
        if op in self.fail:
            raise RuntimeError(f"{op} failed")
        if op in self.refuse:
            raise ValueError(self.refuse[op])
        return len(self.calls)

    def count(self, op):
        return sum(1 for call in self.calls if call[0] == op)

    def last(self, op):
        return [call for call in self.calls if call[0] == op][-1]

    def get_accuracy(self, name):
        return Accuracy("accuracy", self._call("get_accuracy", name))

    def get_residual(self, feature, name):
        self._call("get_residual", feature, name)
        return self.residual

    def frailscan(self, name, **kwargs):
        print("frailscan", self._call("frailscan", name, **kwargs))

    def overfitting_detection(self, name, **kwargs):
        print("overfit", self._call("overfitting_detection", name, **kwargs))

    def underfitting_detection(self, name, **kwargs):
        print("underfit", self._call("underfitting_detection", name, **kwargs))

    def get_reliability(self, name, **kwargs):
        serial = self._call("get_reliability", name, **kwargs)
        if isinstance(name, list):
            if self.reliability_items is not None:
                return self.reliability_items
            widths = [[1.0, 2.0, 3.0][: i + 2] for i in range(len(name))]
            return list(name), [0.9 - 0.05 * i for i in range(len(name))], widths
        return Result("relia", serial)

    def get_robust(self, name, features, step):
        return Result("robust", self._call("get_robust", name, features, step))

    def get_resilience(self, name, feature):
        return Result("resil", self._call("get_resilience", name, feature))


def walk(widget):
    """`widget` and everything under it, depth first, in the order of the children."""
    yield widget
    for child in getattr(widget, "children", ()):
        yield from walk(child)


def find(root, kind):
    """The widgets of exactly the type `kind` under `root`, in tree order."""
    return [w for w in walk(root) if type(w) is kind]
