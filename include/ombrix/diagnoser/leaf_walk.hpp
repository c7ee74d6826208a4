// The leaf-rule walk of the tree slicers and detectors: the bounds that the path from the root
// puts on each leaf, yielded lazily, one leaf at a time, left subtrees first.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// Creates the class of the walk's iterators, kept off the namespace of `m`; called once at the
/// module's set-up, before any walk.
void define_leaf_walk(const py::module_& m, const interop::Namespace& ns);

/// Whether a leaf's record carries its "counts".
enum class LeafCounts { Kept, Dropped };

/// What `dfs(tree, node, rule)` returns: an iterator run like a generator. Nothing is read before
/// the first `next`. At a leaf (`tree.feature[node]` is -2) it gives the one rule {"splits": rule,
/// "values": first element of `tree.value[node]` flattened} with, when `counts` is Kept,
/// "counts": first element of `tree.n_node_samples[node]` flattened. At an inner node testing feature f at
/// t it gives every rule of `self.dfs(tree, children_left[node], rule_left)` and only then builds
/// `rule_right` and gives every rule of `self.dfs(tree, children_right[node], rule_right)`; each is
/// a two-level copy of `rule` with "f<f>" narrowed: "ub" lowered to t on the left (created as
/// {"ub": t, "lb": -inf}), "lb" raised to t on the right (created as {"lb": t, "ub": inf}).
/// An error ends the walk: IndexError for a node position outside the tree's arrays or lists
/// (negative ones included), ValueError for a path longer than `tree.feature` has nodes (children
/// in a cycle).
py::object leaf_rule_walk(py::handle self, py::handle tree, py::handle node, py::handle rule, LeafCounts counts);

/// Adds `dfs(tree, curr_node_idx, rule)` to `cls`: `leaf_rule_walk` of a fitted decision tree's
/// nodes, with counts.
void define_tree_dfs(interop::PyClass& cls);

/// The `min_samples_leaf` of a slicing tree built for the support `min_support`: an integer below 1
/// (0 being "no support filter") gives 1, the smallest leaf a tree can make; anything else is
/// passed on for the tree to judge.
py::object tree_leaf_size(py::handle min_support);

/// The leaf rules of `rules` that pass (`passes(self, rule["values"])`) as region records over the
/// one or two slicing columns `fidx` of `x`: "lb1"[, "lb2"], "ub1"[, "ub2"] (each side bounded to
/// the column's range, a column the path tests nowhere spanning it whole), then `score_name` with
/// the rule's "values" and "Support" with its "counts"; ordered by `_sign` times the value, ties
/// in rule order. ValueError for a rule that bounds a feature other than "f0" (and "f1").
py::list leaf_regions(const interop::Namespace& ns, py::handle self, const py::list& rules, py::handle x,
                      const py::list& fidx);

}  // namespace ombrix::diagnoser
