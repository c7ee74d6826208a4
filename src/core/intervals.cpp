/*
 * Joins overlapping intervals into disjoint ones, and gives the percentage of a column's values
 * that lie below a score. The two jobs share no state.
 */
#include "ombrix/core/intervals.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ombrix::core {

std::vector<Interval> merge_intervals(std::vector<Interval> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const Interval& a, const Interval& b) { return a.lb < b.lb; });
  std::vector<Interval> merged;
  for (const Interval& pair : pairs) {
    // Sorted by lower bound, a pair can only meet the last merged interval. Touching ends join as
    // well: [0, 1], [1, 3], [2, 2.5] become [0, 3].
    if (!merged.empty() && pair.lb <= merged.back().ub) {
      if (pair.ub > merged.back().ub) merged.back().ub = pair.ub;
    } else {
      merged.push_back(pair);
    }
  }
  return merged;
}

namespace {

// The number of values below `score` (at or below when kWeak) and the number of NaN among them.
template <bool kWeak, typename Read>
[[gnu::always_inline]] inline std::pair<std::size_t, std::size_t> count_below(const Read& read, std::size_t n, double score) {
  std::size_t below = 0, nan = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = read(i);
    nan += x != x;
    below += kWeak ? x <= score : x < score;
  }
  return {below, nan};
}

}  // namespace

OMBRIX_ROW_LOOP double percentile_of(const Values& v, double score, Rank rank) {
  if (v.size == 0 || std::isnan(score)) return std::nan("");
  const auto [below, nan] = with_reader(v, [&](const auto& read) {
    return rank == Rank::Weak ? count_below<true>(read, v.size, score) : count_below<false>(read, v.size, score);
  });
  if (nan > 0) return std::nan("");
  // For score 3 among {1, 3, 3, 5} the strict rank is 1 * 25 = 25 and the weak rank 3 * 25 = 75.
  return static_cast<double>(below) * (100.0 / static_cast<double>(v.size));
}

}  // namespace ombrix::core
