#include "ombrix/core/intervals.hpp"

#include <algorithm>
#include <cmath>

namespace ombrix::core {

std::vector<Interval> merge_intervals(std::vector<Interval> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const Interval& a, const Interval& b) { return a.lb < b.lb; });
  std::vector<Interval> merged;
  for (const Interval& pair : pairs) {
    if (!merged.empty() && pair.lb <= merged.back().ub) {
      if (pair.ub > merged.back().ub) merged.back().ub = pair.ub;
    } else {
      merged.push_back(pair);
    }
  }
  return merged;
}

double percentile_of(const Values& v, double score, bool weak) {
  if (v.size == 0 || std::isnan(score)) return std::nan("");
  std::size_t count = 0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    if (std::isnan(x)) return std::nan("");
    count += weak ? x <= score : x < score;
  }
  return static_cast<double>(count) * (100.0 / static_cast<double>(v.size));
}

}  // namespace ombrix::core
