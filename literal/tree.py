"""Tree slicing written step by step in numpy: the yardstick of the native slicer."""

import numpy as np

from ombrix.diagnoser.frailscan import TreeSlicing

from .ensemble import score_rows


def literal_walk(tree, curr_node_idx, rule, dfs=None):
    """The leaf-rule walk as a Python generator: each child's walk is `dfs(tree, child, rule)`,
    by default this walk itself."""
    dfs = dfs or literal_walk
    feature, threshold = tree.feature[curr_node_idx], tree.threshold[curr_node_idx]
    if feature == -2:
        yield {"splits": rule, "values": np.ravel(tree.value[curr_node_idx])[0],
               "counts": np.ravel(tree.n_node_samples[curr_node_idx])[0]}
        return
    key = "f" + str(feature)
    rule_left = {k: dict(v) for k, v in rule.items()}
    if key in rule_left:
        rule_left[key]["ub"] = min(threshold, rule_left[key]["ub"])
    else:
        rule_left[key] = {"ub": threshold, "lb": -np.inf}
    yield from dfs(tree, tree.children_left[curr_node_idx], rule_left)
    rule_right = {k: dict(v) for k, v in rule.items()}
    if key in rule_right:
        rule_right[key]["lb"] = max(threshold, rule_right[key]["lb"])
    else:
        rule_right[key] = {"lb": threshold, "ub": np.inf}
    yield from dfs(tree, tree.children_right[curr_node_idx], rule_right)


class LiteralTreeSlicing(TreeSlicing):
    """The tree slicer's leaf-rule walk and fit for a regressor's tree, one step at a time."""

    def dfs(self, tree, curr_node_idx, rule):
        return literal_walk(tree, curr_node_idx, rule, self.dfs)

    def fit(self, x, y, fnames):
        score_rows(self, x, y, fnames)
        self.tree_estimator.fit(x[:, self.fidx], self.scores)
        self.rule_list = list(self.dfs(self.tree_estimator.tree_, 0, {}))
        self.weak_region = []
        lows = [x[:, c].min() for c in self.fidx]
        highs = [x[:, c].max() for c in self.fidx]
        for rule in self.rule_list:
            if self._sign * rule["values"] <= self._sign * self.threshold:
                bounds = {}
                for k in range(len(self.fidx)):
                    side = rule["splits"].get("f" + str(k))
                    bounds["lb" + str(k + 1)] = lows[k] if side is None else max(side["lb"], lows[k])
                    bounds["ub" + str(k + 1)] = highs[k] if side is None else min(side["ub"], highs[k])
                order = ["lb1", "ub1"] if len(self.fidx) == 1 else ["lb1", "lb2", "ub1", "ub2"]
                region = {k: bounds[k] for k in order}
                region[self.score_name], region["Support"] = rule["values"], rule["counts"]
                self.weak_region.append(region)
        self.weak_region = sorted(self.weak_region, key=lambda r: self._sign * r[self.score_name])
