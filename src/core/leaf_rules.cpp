#include "ombrix/core/leaf_rules.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace ombrix::core {

namespace {

/// Entry `i` of an array of node numbers or features, checked against its length.
std::int64_t entry(const Values& v, std::size_t i, const char* field) {
  if (i >= v.size) throw std::out_of_range("node " + std::to_string(i) + " is outside the tree's " + field);
  return static_cast<std::int64_t>(v[i]);
}

/// Entry `i` of an array of split values, checked against its length.
double real(const Values& v, std::size_t i, const char* field) {
  if (i >= v.size) throw std::out_of_range("node " + std::to_string(i) + " is outside the tree's " + field);
  return v[i];
}

/// A child's node number, refused when it cannot be a node.
std::size_t child(const Values& v, std::size_t i, const char* field) {
  const std::int64_t c = entry(v, i, field);
  if (c < 0) throw std::out_of_range("inner node " + std::to_string(i) + " has no child in " + field);
  return static_cast<std::size_t>(c);
}

/// `bounds` with the bound on `feature` narrowed for one branch at `threshold`.
std::vector<Bound> narrowed(std::vector<Bound> bounds, std::int64_t feature, double threshold, bool left) {
  auto it = std::find_if(bounds.begin(), bounds.end(), [feature](const Bound& b) { return b.feature == feature; });
  if (it == bounds.end()) {
    bounds.push_back(left ? Bound{feature, -INFINITY, threshold, true} : Bound{feature, threshold, INFINITY, false});
  } else if (left) {
    if (it->ub < threshold) threshold = it->ub;  // the smaller one; the threshold on ties
    it->ub = threshold;
  } else {
    if (it->lb > threshold) threshold = it->lb;  // the larger one; the threshold on ties
    it->lb = threshold;
  }
  return bounds;
}

struct Pending {
  std::size_t node;
  std::size_t depth;
  std::vector<Bound> bounds;
};

}  // namespace

std::vector<LeafRule> leaf_rules(const TreeNodes& tree) {
  std::vector<LeafRule> rules;
  // Depth first with the left child on top, so a left subtree is done before its right sibling.
  std::vector<Pending> stack{{0, 0, {}}};
  const std::size_t nodes = tree.feature.size;
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    const std::int64_t feature = entry(tree.feature, at.node, "feature");
    const double threshold = real(tree.threshold, at.node, "threshold");
    if (feature == kLeafFeature) {
      rules.push_back({at.node, std::move(at.bounds)});
      continue;
    }
    if (at.depth >= nodes) throw std::invalid_argument("the tree's path from the root comes back to a node it passed");
    const std::size_t left = child(tree.children_left, at.node, "children_left");
    const std::size_t right = child(tree.children_right, at.node, "children_right");
    stack.push_back({right, at.depth + 1, narrowed(at.bounds, feature, threshold, false)});
    stack.push_back({left, at.depth + 1, narrowed(std::move(at.bounds), feature, threshold, true)});
  }
  return rules;
}

void class_shares(const char* row, std::size_t n_nodes, std::ptrdiff_t node_stride, std::size_t n_classes,
                  std::ptrdiff_t class_stride, std::size_t position, double* out) {
  for (std::size_t i = 0; i < n_nodes; ++i) {
    const char* weights = row + static_cast<std::ptrdiff_t>(i) * node_stride;
    const double share = *reinterpret_cast<const double*>(weights + static_cast<std::ptrdiff_t>(position) * class_stride);
    out[i] = share / pairwise_sum(weights, n_classes, class_stride);
  }
}

std::vector<LeafRegion> weak_regions(const std::vector<LeafBox>& boxes, const std::vector<bool>& weak,
                                     std::size_t n_features, double sign, const double* low, const double* high) {
  std::vector<LeafRegion> regions;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!weak[i]) continue;
    const LeafBox& box = boxes[i];
    LeafRegion region{i, {0, 0}, {0, 0}};
    for (std::size_t k = 0; k < n_features; ++k) {
      region.lb[k] = low[k];
      region.ub[k] = high[k];
      if (!box.bounded[k]) continue;
      region.lb[k] = low[k] > box.lb[k] ? low[k] : box.lb[k];
      region.ub[k] = high[k] < box.ub[k] ? high[k] : box.ub[k];
    }
    regions.push_back(region);
  }
  // Worst first: ascending in sign times value, NaN last, ties in walk order.
  auto key = [&](const LeafRegion& r) { return sign * boxes[r.leaf].value; };
  std::stable_sort(regions.begin(), regions.end(), [&](const LeafRegion& a, const LeafRegion& b) {
    const double ka = key(a), kb = key(b);
    if (std::isnan(kb)) return !std::isnan(ka);
    return ka < kb;
  });
  return regions;
}

}  // namespace ombrix::core
