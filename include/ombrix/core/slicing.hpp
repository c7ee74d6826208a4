// The numeric core of slicing: per-sample scores, numpy-exact sums and grids, the edge rule,
// bins with their statistics in one pass, flagging, interval merging, support counting,
// clipping, percentile ranks and region row selection. Plain C++ on raw buffers, on the
// calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ombrix::core {

/// A strided one-dimensional view of float64 or int64 values, read as doubles.
struct Values {
  enum Kind { Float64, Int64 };
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;  // in bytes
  std::size_t size = 0;
  Kind kind = Float64;

  double operator[](std::size_t i) const {
    const char* p = data + static_cast<std::ptrdiff_t>(i) * stride;
    return kind == Float64 ? *reinterpret_cast<const double*>(p)
                           : static_cast<double>(*reinterpret_cast<const std::int64_t*>(p));
  }
};

/// Per-sample scores: given, or computed row by row from labels and predictions exactly as
/// the default scorers compute them.
struct Scores {
  enum Kind { Given, SquaredError, Match };
  Kind kind = Given;
  Values a, b;  // Given: the scores in `a`; otherwise the labels in `a`, the predictions in `b`

  static Scores given(const Values& scores) { return {Given, scores, {}}; }
  std::size_t size() const { return a.size; }
};

/// numpy's mean of the scores.
double mean_of(const Scores& scores);

/// out[i] = (label[i] - pred[i]) squared.
void squared_errors(const Values& label, const Values& pred, double* out);

/// out[i] = 1 where label[i] equals pred[i], else 0.
void matches(const Values& label, const Values& pred, std::int64_t* out);

/// The sum of n doubles `stride` bytes apart, added in numpy's pairwise order.
double pairwise_sum(const char* data, std::size_t n, std::ptrdiff_t stride);

/// Sets `mean` to what numpy's mean of `v` gives; false when that cannot be reproduced exactly
/// (integers whose sum leaves the exactly representable range).
bool numpy_mean(const Values& v, double* mean);

}  // namespace ombrix::core

namespace ombrix::core {

/// numpy's `linspace(start, stop, num)`, value for value.
std::vector<double> linspace(double start, double stop, std::size_t num);

/// What the edge rule needs of a column: its range and its distinct values, up to a cap.
struct ColumnSummary {
  double min = 0, max = 0;
  bool finite = true;             // no NaN and no infinity
  std::vector<double> distinct;   // ascending; complete only when `capped` is false
  bool capped = false;            // more than the cap of distinct values
};

/// One pass over `v`: minimum, maximum, finiteness and up to `cap` + 1 distinct values.
ColumnSummary summarize(const Values& v, std::size_t cap);

/// The bin edges of a finite column: `n_bins` equal-width bins when it has more than `n_bins`
/// distinct values, else one bin around each value (edges half-way between neighbours and half
/// a step beyond both ends); none for fewer than two distinct values.
std::vector<double> bin_edges(const ColumnSummary& column, std::size_t n_bins);

/// numpy's `max` of `v`: NaN when any value is NaN.
double column_max(const Values& v);

/// Appends the positions of the rows with lb <= v < ub (v <= ub when `right`).
void select_rows(const Values& v, double lb, double ub, bool right, std::vector<std::int64_t>& rows);

/// Keeps the positions in `rows` whose value lies in [lb, ub), or [lb, ub] when ub equals
/// `closing_max`.
void keep_rows(const Values& v, double lb, double ub, double closing_max, std::vector<std::int64_t>& rows);

/// Each value's bin by numpy's `digitize(v, inner, right=False)`: the number of inner edges at or
/// below it (NaN counts past every edge).
void digitize(const Values& v, const std::vector<double>& inner, std::int32_t* bins);

/// A closed run of bins or an interval of values.
struct Interval {
  double lb, ub;
};

/// Sorts `pairs` by lower bound (stably) and joins each pair that starts at or before the end of
/// the interval before it.
std::vector<Interval> merge_intervals(std::vector<Interval> pairs);

/// The percentile rank of `score` among `v`: the share (times 100) of values below it, or at
/// or below it when `weak`; NaN when either holds a NaN.
double percentile_of(const Values& v, double score, bool weak);

/// What judges the bins of a slicing: a bin is weak when sign * mean <= sign * threshold.
struct SliceSettings {
  double threshold = 0;
  double sign = -1;
  double min_support = 30;
};

/// A weak interval of one feature, clipped to the column's range.
struct Region1d {
  double lb, ub;
};

/// The weak intervals of one feature. `exact` is false when the data hold what only the
/// step-by-step procedure reproduces (values or edges that are not finite, bins that share the
/// column maximum, no rows, more bins than a pass keeps sums for); nothing else is set then.
struct Slice1d {
  bool exact = true;
  double min = 0, max = 0;  // of the column
  std::vector<double> edges;
  std::vector<Region1d> regions;
};

/// One feature sliced. The constructor reads a sample of the rows, which foresees the bins,
/// then makes one pass over the rows that sums the scores of each foreseen bin, records the rows
/// near the foreseen edges (with their values and scores) and gives the column's range and
/// distinct values, hence the true bins, and numpy's mean of all scores. When the sample foresaw
/// the bins (checked exactly), the recorded rows are placed by value; else the pass runs again
/// with the true bins. `slice` judges the bins against a threshold, which may come from that
/// mean. The views must outlive the object.
class Slicer1d {
 public:
  Slicer1d(const Values& v, const Scores& scores, std::size_t n_bins);
  ~Slicer1d();
  Slicer1d(Slicer1d&&) noexcept;
  Slicer1d& operator=(Slicer1d&&) noexcept;

  /// numpy's mean of all the scores.
  double mean() const;
  /// The edges, the verdicts as numpy's per-bin means give them, merged runs, supports and
  /// clipped regions.
  Slice1d slice(const SliceSettings& settings) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// The statistics of one bin of the first feature.
struct BinStats {
  double lb1, ub1, lb2, ub2;
  std::size_t support;
};

/// A weak box: a bin of the first feature times an interval of the second, with the
/// percentile ranks of the second feature's bounds within the bin.
struct Region2d {
  double lb1, ub1, lb2, ub2, lb2q, ub2q;
};

/// Two features sliced: the first binned, the second sliced inside each bin. `exact` as for
/// one feature (with the second feature's bins inside each bin of the first).
struct Slice2d {
  bool exact = true;
  std::vector<double> edges;
  std::vector<BinStats> bins;
  std::vector<Region2d> regions;
};

/// Two features sliced as one is: a sample foresees the bins of the first feature and those of
/// the second within each bin (as over its whole column), one pass sums the scores of every
/// foreseen cell (a bin of the first feature times a bin of the second within it) and records
/// the rows near the foreseen edges and at the ends of the second feature's range. When the
/// sample misled, the pass runs again with the first feature's bins known, then with the second
/// feature's bins within each bin known too. The views must outlive the object.
class Slicer2d {
 public:
  Slicer2d(const Values& first, const Values& second, const Scores& scores, std::size_t n_bins);
  ~Slicer2d();
  Slicer2d(Slicer2d&&) noexcept;
  Slicer2d& operator=(Slicer2d&&) noexcept;

  /// numpy's mean of all the scores.
  double mean() const;
  /// The first feature's edges, every bin's statistics and the weak boxes.
  Slice2d slice(const SliceSettings& settings) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ombrix::core
