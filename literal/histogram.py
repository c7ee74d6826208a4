"""Histogram slicing written step by step in numpy: the yardstick of the native slicer."""

import numpy as np
import pandas as pd
from scipy import stats


def same(a, b):
    """Whether two slicing results hold the same keys and the same numbers, bit for bit (signed zeros
    told apart, NaN equal to NaN), whatever the numbers' types."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) or isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(same(p, q) for p, q in zip(a, b))
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a == b) & (np.signbit(a) == np.signbit(b)) | (np.isnan(a) & np.isnan(b))))


class LiteralHistogramSlicing:
    """The histogram slicer's fit, one numpy call per step, for a regressor or a classifier."""

    def __init__(self, estimator, threshold_ratio=1.3, min_support=30, n_bins=10, classifier=False):
        self.estimator = estimator
        self.min_support = min_support
        self.n_bins = n_bins
        self._sign = 1 if classifier else -1
        self.threshold_ratio = 1 / threshold_ratio if classifier else threshold_ratio
        self.threshold = None

    def scoring(self, label, pred):
        if self._sign > 0:
            return (label.ravel() == pred.ravel()).astype(int)
        return (label.ravel() - pred.ravel()) ** 2

    def edges(self, x):
        uni = np.unique(x)
        if len(uni) > self.n_bins:
            return np.linspace(x.min(), x.max(), self.n_bins + 1)
        if len(uni) < 2:
            return np.array([])
        return np.array([uni[0] - (uni[1] - uni[0]) / 2]
                        + [(uni[j] + uni[j + 1]) / 2 for j in range(len(uni) - 1)]
                        + [uni[-1] + (uni[-1] - uni[-2]) / 2])

    def get_index(self, x, lb1, ub1, lb2=None, ub2=None, right=False):
        lb, ub = (lb1, ub1) if len(self.fidx) == 1 else (lb2, ub2)
        return np.where((x >= lb) & ((x <= ub) if right else (x < ub)))[0]

    def evaluate_slice(self, x, y, pred, lb1, ub1, lb2=None, ub2=None, right=False):
        idx = self.get_index(x, lb1, ub1, lb2, ub2, right)
        if len(idx) == 0:
            return []
        score = np.mean(self.scoring(y[idx], pred[idx]))
        if self._sign * score <= self._sign * self.threshold:
            if len(self.fidx) == 1:
                return [{"lb1": lb1, "ub1": ub1}]
            return [{"lb1": lb1, "ub1": ub1, "lb2": lb2, "ub2": ub2}]
        return []

    def fit1d(self, x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None):
        lbold, ubold = x.min(), x.max()
        edges = self.edges(x)
        if len(edges) == 0:
            return [], np.array([])
        flagged = []
        for i in range(len(edges) - 1):
            if len(self.fidx) == 1:
                lb1, ub1 = edges[i], edges[i + 1]
                flagged.extend(self.evaluate_slice(x, y, pred, lb1, ub1, lb2, ub2, right=ubold == ub1))
            else:
                lb2, ub2 = edges[i], edges[i + 1]
                flagged.extend(self.evaluate_slice(x, y, pred, lb1, ub1, lb2, ub2, right=ubold == ub2))
        if not flagged:
            return [], edges
        values = pd.DataFrame(flagged).values
        pairs = (values[:, :2] if len(self.fidx) == 1 else values[:, 2:]).tolist()
        pairs = sorted(pairs, key=lambda pair: pair[0])
        merged = [pairs[0]]
        for lb, ub in pairs[1:]:
            if lb <= merged[-1][1]:
                merged[-1] = [merged[-1][0], ub if ub > merged[-1][1] else merged[-1][1]]
            else:
                merged.append([lb, ub])
        kept = []
        for lb, ub in merged:
            if lb2 is None:
                support = len(self.get_index(x, lb, ub, lb2, ub2, right=ubold == ub))
                if self.min_support <= support:
                    kept.append({"lb1": max(lb, lbold), "ub1": min(ub, ubold)})
            else:
                support = len(self.get_index(x, lb1, ub1, lb, ub, right=ubold == ub))
                if self.min_support <= support:
                    kept.append({"lb1": lb1, "ub1": ub1, "lb2": max(lb, lbold), "ub2": min(ub, ubold)})
        return kept, edges

    def fit2d(self, x, y, pred):
        c0, c1 = x[:, self.fidx[0]], x[:, self.fidx[1]]
        edges = self.edges(c0)
        if len(edges) == 0:
            return [], np.array([]), np.array([])
        self.bin_stats = []
        bins = np.digitize(c0, bins=edges[1:-1], right=False)
        regions = []
        for i in range(len(edges) - 1):
            loc = np.where(bins == i)[0]
            lo1, hi1 = max(edges[i], c0.min()), min(edges[i + 1], c0.max())
            if len(loc) == 0:
                self.bin_stats.append({"lb1": lo1, "ub1": hi1, "lb2": np.nan, "ub2": np.nan, "support": 0})
                continue
            v = c1[loc]
            self.bin_stats.append({"lb1": lo1, "ub1": hi1, "lb2": v.min(), "ub2": v.max(), "support": len(loc)})
            found, _ = self.fit1d(v, y[loc], pred[loc], lb1=lo1, ub1=hi1)
            for r in found:
                r["lb2q"] = stats.percentileofscore(v, r["lb2"], kind="strict")
                r["ub2q"] = stats.percentileofscore(v, r["ub2"], kind="weak" if v.max() == r["ub2"] else "strict")
                regions.append(r)
        return regions, edges, edges.copy()

    def fit(self, x, y, fidx, pred=None):
        """Slices the columns `fidx`; `pred` saves the prediction when it is already known."""
        self.fidx = list(fidx)
        if pred is None:
            pred = self.estimator.predict(x)
        if self.threshold is None:
            self.threshold = self.threshold_ratio * np.mean(self.scoring(y, pred))
        if len(self.fidx) == 1:
            self.weak_region, self.bins1d = self.fit1d(x[:, self.fidx[0]], y, pred)
        else:
            self.weak_region, self.bins1d, self.bins2d = self.fit2d(x, y, pred)
