/*
 * Computes one class's share of the weight in each tree node, and lists the weak leaves as regions
 * cut to the plotted range, worst first. Each region keeps its leaf's index into `boxes`, through
 * which the sort looks up the value.
 */
#include "ombrix/core/leaf_rules.hpp"

#include "ombrix/core/sums.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace ombrix::core {

void class_shares(const char* row, std::size_t n_nodes, std::ptrdiff_t node_stride, std::size_t n_classes,
                  std::ptrdiff_t class_stride, std::size_t position, double* out) {
  assert(position < n_classes);
  for (std::size_t i = 0; i < n_nodes; ++i) {
    const char* weights = row + static_cast<std::ptrdiff_t>(i) * node_stride;
    const double share = *reinterpret_cast<const double*>(weights + static_cast<std::ptrdiff_t>(position) * class_stride);
    // Weights {1, 3} with position 1 give 3 / 4 = 0.75.
    out[i] = share / pairwise_sum(weights, n_classes, class_stride);
  }
}

std::vector<LeafRegion> weak_regions(const std::vector<LeafBox>& boxes, const std::vector<bool>& weak,
                                     std::size_t n_features, double sign, const double* low, const double* high) {
  assert(n_features <= 2 && weak.size() == boxes.size());  // a box holds two features
  std::vector<LeafRegion> regions;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!weak[i]) continue;
    const LeafBox& box = boxes[i];
    LeafRegion region{i, {0, 0}, {0, 0}};
    for (std::size_t k = 0; k < n_features; ++k) {
      region.lb[k] = low[k];
      region.ub[k] = high[k];
      if (!box.bounded[k]) continue;
      // The overlap of range and box: [0, 10] with a box of [3, 20] leaves [3, 10].
      region.lb[k] = low[k] > box.lb[k] ? low[k] : box.lb[k];
      region.ub[k] = high[k] < box.ub[k] ? high[k] : box.ub[k];
    }
    regions.push_back(region);
  }
  // Worst first: ascending in sign times value, NaN last, ties in walk order.
  auto key = [&](const LeafRegion& r) { return sign * boxes[r.leaf].value; };
  std::stable_sort(regions.begin(), regions.end(), [&](const LeafRegion& a, const LeafRegion& b) {
    const double ka = key(a), kb = key(b);
    // NaN needs its own branch: with `<` alone it would tie with every number, which is no valid
    // ordering for the sort.
    if (std::isnan(kb)) return !std::isnan(ka);
    return ka < kb;
  });
  return regions;
}

}  // namespace ombrix::core
