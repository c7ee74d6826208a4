"""Ensemble slicing written step by step in numpy and pandas: the yardstick of the native slicer."""

import numpy as np
import pandas as pd

from ombrix.diagnoser.frailscan import EnsembleTreeSlicing


def score_rows(slicer, x, y, fnames):
    """What the tree-based fits do first: the data, names, per-sample scores, threshold and fidx."""
    slicer.x, slicer.y = x, y
    slicer.feature_names = list(slicer.feature_names) if slicer.feature_names is not None else [
        "X" + str(i) for i in range(x.shape[1])]
    slicer.scores = slicer.scoring(y.ravel(), slicer.estimator.predict(x).ravel())
    if slicer.threshold is None:
        slicer.threshold = slicer.threshold_ratio * slicer.scores.mean()
    indexes = [slicer.feature_names.index(f) for f in fnames]
    _, first = np.unique(indexes, return_index=True)
    slicer.fidx = [indexes[i] for i in sorted(first)]


def write_open_tops(x, fidx, region, cell):
    """A cell that ends exactly at the value where the report closes its bound (the largest test
    value, for the second feature among the rows inside the first's bounds) holds no row there:
    its bound goes halfway down to the largest value below."""
    rows = np.ones(len(x), bool)
    for k, f in enumerate(fidx[:2]):
        v = x[:, f]
        top = v[rows].max() if rows.any() else np.nan
        ub = region[f"ub{k + 1}"]
        if cell["splits"][f"f{k}"]["ub"] == top and ub == top:
            below = v[rows & (v < top)]
            ub = np.nextafter(top, -np.inf)
            if len(below):
                half = (below.max() + top) / 2
                if not np.isfinite(half):
                    half = below.max() / 2 + top / 2
                if below.max() < half < top:
                    ub = half
            region[f"ub{k + 1}"] = np.float64(ub)
        rows &= (v >= region[f"lb{k + 1}"]) & ((v <= ub) if ub == top else (v < ub))


