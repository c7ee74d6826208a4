"""The gap detectors written step by step in numpy: the yardstick of the native analysis."""

import time
from copy import copy

import numpy as np
import pandas as pd

from .histogram import LiteralHistogramSlicing


class LiteralGapAnalysis:
    """The detectors' analysis, one numpy call per step, for a regressor (squared error) or a
    classifier (correctness); the neighbour search's positions are handed in."""

    def setup(self, estimator, mode, threshold_ratio, classifier):
        self.estimator, self.mode = estimator, mode
        self._sign = (1 if classifier else -1) * (1 if mode == "Overfit" else -1)
        self.threshold_ratio = 1 / threshold_ratio if self._sign > 0 and threshold_ratio > 0 else threshold_ratio
        self.classifier = classifier
        self.score_name = "ACC" if classifier else "MSE"
        self.threshold = None

    def scoring(self, label, pred):
        if self.classifier:
            return (label.ravel() == pred.ravel()).astype(int)
        return (label.ravel() - pred.ravel()) ** 2

    def predicted(self, x, rows):
        """The model's prediction of `rows` of `x`, the time it takes added to `library_time`."""
        start = time.perf_counter()
        pred = self.estimator.predict(x[rows])
        self.library_time += time.perf_counter() - start
        return pred

    def analyze(self, train_x, train_y, test_x, test_y, fidx, indices):
        """The analysis; `library_time` is what it spends in the model's predictions of region rows
        and in building the report frame, which the native analysis calls alike."""
        self.library_time = 0.0
        result, self.detected_region_stats = [], []
        self.test_score = self.scoring(test_y.ravel(), self.estimator.predict(test_x).ravel())
        self.train_score = self.scoring(train_y.ravel(), self.estimator.predict(train_x).ravel())
        gap = self.test_score - self.train_score[indices].mean(axis=1)
        if self.threshold is None:
            self.threshold = (self.threshold_ratio - 1) * np.mean(self.train_score)
        self.fit(test_x, gap, fidx)
        s = self.score_name
        for item in self.detected_region:
            record = copy(item)
            f = self.fidx[0]
            top = test_x[:, f].max()
            upper = (lambda v: v <= item["ub1"]) if item["ub1"] == top else (lambda v: v < item["ub1"])
            train_in = (train_x[:, f] >= item["lb1"]) & upper(train_x[:, f])
            test_in = (test_x[:, f] >= item["lb1"]) & upper(test_x[:, f])
            if len(self.fidx) > 1:
                g = self.fidx[1]
                top2 = test_x[test_in, g].max()
                upper2 = (lambda v: v <= item["ub2"]) if item["ub2"] == top2 else (lambda v: v < item["ub2"])
                train_in &= (train_x[:, g] >= item["lb2"]) & upper2(train_x[:, g])
                test_in &= (test_x[:, g] >= item["lb2"]) & upper2(test_x[:, g])
            train_idx, test_idx = np.where(train_in)[0], np.where(test_in)[0]
            record["#Train"], record["#Test"] = len(train_idx), len(test_idx)
            record["test_" + s + " All"] = self.scoring(test_y[test_idx], self.predicted(test_x, test_idx))
            record["test_" + s] = np.mean(record["test_" + s + " All"])
            if len(train_idx):
                record["train_" + s + " All"] = self.scoring(train_y[train_idx], self.predicted(train_x, train_idx))
                record["train_" + s] = np.mean(record["train_" + s + " All"])
            else:
                record["train_" + s + " All"], record["train_" + s] = [], np.nan
            region_gap = record["test_" + s] - record["train_" + s]
            if self._sign * region_gap <= self._sign * self.threshold:
                record["Gap"] = region_gap
                result.append(record)
        if not result:
            return "No " + self.mode + " regions detected."
        self.detected_region_stats = sorted(result, key=lambda r: r["Gap"], reverse=True)
        start = time.perf_counter()
        bounds = ["lb1", "ub1"] if len(self.fidx) == 1 else ["lb1", "ub1", "lb2", "ub2"]
        table = pd.DataFrame(self.detected_region_stats).loc[:, bounds + ["#Test", "#Train", "test_" + s, "train_" + s,
                                                                          "Gap"]]
        table = table.rename(columns={b: f"[{b}" if b.startswith("lb") else f"{b})" for b in bounds})
        self.library_time += time.perf_counter() - start
        return table


