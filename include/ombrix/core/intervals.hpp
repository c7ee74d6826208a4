// Joining flagged bins into intervals, and the percentile rank of a bound among a bin's values.
#pragma once

#include <vector>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// A closed run of bins or an interval of values.
struct Interval {
  double lb, ub;
};

/// Sorts `pairs` by lower bound (stably) and joins each pair that starts at or before the end of
/// the interval before it, which then ends at the larger of the two ends.
std::vector<Interval> merge_intervals(std::vector<Interval> pairs);

/// Which values a percentile rank counts: those below the score, or those at or below it.
enum class Rank { Strict, Weak };

/// The percentile rank of `score` among `v`: the share (times 100) of values below it, or at or
/// below it for a `Weak` rank; NaN when `v` is empty or either holds a NaN.
double percentile_of(const Values& v, double score, Rank rank);

}  // namespace ombrix::core
