"""Density slicing written step by step in numpy, scikit-learn and scipy: the yardstick of the
native slicer. It reseeds numpy's global generator, as the step-by-step reading does."""

import numpy as np
import pandas as pd
import scipy.optimize
import scipy.stats
from sklearn.neighbors import KernelDensity

from ombrix.diagnoser.frailscan import HDRSlicing

from .histogram import LiteralHistogramSlicing


class LiteralHDRSlicing(HDRSlicing):
    """The density slicer's intervals, slice tests, one- and two-feature searches, one call per step."""

    def hdr(self, x, prob, bandwidth=0.1):
        def func(x, falpha):
            return np.exp(self.kde.score_samples(np.array(x).reshape(-1, 1))) - falpha

        np.random.seed(self.random_state)
        self.kde = KernelDensity(kernel="gaussian", bandwidth=bandwidth).fit(x.reshape(-1, 1))
        subx = np.random.choice(x.ravel(), self.kde_subsample_size).reshape(-1, 1)
        fx = np.exp(self.kde.score_samples(subx))
        grid = np.linspace(x.min() - 5 * bandwidth, x.max() + 5 * bandwidth, self.kde_subsample_size).reshape(-1, 1)
        results, falpha_list = {}, []
        for p in prob:
            if p == 0:
                continue
            alpha = 1 - p / 100
            falpha = np.quantile(fx, alpha)
            if round(falpha, 5) in falpha_list:
                continue
            falpha_list.append(round(falpha, 5))
            fxx = func(grid, falpha)
            if np.all(fxx < 0):
                c = grid.ravel()[np.argmax(fxx)]
                w = p / falpha / 200
                roots = [c - w, c + w]
            else:
                g = grid.ravel()
                roots = list(g[fxx == 0])
                for i in range(len(fxx) - 1):
                    if fxx[i] * fxx[i + 1] < 0:
                        roots.append(scipy.optimize.brentq(lambda v, f: float(func(v, f)[0]), g[i], g[i + 1],
                                                           args=falpha))
            results[p] = np.array(np.clip(roots, x.min(), x.max()))
        return results

    # The slice test and membership are the histogram slicer's.
    get_index = LiteralHistogramSlicing.get_index
    evaluate_slice = LiteralHistogramSlicing.evaluate_slice

    def fit1d(self, x, y, pred, lb1=None, ub1=None, lb2=None, ub2=None):
        weak_region = []
        lbold, ubold = x.min(), x.max()
        if ubold - lbold < 1e-07:
            return []
        hdr_dict = self.hdr(x, prob=np.linspace(5, 100, 20)[::-1], bandwidth=0.1 * (ubold - lbold))
        one = len(self.fidx) == 1
        for item in hdr_dict.values():
            if len(item) != 2:
                continue
            a, b = item[0], item[1]
            for lo, hi in [(a, b), (lbold, a), (b, ubold)]:
                if one:
                    lb1, ub1 = lo, hi
                    right = ubold == ub1
                else:
                    lb2, ub2 = lo, hi
                    right = ubold == ub2
                weak_region.extend(self.evaluate_slice(x, y, pred, lb1, ub1, lb2, ub2, right=right))
            lbold, ubold = a, b
        if len(weak_region) == 0:
            return weak_region
        values = pd.DataFrame(weak_region).values
        intervals = values[:, :2].tolist() if one else values[:, 2:].tolist()
        sorted_intervals = sorted(intervals, key=lambda val: val[0])
        merged = [sorted_intervals[0]]
        for lb, ub in sorted_intervals[1:]:
            if lb <= merged[-1][1]:
                merged[-1] = [merged[-1][0], max(merged[-1][1], ub)]
            else:
                merged.append([lb, ub])
        result = []
        for lb, ub in merged:
            right = x.max() == ub
            if lb2 is None:
                if self.min_support <= len(self.get_index(x, lb, ub, lb2, ub2, right=right)):
                    result.append({"lb1": max(lb, x.min()), "ub1": min(ub, x.max())})
            elif self.min_support <= len(self.get_index(x, lb1, ub1, lb, ub, right=right)):
                result.append({"lb1": lb1, "ub1": ub1, "lb2": max(lb, x.min()), "ub2": min(ub, x.max())})
        return result

    def fit2d(self, x, y, pred):
        result = []
        column = x[:, self.fidx[0]]
        uni_vals = np.unique(column)
        if len(uni_vals) > self.n_bins:
            bins = np.linspace(column.min(), column.max(), self.n_bins + 1)
        elif len(uni_vals) >= 2:
            bins = np.array([uni_vals[0] - (uni_vals[1] - uni_vals[0]) / 2]
                            + list((uni_vals[1:] + uni_vals[:-1]) / 2)
                            + [uni_vals[-1] + (uni_vals[-1] - uni_vals[-2]) / 2])
        else:
            return result
        self.bins, self.bin_stats = bins, []
        idx = np.digitize(column, bins=bins[1:-1], right=False)
        for i in range(len(bins) - 1):
            loc = np.where(idx == i)[0]
            lb1, ub1 = max(column.min(), bins[i]), min(column.max(), bins[i + 1])
            if len(loc) == 0:
                self.bin_stats.append({"lb1": lb1, "ub1": ub1, "lb2": np.nan, "ub2": np.nan, "support": 0})
                continue
            second = x[loc, self.fidx[1]]
            self.bin_stats.append({"lb1": lb1, "ub1": ub1, "lb2": second.min(), "ub2": second.max(),
                                   "support": len(loc)})
            for region in self.fit1d(second, y[loc], pred[loc], lb1=lb1, ub1=ub1):
                region["lb2q"] = scipy.stats.percentileofscore(second, region["lb2"], kind="strict")
                kind = "weak" if second.max() == region["ub2"] else "strict"
                region["ub2q"] = scipy.stats.percentileofscore(second, region["ub2"], kind=kind)
                result.append(region)
        return result

    def fit(self, x, y, fnames):
        self.x, self.y, self.weak_region = x, y, []
        pred = self.estimator.predict(x)
        if self.threshold is None:
            self.threshold = self.threshold_ratio * self.scoring(y, pred).mean()
        self.feature_names = list(self.feature_names) if self.feature_names is not None else [
            "X" + str(i) for i in range(x.shape[1])]
        indexes = [self.feature_names.index(f) for f in fnames]
        _, first = np.unique(indexes, return_index=True)
        self.fidx = [indexes[i] for i in sorted(first)]
        if len(self.fidx) == 1:
            self.weak_region = self.fit1d(x[:, self.fidx[0]], y, pred)
        else:
            self.weak_region = self.fit2d(x, y, pred)
