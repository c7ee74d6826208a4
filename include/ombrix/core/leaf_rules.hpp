// The leaf rules of a fitted binary decision tree: the box of feature bounds on the path from
// the root to every leaf, and the weak leaves turned into regions clipped to the data's range.
// Plain C++ on the tree's per-node arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrix/core/slicing.hpp"

namespace ombrix::core {

/// The feature number that marks a leaf.
inline constexpr std::int64_t kLeafFeature = -2;

/// The per-node arrays of a binary tree, indexed by node number (0 is the root). A sample goes
/// left when its value of `feature` is at most `threshold`.
struct TreeNodes {
  Values feature;
  Values threshold;
  Values children_left;
  Values children_right;
};

/// The bounds that a path puts on one feature.
struct Bound {
  std::int64_t feature;
  double lb, ub;
  bool ub_first;  // first created on a left branch, so written "ub" before "lb"
};

/// One leaf and the bounds of its path, one per feature tested, in the order of first test.
struct LeafRule {
  std::size_t node;
  std::vector<Bound> splits;
};

/// Every leaf of the tree, all leaves of a left subtree before those of its right, each with
/// the bounds of its path from the root: a left branch lowers "ub" to the threshold, a right
/// branch raises "lb" to it, and a feature first met gets its bound open on the other side.
/// Throws std::out_of_range for a node number outside the arrays and std::invalid_argument for
/// a path that comes back to a node it passed (a tree with a cycle).
std::vector<LeafRule> leaf_rules(const TreeNodes& tree);

/// out[i] = weight of class `position` / sum of the weights, per node of a classifier tree whose
/// node i holds `n_classes` weights at `row + i * node_stride`, `class_stride` bytes apart; the
/// sum is added in numpy's order.
void class_shares(const char* row, std::size_t n_nodes, std::ptrdiff_t node_stride, std::size_t n_classes,
                  std::ptrdiff_t class_stride, std::size_t position, double* out);

/// A leaf's value and its box over the one or two slicing features (`bounded[k]` false: the
/// path tests feature k nowhere).
struct LeafBox {
  double value;
  bool bounded[2];
  double lb[2], ub[2];
};

/// A weak leaf's box with open and outlying sides replaced by the column's ends.
struct LeafRegion {
  std::size_t leaf;  // position in the boxes given
  double lb[2], ub[2];
};

/// The boxes flagged in `weak` as regions over `n_features` (1 or 2) columns spanning
/// [low[k], high[k]]: each lower bound the larger of its own and `low[k]`, each upper bound the
/// smaller of its own and `high[k]` (the box's own bound kept on ties and NaN), an unbounded
/// feature the whole span; ordered by `sign` times the value, ascending, ties in box order.
std::vector<LeafRegion> weak_regions(const std::vector<LeafBox>& boxes, const std::vector<bool>& weak,
                                     std::size_t n_features, double sign, const double* low, const double* high);

}  // namespace ombrix::core