class LiteralEnsembleTreeSlicing(EnsembleTreeSlicing):
    """The ensemble slicer's rule extraction, effects, grid scoring and fit, one library call per step."""

    def predict_func_table(self, inputs, fidx, split_unique_list, value_table, right_inclusive=False):
        idx = tuple(np.digitize(inputs[:, fidx[i]], bins=b[1:-1], right=right_inclusive)
                    for i, b in enumerate(split_unique_list))
        return value_table[idx].reshape(-1, 1)

    def get_predict_func(self, item, right_inclusive=False):
        fidx, sul, table = item["fidx"], item["split_unique_list"], item["value_table"]

        def wrapper(inputs):
            return self.predict_func_table(inputs, fidx, sul, table, right_inclusive)

        return wrapper

    def dfs(self, tree, curr_node_idx, rule):
        feature = tree["feature"][curr_node_idx]
        threshold = tree["threshold"][curr_node_idx]
        key = "f" + str(feature)
        if feature == -2:
            yield {"splits": rule, "values": np.ravel(tree["value"][curr_node_idx])[0]}
            return
        rule_left = {k: dict(v) for k, v in rule.items()}
        if key not in rule_left:
            rule_left[key] = {"ub": threshold, "lb": -np.inf}
        else:
            rule_left[key]["ub"] = min(threshold, rule_left[key]["ub"])
        yield from self.dfs(tree, tree["children_left"][curr_node_idx], rule_left)
        rule_right = {k: dict(v) for k, v in rule.items()}
        if key not in rule_right:
            rule_right[key] = {"lb": threshold, "ub": np.inf}
        else:
            rule_right[key]["lb"] = max(threshold, rule_right[key]["lb"])
        yield from self.dfs(tree, tree["children_right"][curr_node_idx], rule_right)

    def extract_rules(self):
        rules = []
        self.right_inclusive, self.split_calibration = False, True
        df = self.tree_estimator.get_booster().trees_to_dataframe().set_index("ID")
        df["is_leaf"] = df["Yes"].isna()
        df["value"] = df["Gain"]
        df["features"] = df.apply(lambda r: -2 if r["is_leaf"] else int(r["Feature"][1:]), axis=1)
        df["thresholds"] = df.apply(lambda r: -2 if r["is_leaf"] else r["Split"], axis=1)
        df["root_index"] = df.apply(lambda r: df.index.get_loc(f"{r['Tree']}-0"), axis=1)
        df["children_left"] = df.apply(
            lambda r: -2 if r["is_leaf"] else df.index.get_loc(r["Yes"]) - r["root_index"], axis=1)
        df["children_right"] = df.apply(
            lambda r: -2 if r["is_leaf"] else df.index.get_loc(r["No"]) - r["root_index"], axis=1)
        df = df.set_index("Tree")
        trees = df[(df["Feature"] == "Leaf") & (df["Node"] != 0)].index.unique()
        for t in trees:
            rows = df.loc[[t]]
            table = pd.DataFrame({c: rows[s].values for c, s in [
                ("value", "value"), ("feature", "features"), ("threshold", "thresholds"),
                ("children_left", "children_left"), ("children_right", "children_right")]})
            rules.append(list(self.dfs(table, 0, {})))
        self.all_rules = sum(rules, [])

    def transform_rules_to_effects(self):
        self.main_effect, self.interaction = {}, {}
        feature_per_tree = [list(r["splits"].keys()) for r in self.all_rules]
        self.max_effect_order = np.max([len(f) for f in feature_per_tree])
        rows = np.sort(np.vstack([f + ["none"] * (self.max_effect_order - len(f)) for f in feature_per_tree]),
                       axis=1)
        unique, inverse = np.unique(rows, axis=0, return_inverse=True)
        inverse = inverse.ravel()
        for idx, row in enumerate(unique):
            effect_dim = int(np.sum(row != "none"))
            keys = list(row[:effect_dim])
            split_name = " x ".join(keys)
            members = [self.all_rules[i] for i in np.where(inverse == idx)[0]]
            value_vector = np.array([r["values"] for r in members])
            orders, uniques = [], []
            for fn in keys:
                split_all = pd.DataFrame([r["splits"][fn] for r in members])[["lb", "ub"]].values
                if self.split_calibration:
                    split_all = split_all.astype(np.float32)
                split_unique = np.unique(np.hstack([split_all.ravel(), [np.inf, -np.inf]]))
                orders.append(np.searchsorted(split_unique, split_all))
                uniques.append(split_unique)
            table = np.zeros([len(u) - 1 for u in uniques])
            for r in range(len(members)):
                ranges = [np.arange(o[r, 0], o[r, 1]) for o in orders]
                table[np.ix_(*ranges)] += value_vector[r]
            item = {"fidx": [int(k[1:]) for k in keys], "value_table": table, "split_unique_list": uniques}
            item["predict_func"] = self.get_predict_func(item, self.right_inclusive)
            (self.main_effect if effect_dim == 1 else self.interaction)[split_name] = item

    def combine_rules(self):
        rules = []
        if len(self.fidx) == 1:
            b = self.main_effect["f0"]["split_unique_list"][0]
            idx = np.digitize(self.x[:, self.fidx[0]], bins=b[1:-1], right=self.right_inclusive)
            for i in range(len(b) - 1):
                loc = np.where(idx == i)[0]
                rules.append({"splits": {"f0": {"lb": b[i], "ub": b[i + 1]}},
                              "values": self.scores[loc].mean(), "counts": len(loc)})
            return rules
        axes = []
        for k, key in enumerate(["f0", "f1"]):
            if key not in self.main_effect:
                axes.append(np.array([-np.inf, np.inf]))
            elif "f0 x f1" in self.interaction:
                axes.append(np.unique(np.hstack([self.main_effect[key]["split_unique_list"][0],
                                                 self.interaction["f0 x f1"]["split_unique_list"][k]])))
            else:
                axes.append(self.main_effect[key]["split_unique_list"][0])
        idx0 = np.digitize(self.x[:, self.fidx[0]], bins=axes[0][1:-1], right=self.right_inclusive)
        idx1 = np.digitize(self.x[:, self.fidx[1]], bins=axes[1][1:-1], right=self.right_inclusive)
        for i in range(len(axes[0]) - 1):
            for j in range(len(axes[1]) - 1):
                loc = np.where((idx0 == i) & (idx1 == j))[0]
                rules.append({"splits": {"f0": {"lb": axes[0][i], "ub": axes[0][i + 1]},
                                         "f1": {"lb": axes[1][j], "ub": axes[1][j + 1]}},
                              "values": self.scores[loc].mean() if len(loc) > 0 else 0, "counts": len(loc)})
        return rules

    def fit(self, x, y, fnames):
        score_rows(self, x, y, fnames)
        self.weak_region = []
        if len(np.unique(self.scores)) < 2 and type(self.tree_estimator).__name__ == "XGBClassifier":
            self.all_rules = []
            return
        cols = [self.fidx[0]] if len(self.fidx) == 1 else [self.fidx[0], self.fidx[1]]
        self.tree_estimator.fit(x[:, cols], self.scores)
        self.extract_rules()
        if len(self.all_rules) == 0:
            return
        self.transform_rules_to_effects()
        self.rule_list = self.combine_rules()
        for cell in self.rule_list:
            if self._sign * cell["values"] <= self._sign * self.threshold and self.min_support <= cell["counts"]:
                region = {"lb1": max(cell["splits"]["f0"]["lb"], x[:, self.fidx[0]].min())}
                if len(self.fidx) > 1:
                    region["lb2"] = max(cell["splits"]["f1"]["lb"], x[:, self.fidx[1]].min())
                region["ub1"] = min(cell["splits"]["f0"]["ub"], x[:, self.fidx[0]].max())
                if len(self.fidx) > 1:
                    region["ub2"] = min(cell["splits"]["f1"]["ub"], x[:, self.fidx[1]].max())
                write_open_tops(x, self.fidx, region, cell)
                region[self.score_name] = cell["values"]
                region["Support"] = cell["counts"]
                self.weak_region.append(region)
        self.weak_region = sorted(self.weak_region, key=lambda r: self._sign * r[self.score_name])
