// The bin edges of a column: equal-width bins as numpy's linspace spaces them, or one bin around
// each distinct value when there are few.
#pragma once

#include <cstddef>
#include <vector>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// numpy's `linspace(start, stop, num)`, value for value.
std::vector<double> linspace(double start, double stop, std::size_t num);

/// numpy's minimum and maximum of a column: NaN for both when it holds a NaN.
struct Range {
  double min, max;
};

/// The range of `v`, which must not be empty.
Range range_of(const Values& v);

/// What the edge rule needs of a column: its range and its distinct values, up to a cap.
struct ColumnSummary {
  Range range{0, 0};
  bool finite = true;            // no NaN and no infinity
  std::vector<double> distinct;  // ascending; complete only when `capped` is false
  bool capped = false;           // more than the cap of distinct values
};

/// One pass over `v` (not empty): its range, finiteness and up to `cap` + 1 distinct values.
ColumnSummary summarize(const Values& v, std::size_t cap);

/// The bin edges of a finite column: `linspace(min, max, n_bins + 1)` when it has more than
/// `n_bins` distinct values, else one bin around each value (edges half-way between neighbours
/// and half a step beyond both ends); none for fewer than two distinct values.
std::vector<double> bin_edges(const ColumnSummary& column, std::size_t n_bins);

}  // namespace ombrix::core
