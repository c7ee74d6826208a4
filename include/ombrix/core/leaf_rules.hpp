// What the tree slicers compute on a fitted tree's node arrays: a classifier's class shares per
// node, and the weak leaves' boxes turned into regions clipped to the data's range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix::core {

/// The feature number that marks a leaf in a tree's `feature` array.
inline constexpr std::int64_t kLeafFeature = -2;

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

/// The boxes flagged in `weak` (one flag per box) as regions over `n_features` (1 or 2, which the
/// caller checks) columns spanning
/// [low[k], high[k]]: each lower bound the larger of its own and `low[k]`, each upper bound the
/// smaller of its own and `high[k]` (the box's own bound kept on ties and NaN), an unbounded
/// feature the whole span; ordered by `sign` times the value, ascending, ties in box order.
std::vector<LeafRegion> weak_regions(const std::vector<LeafBox>& boxes, const std::vector<bool>& weak,
                                     std::size_t n_features, double sign, const double* low, const double* high);

}  // namespace ombrix::core
