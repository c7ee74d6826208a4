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

/// The percentile rank of `score` among `v`: the share (times 100) of values below it, or at or
/// below it when `weak`; NaN when `v` is empty or either holds a NaN.
double percentile_of(const Values& v, double score, bool weak);

}  // namespace ombrix::core