class LiteralHistogramDetector(LiteralGapAnalysis, LiteralHistogramSlicing):
    """Histogram slicing of the per-sample gap: a bin's score is its mean gap."""

    def __init__(self, estimator, mode="Overfit", threshold_ratio=1.2, min_support=20, n_bins=10, classifier=False):
        LiteralHistogramSlicing.__init__(self, estimator, min_support=min_support, n_bins=n_bins)
        self.setup(estimator, mode, threshold_ratio, classifier)

    def evaluate_slice(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False):
        idx = self.get_index(x, lb1, ub1, lb2, ub2, right)
        if len(idx) == 0:
            return []
        if self._sign * np.mean(y[idx]) <= self._sign * self.threshold:
            if len(self.fidx) == 1:
                return [{"lb1": lb1, "ub1": ub1}]
            return [{"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}]
        return []

    def fit(self, x, y, fidx):
        self.x, self.y, self.fidx = x, y, list(fidx)
        if len(self.fidx) == 1:
            self.detected_region, self.bins1d = self.fit1d(x[:, self.fidx[0]], y, y)
        else:
            self.detected_region, self.bins1d, self.bins2d = self.fit2d(x, y, y)


class LiteralTreeDetector(LiteralGapAnalysis):
    """A regression tree on the per-sample gap; its leaves past the threshold become regions."""

    def __init__(self, estimator, tree_estimator, mode="Overfit", threshold_ratio=1.2, classifier=False):
        self.tree_estimator = tree_estimator
        self.setup(estimator, mode, threshold_ratio, classifier)

    def dfs(self, tree, i, rule):
        if tree.feature[i] == -2:
            yield {"splits": rule, "values": tree.value[i].ravel()[0], "counts": tree.n_node_samples[i].ravel()[0]}
            return
        key, t = "f" + str(tree.feature[i]), tree.threshold[i]
        left = {k: dict(v) for k, v in rule.items()}
        if key in left:
            left[key]["ub"] = min(left[key]["ub"], t)
        else:
            left[key] = {"ub": t, "lb": -np.inf}
        yield from self.dfs(tree, tree.children_left[i], left)
        right = {k: dict(v) for k, v in rule.items()}
        if key in right:
            right[key]["lb"] = max(right[key]["lb"], t)
        else:
            right[key] = {"lb": t, "ub": np.inf}
        yield from self.dfs(tree, tree.children_right[i], right)

    def fit(self, x, y, fidx):
        self.x, self.y, self.fidx = x, y, list(fidx)
        self.tree_estimator.fit(x[:, self.fidx], y)
        self.rule_list = list(self.dfs(self.tree_estimator.tree_, 0, {}))
        regions = []
        low, high = x[:, self.fidx].min(axis=0), x[:, self.fidx].max(axis=0)
        for rule in self.rule_list:
            if not self._sign * rule["values"] <= self._sign * self.threshold:
                continue
            region = {"lb1": low[0], "ub1": high[0]}
            if len(self.fidx) == 2:
                region = {"lb1": low[0], "lb2": low[1], "ub1": high[0], "ub2": high[1]}
            for k in range(len(self.fidx)):
                bounds = rule["splits"].get(f"f{k}")
                if bounds is not None:
                    region[f"lb{k + 1}"] = max(bounds["lb"], low[k])
                    region[f"ub{k + 1}"] = min(bounds["ub"], high[k])
            region[self.score_name], region["Support"] = rule["values"], rule["counts"]
            regions.append(region)
        self.detected_region = sorted(regions, key=lambda r: self._sign * r[self.score_name])
