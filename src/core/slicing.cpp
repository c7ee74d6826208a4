#include "ombrix/core/slicing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace ombrix::core {

namespace {

inline double at(const char* data, std::size_t i, std::ptrdiff_t stride) {
  return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
}

// numpy's split of a pairwise sum: the first part is half the values, less a remainder of 8.
inline std::size_t pairwise_split(std::size_t n) {
  std::size_t n2 = n / 2;
  return n2 - n2 % 8;
}

// numpy's block below which a pairwise sum adds its values in eight running sums.
constexpr std::size_t kLeaf = 128;

// numpy's pairwise sum of scores [begin, begin + n).
double pairwise_sum_of(const Scores& a, std::size_t begin, std::size_t n) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += a[begin + i];
    return res;
  }
  if (n <= kLeaf) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = a[begin + j];
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] += a[begin + i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[begin + i];
    return res;
  }
  const std::size_t n2 = pairwise_split(n);
  return pairwise_sum_of(a, begin, n2) + pairwise_sum_of(a, begin + n2, n - n2);
}

}  // namespace

void squared_errors(const Values& label, const Values& pred, double* out) {
  for (std::size_t i = 0; i < label.size; ++i) {
    const double d = label[i] - pred[i];
    out[i] = d * d;
  }
}

void matches(const Values& label, const Values& pred, std::int64_t* out) {
  const bool ints = label.kind == Values::Int64 && pred.kind == Values::Int64;
  for (std::size_t i = 0; i < label.size; ++i) {
    if (ints) {
      const auto a = *reinterpret_cast<const std::int64_t*>(label.data + static_cast<std::ptrdiff_t>(i) * label.stride);
      const auto b = *reinterpret_cast<const std::int64_t*>(pred.data + static_cast<std::ptrdiff_t>(i) * pred.stride);
      out[i] = a == b;
    } else {
      out[i] = label[i] == pred[i];
    }
  }
}

double pairwise_sum(const char* a, std::size_t n, std::ptrdiff_t stride) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += at(a, i, stride);
    return res;
  }
  if (n <= kLeaf) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = at(a, j, stride);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] += at(a, i + j, stride);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += at(a, i, stride);
    return res;
  }
  const std::size_t n2 = pairwise_split(n);
  return pairwise_sum(a, n2, stride) + pairwise_sum(a + static_cast<std::ptrdiff_t>(n2) * stride, n - n2, stride);
}

bool numpy_mean(const Values& v, double* mean) {
  if (v.kind == Values::Float64) {
    *mean = pairwise_sum(v.data, v.size, v.stride) / static_cast<double>(v.size);
    return true;
  }
  // numpy adds integers as doubles; the sum is exact, whatever the order, while every
  // partial sum stays below 2^53.
  long double magnitude = 0;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const auto x = *reinterpret_cast<const std::int64_t*>(v.data + static_cast<std::ptrdiff_t>(i) * v.stride);
    magnitude += std::fabs(static_cast<long double>(x));
    total += x;
  }
  if (magnitude >= 9007199254740992.0L) return false;
  *mean = static_cast<double>(total) / static_cast<double>(v.size);
  return true;
}

double mean_of(const Scores& scores) {
  const std::size_t n = scores.size();
  if (scores.kind == Scores::Given) {
    double mean = 0;
    if (numpy_mean(scores.a, &mean)) return mean;
  }
  return pairwise_sum_of(scores, 0, n) / static_cast<double>(n);
}

std::vector<double> linspace(double start, double stop, std::size_t num) {
  std::vector<double> y(num);
  if (num == 0) return y;
  const std::size_t div = num - 1;
  const double delta = stop - start;
  if (div > 0) {
    const double step = delta / static_cast<double>(div);
    if (step == 0) {
      // numpy's route for steps too small to represent: scale first, then stretch.
      for (std::size_t i = 0; i < num; ++i) y[i] = (static_cast<double>(i) / static_cast<double>(div)) * delta;
    } else {
      for (std::size_t i = 0; i < num; ++i) y[i] = static_cast<double>(i) * step;
    }
  } else {
    y[0] = 0.0 * delta;
  }
  for (double& value : y) value += start;
  if (num > 1) y[num - 1] = stop;
  return y;
}

namespace {

// The distinct values of a column, collected until there are more than a cap.
struct Distinct {
  std::vector<double> values;  // ascending
  bool capped = false;

  void add(double x, std::size_t cap) {
    if (x != x) return;  // NaN: such a column is never binned natively
    auto at = std::lower_bound(values.begin(), values.end(), x);
    if (at != values.end() && *at == x) return;
    values.insert(at, x);
    capped = values.size() > cap;
  }
};

// A column's range, and whether it holds a value that is not finite.
struct Range {
  double lo, hi;
  double bad = 0;  // x - x summed: zero while every value is finite

  explicit Range(double first) : lo(first), hi(first) {}
  void add(double x) {
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
    bad += x - x;
  }
  bool finite() const { return bad == 0; }
};

ColumnSummary summary_of(const Range& range, Distinct distinct) {
  ColumnSummary s;
  s.min = range.lo, s.max = range.hi, s.finite = range.finite();
  s.capped = distinct.capped;
  if (!s.capped) s.distinct = std::move(distinct.values);
  return s;
}

}  // namespace

ColumnSummary summarize(const Values& v, std::size_t cap) {
  if (v.size == 0) return {};
  Range range(v[0]);
  Distinct distinct;
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    range.add(x);
    if (!distinct.capped) distinct.add(x, cap);
  }
  return summary_of(range, std::move(distinct));
}

std::vector<double> bin_edges(const ColumnSummary& column, std::size_t n_bins) {
  const std::vector<double>& u = column.distinct;
  if (column.capped) return linspace(column.min, column.max, n_bins + 1);
  const std::size_t k = u.size();
  if (k < 2) return {};
  std::vector<double> edges;
  edges.reserve(k + 1);
  edges.push_back(u[0] - (u[1] - u[0]) / 2);
  for (std::size_t j = 0; j + 1 < k; ++j) edges.push_back((u[j] + u[j + 1]) / 2);
  edges.push_back(u[k - 1] + (u[k - 1] - u[k - 2]) / 2);
  return edges;
}

double column_max(const Values& v) {
  double best = v.size ? v[0] : std::nan("");
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    if (std::isnan(x)) return x;
    if (x > best) best = x;
  }
  return best;
}

void select_rows(const Values& v, double lb, double ub, bool right, std::vector<std::int64_t>& rows) {
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    if (x >= lb && (right ? x <= ub : x < ub)) rows.push_back(static_cast<std::int64_t>(i));
  }
}

void keep_rows(const Values& v, double lb, double ub, double closing_max, std::vector<std::int64_t>& rows) {
  const bool right = ub == closing_max;
  std::size_t kept = 0;
  for (std::int64_t row : rows) {
    const double x = v[static_cast<std::size_t>(row)];
    if (x >= lb && (right ? x <= ub : x < ub)) rows[kept++] = row;
  }
  rows.resize(kept);
}

void digitize(const Values& v, const std::vector<double>& inner, std::int32_t* bins) {
  const auto n_inner = static_cast<std::int32_t>(inner.size());
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    bins[i] = std::isnan(x) ? n_inner
                            : static_cast<std::int32_t>(std::upper_bound(inner.begin(), inner.end(), x) - inner.begin());
  }
}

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

namespace {

// The larger of `a` and `b`, `a` on ties (Python's max(a, b)).
inline double larger(double a, double b) { return b > a ? b : a; }
// The smaller of `a` and `b`, `a` on ties (Python's min(a, b)).
inline double smaller(double a, double b) { return b < a ? b : a; }

// Concrete readers of values and scores, so that the row loops are compiled for each kind
// instead of asking the kind on every row.
struct Float64s {
  const char* data;
  std::ptrdiff_t stride;
  static double load(const char* p) { return *reinterpret_cast<const double*>(p); }
  double operator[](std::size_t i) const { return at(data, i, stride); }
};
struct Int64s {
  const char* data;
  std::ptrdiff_t stride;
  static std::int64_t load(const char* p) { return *reinterpret_cast<const std::int64_t*>(p); }
  std::int64_t raw(std::size_t i) const { return load(data + static_cast<std::ptrdiff_t>(i) * stride); }
  double operator[](std::size_t i) const { return static_cast<double>(raw(i)); }
};

// out[j] = f(a's value, b's value) for the rows [begin, begin + count): a plain loop over
// contiguous arrays, which the compiler vectorises, else a walk by the strides.
template <typename A, typename B, typename F>
void fill_pairs(const A& a, const B& b, std::size_t begin, std::size_t count, double* out, F f) {
  const char* pa = a.data + static_cast<std::ptrdiff_t>(begin) * a.stride;
  const char* pb = b.data + static_cast<std::ptrdiff_t>(begin) * b.stride;
  constexpr std::ptrdiff_t kWidth = 8;  // both kinds are 8 bytes wide
  if (a.stride == kWidth && b.stride == kWidth) {
    for (std::size_t j = 0; j < count; ++j) out[j] = f(A::load(pa + kWidth * j), B::load(pb + kWidth * j));
    return;
  }
  for (std::size_t j = 0; j < count; ++j, pa += a.stride, pb += b.stride) out[j] = f(A::load(pa), B::load(pb));
}

template <typename A, typename B>
struct SquaredErrors {
  A a;
  B b;
  double operator[](std::size_t i) const {
    const double d = a[i] - b[i];
    return d * d;
  }
  void fill(std::size_t begin, std::size_t count, double* out) const {
    fill_pairs(a, b, begin, count, out, [](auto x, auto y) {
      const double d = static_cast<double>(x) - static_cast<double>(y);
      return d * d;
    });
  }
};
template <typename A, typename B>
struct Matches {
  A a;
  B b;
  double operator[](std::size_t i) const {
    if constexpr (std::is_same_v<A, Int64s> && std::is_same_v<B, Int64s>) return a.raw(i) == b.raw(i) ? 1.0 : 0.0;
    else return a[i] == b[i] ? 1.0 : 0.0;
  }
  void fill(std::size_t begin, std::size_t count, double* out) const {
    // Values of two kinds compare as doubles, as the row-by-row reading does.
    fill_pairs(a, b, begin, count, out, [](auto x, auto y) {
      if constexpr (std::is_same_v<decltype(x), decltype(y)>) return x == y ? 1.0 : 0.0;
      else return static_cast<double>(x) == static_cast<double>(y) ? 1.0 : 0.0;
    });
  }
};

// Given scores: the values themselves.
template <typename V>
struct GivenScores {
  V v;
  double operator[](std::size_t i) const { return v[i]; }
  void fill(std::size_t begin, std::size_t count, double* out) const {
    const char* p = v.data + static_cast<std::ptrdiff_t>(begin) * v.stride;
    for (std::size_t j = 0; j < count; ++j, p += v.stride) out[j] = static_cast<double>(V::load(p));
  }
};

// Whether a reader's scores may be negative, so that their magnitudes must be summed apart.
template <typename Reader>
inline constexpr bool kSigned = true;
template <typename A, typename B>
inline constexpr bool kSigned<SquaredErrors<A, B>> = false;
template <typename A, typename B>
inline constexpr bool kSigned<Matches<A, B>> = false;

template <typename F>
void visit_values(const Values& v, const F& f) {
  if (v.kind == Values::Float64) f(Float64s{v.data, v.stride});
  else f(Int64s{v.data, v.stride});
}

// Calls f with the reader of `scores`.
template <typename F>
void visit_scores(const Scores& scores, const F& f) {
  if (scores.kind == Scores::Given)
    return visit_values(scores.a, [&](auto v) { f(GivenScores<decltype(v)>{v}); });
  visit_values(scores.a, [&](auto a) {
    visit_values(scores.b, [&](auto b) {
      if (scores.kind == Scores::SquaredError) f(SquaredErrors<decltype(a), decltype(b)>{a, b});
      else f(Matches<decltype(a), decltype(b)>{a, b});
    });
  });
}

// numpy's pairwise sum of at most kLeaf contiguous values.
inline double leaf_sum(const double* a, std::size_t n) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  double r[8];
  for (std::size_t j = 0; j < 8; ++j) r[j] = a[j];
  std::size_t i = 8;
  for (; i < n - (n % 8); i += 8)
    for (std::size_t j = 0; j < 8; ++j) r[j] += a[i + j];
  double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) res += a[i];
  return res;
}

// Calls leaf(begin, count, scores) on the rows [begin, begin + n) block by block, in row order,
// the blocks being those of numpy's pairwise sum; a leaf writes its rows' scores into `scores`.
// Returns numpy's pairwise sum of all the scores.
template <typename Leaf>
double pairwise_leaves(std::size_t begin, std::size_t n, Leaf& leaf) {
  if (n <= kLeaf) {
    double scores[kLeaf];
    leaf(begin, n, scores);
    return leaf_sum(scores, n);
  }
  const std::size_t n2 = pairwise_split(n);
  const double left = pairwise_leaves(begin, n2, leaf);
  return left + pairwise_leaves(begin + n2, n - n2, leaf);
}

// A map of values onto the buckets 0 ... size + 1: `size` equal steps over [lo, hi], everything
// below in bucket 0 and everything above in the last. It never puts a value in a lower bucket
// than a smaller value, so a bucket lies wholly inside one bin unless a bin edge falls in it.
struct Grid {
  double lo = 0, scale = 0, top = 1;  // top: the number of equal steps

  static Grid over(double lo, double hi, std::uint32_t size) {
    Grid g;
    g.top = size;
    const double scale = static_cast<double>(size) / (hi - lo);
    if (hi > lo && std::isfinite(scale)) g.lo = lo, g.scale = scale;  // else every finite value in bucket 1
    return g;
  }
  std::uint32_t buckets() const { return static_cast<std::uint32_t>(top) + 2; }
  std::uint32_t operator()(double x) const {
    double t = (x - lo) * scale;
    t = t > -1.0 ? t : -1.0;  // below the range (to bucket 0), and NaN
    t = t < top ? t : top;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(t + 1.0));
  }
};

// Buckets over the row range sampled at this many rows, for one feature.
constexpr std::size_t kSampleRows = 4096;
// The buckets of a grid per bin, at least, and in all at most.
constexpr std::uint32_t kBucketsPerBin = 64, kFewestBuckets = 2048, kMostBuckets = 65534;
// A bucket's cell when an edge falls in it, and when its rows lie in no cell.
constexpr std::uint32_t kMixed = std::numeric_limits<std::uint32_t>::max(), kNone = kMixed - 1;

// For each bucket of `grid`, first + the bin that holds every value in it (the number of
// `inner` edges at or below the value), or kMixed when an inner edge falls in the bucket too.
void map_buckets(const Grid& grid, const std::vector<double>& inner, std::uint32_t first, std::uint32_t* cell_of) {
  std::vector<std::uint32_t> keys;
  for (double e : inner) keys.push_back(grid(e));  // ascending, as the edges are
  std::size_t j = 0;  // edges in lower buckets
  for (std::uint32_t k = 0; k < grid.buckets(); ++k) {
    while (j < keys.size() && keys[j] < k) ++j;
    cell_of[k] = j < keys.size() && keys[j] == k ? kMixed : first + static_cast<std::uint32_t>(j);
  }
}

// The running sums of a set of buckets, row by row: scores and counts side by side, so that a
// row touches one cache line, and the scores' magnitudes apart (only for scores that may be
// negative).
struct Buckets {
  struct Slot {
    double sum = 0;
    std::uint64_t count = 0;
  };
  std::vector<Slot> slots;
  std::vector<double> magnitude;

  Buckets(std::size_t n, bool signed_scores) : slots(n), magnitude(signed_scores ? n : 0, 0.0) {}
};

// A cell's sum of scores and the sum of their magnitudes, which bounds how far any order of
// adding them can stray from the exact sum.
struct Sum {
  double sum = 0, magnitude = 0;
  std::size_t n = 0;
};

// Adds the buckets into their cells, and the rows of buckets that hold an edge one by one:
// `codes[i]` is row i's bucket, `exact_cell(i)` its cell (or kNone). The rows of kNone buckets
// lie in no cell.
template <typename Score, typename ExactCell>
std::vector<Sum> cell_sums(const Buckets& buckets, const std::vector<std::uint32_t>& cell_of, std::size_t cells,
                           const std::uint16_t* codes, std::size_t n, const Score& score, const ExactCell& exact_cell) {
  constexpr bool signed_scores = kSigned<Score>;
  std::vector<Sum> out(cells);
  std::vector<std::uint64_t> mixed((cell_of.size() + 63) / 64, 0);
  bool any_mixed = false;
  for (std::size_t k = 0; k < cell_of.size(); ++k) {
    const std::uint32_t c = cell_of[k];
    const Buckets::Slot& slot = buckets.slots[k];
    if (slot.count == 0 || c == kNone) continue;
    if (c == kMixed) {
      mixed[k / 64] |= std::uint64_t{1} << (k % 64);
      any_mixed = true;
      continue;
    }
    out[c].sum += slot.sum;
    if constexpr (signed_scores) out[c].magnitude += buckets.magnitude[k];
    out[c].n += slot.count;
  }
  if (any_mixed) {
    // The rows are listed first, so that the reads of their values and scores overlap.
    std::vector<std::uint32_t> rows;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t k = codes[i];
      if (mixed[k / 64] >> (k % 64) & 1) rows.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::uint32_t i : rows) {
      const std::uint32_t c = exact_cell(i);
      if (c == kNone) continue;
      const double x = score[i];
      out[c].sum += x;
      if constexpr (signed_scores) out[c].magnitude += std::fabs(x);
      ++out[c].n;
    }
  }
  if constexpr (!signed_scores)
    for (Sum& s : out) s.magnitude = s.sum;  // scores that are never negative are their own magnitudes
  return out;
}

enum class Verdict { Weak, Fine, Undecided };

constexpr double kUnit = 1.1102230246251565e-16;  // 2^-53

// Whether a cell whose scores add up to `s` is weak, judged on numpy's mean of its rows in row
// order. Whole-number scores add up exactly in any order; other sums are decided when the
// exact mean lies clearly further from the threshold than numpy's rounding can move it.
Verdict judge(const Sum& s, bool whole_numbers, const SliceSettings& settings) {
  const double n = static_cast<double>(s.n);
  if (whole_numbers) {
    const double mean = s.sum / n;
    return settings.sign * mean <= settings.sign * settings.threshold ? Verdict::Weak : Verdict::Fine;
  }
  // This sum, added in any order, and numpy's pairwise sum lie within (n + levels) units of
  // rounding of the sum of magnitudes from the exact sum.
  const double levels = std::ceil(std::log2(n + 1)) + 64;
  const double mean = s.sum / n;
  const double slack = 4 * kUnit * ((n + levels) * s.magnitude / n + std::fabs(mean) + std::fabs(settings.threshold));
  const double gap = mean - settings.threshold;
  if (!std::isfinite(gap) || !std::isfinite(slack) || std::fabs(gap) <= slack) return Verdict::Undecided;
  const bool above = gap > 0;  // numpy's mean is above the threshold too
  return (settings.sign < 0) == above ? Verdict::Weak : Verdict::Fine;
}

// numpy's verdict on a cell from its scores in row order.
bool weak_in_order(const std::vector<double>& scores, const SliceSettings& settings) {
  const double mean = pairwise_sum(reinterpret_cast<const char*>(scores.data()), scores.size(), sizeof(double)) /
                      static_cast<double>(scores.size());
  return settings.sign * mean <= settings.sign * settings.threshold;
}

// The verdicts of the cells; a cell without rows is never weak. `counts` gets their rows.
void judge_cells(const std::vector<Sum>& sums, bool whole_numbers, const SliceSettings& settings,
                 std::vector<Verdict>& verdicts, std::vector<char>& weak, std::vector<std::size_t>& counts) {
  verdicts.assign(sums.size(), Verdict::Fine);
  weak.assign(sums.size(), 0);
  counts.assign(sums.size(), 0);
  for (std::size_t c = 0; c < sums.size(); ++c) {
    counts[c] = sums[c].n;
    if (sums[c].n == 0) continue;
    verdicts[c] = judge(sums[c], whole_numbers, settings);
    weak[c] = verdicts[c] == Verdict::Weak;
  }
}

// Judges the cells whose sums leave the verdict open from their scores in row order, gathered
// in one more pass: `cell_of(i)` names a row's cell, or kNone.
template <typename CellOf, typename Score>
void settle_open_cells(std::size_t n, const CellOf& cell_of, const Score& score, const std::vector<Verdict>& verdicts,
                       std::vector<char>& weak, const SliceSettings& settings) {
  bool open = false;
  for (Verdict v : verdicts) open = open || v == Verdict::Undecided;
  if (!open) return;
  std::vector<std::vector<double>> rows(verdicts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = cell_of(i);
    if (c != kNone && verdicts[c] == Verdict::Undecided) rows[c].push_back(score[i]);
  }
  for (std::size_t c = 0; c < verdicts.size(); ++c)
    if (verdicts[c] == Verdict::Undecided) weak[c] = weak_in_order(rows[c], settings);
}

bool whole_numbers(const Scores& scores) { return scores.kind == Scores::Match; }

// A column's bins for the one-feature rule. `exact` is false when an inner edge equals the
// maximum: the bins on both sides of it would then hold the rows at the maximum.
struct IntervalBins {
  std::vector<double> edges;
  std::size_t nb = 0;
  double min = 0, max = 0;
  bool exact = true;

  IntervalBins() = default;
  IntervalBins(std::vector<double> e, const ColumnSummary& column)
      : edges(std::move(e)), nb(edges.size() < 2 ? 0 : edges.size() - 1), min(column.min), max(column.max) {
    for (std::size_t b = 0; b + 1 < nb; ++b) exact = exact && edges[b + 1] != max;
  }
  // The edges between bins. Every value of the column lies in the bin after the last inner edge
  // at or below it: the first edge is at or below the minimum, and the last bin is closed at the
  // maximum or ends beyond it.
  std::vector<double> inner() const {
    return nb ? std::vector<double>(edges.begin() + 1, edges.end() - 1) : std::vector<double>();
  }
  // Rows of the bins lying wholly below `bound` (an edge or the column's range end).
  std::size_t below(double bound, const std::vector<std::size_t>& counts) const {
    std::size_t n = 0;
    for (std::size_t b = 0; b < nb; ++b)
      if (edges[b + 1] <= bound) n += counts[b];
    return n;
  }
};

// The bin after the last of `inner` at or below x: a binary search written out, so that the row
// loops that call it make no call.
inline std::uint32_t bin_of(const std::vector<double>& inner, double x) {
  const double* e = inner.data();
  std::size_t lo = 0, len = inner.size();
  while (len > 0) {
    const std::size_t half = len / 2;
    if (e[lo + half] <= x) lo += half + 1, len -= half + 1;
    else len = half;
  }
  return static_cast<std::uint32_t>(lo);
}

// A weak run of bins: its interval (edges) and its clipped bounds.
struct Run {
  double lb, ub, lb_clipped, ub_clipped;
};

// Joins the weak bins into runs, keeps the runs holding at least `min_support` rows and clips
// them to the column's range.
std::vector<Run> weak_runs(const IntervalBins& bins, const char* weak, const std::vector<std::size_t>& counts,
                           double min_support) {
  const std::vector<double>& e = bins.edges;
  std::vector<Interval> flagged;
  for (std::size_t b = 0; b < bins.nb; ++b)
    if (weak[b]) flagged.push_back({e[b], e[b + 1]});
  std::vector<Run> runs;
  for (const Interval& run : merge_intervals(std::move(flagged))) {
    // A run's bounds are edges, so its rows are those of the bins it spans; the rows at the
    // maximum belong to the last bin, which a run holds exactly when it ends at the maximum.
    std::size_t support = 0;
    for (std::size_t b = 0; b < bins.nb; ++b)
      if (e[b] >= run.lb && e[b + 1] <= run.ub) support += counts[b];
    if (min_support <= static_cast<double>(support))
      runs.push_back({run.lb, run.ub, larger(run.lb, bins.min), smaller(run.ub, bins.max)});
  }
  return runs;
}

// The buckets of a grid for `nb` bins.
std::uint32_t bucket_count(std::size_t nb) {
  const std::size_t wanted = std::max<std::size_t>(kFewestBuckets, kBucketsPerBin * nb);
  return static_cast<std::uint32_t>(std::min<std::size_t>(wanted, kMostBuckets));
}

// The smallest and largest finite value among about kSampleRows rows spread over the column.
std::pair<double, double> sampled_range(const Float64s& x, std::size_t n) {
  const std::size_t step = std::max<std::size_t>(1, n / kSampleRows);
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t i = 0; i < n; i += step) {
    const double v = x[i];
    if (!std::isfinite(v)) continue;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  return {lo, hi};
}

}  // namespace

// ---- One feature ----

struct Slicer1d::State {
  Values v;
  Scores scores;
  bool exact = true, mean_from_pass = false;
  double mean = 0;
  IntervalBins bins;
  Grid grid;
  std::unique_ptr<std::uint16_t[]> keys;    // each row's bucket
  std::vector<std::uint32_t> bin_of_bucket; // or kMixed
  std::vector<Sum> sums;                    // per bin
};

namespace {

// The pass over the rows, one leaf of numpy's pairwise sum at a time: each row's bucket and
// the buckets' sums, the column's range and distinct values. Every leaf works on local copies,
// which the stores into the buckets cannot alias, so that they stay in registers.
template <typename Score>
struct Scan1d {
  Float64s x;
  Score score;
  Grid grid;
  std::size_t cap;
  std::uint16_t* keys;
  Buckets* buckets;
  Range range;
  Distinct* distinct;

  void operator()(std::size_t begin, std::size_t count, double* scores) {
    constexpr bool signed_scores = kSigned<Score>;
    const Score score_of = score;
    const Grid g = grid;
    const std::ptrdiff_t stride = x.stride;
    const char* p = x.data + static_cast<std::ptrdiff_t>(begin) * stride;
    std::uint16_t* const key = keys + begin;
    Buckets::Slot* const slot = buckets->slots.data();
    double* const magnitude = buckets->magnitude.data();
    score_of.fill(begin, count, scores);
    Range r = range;
    for (std::size_t j = 0; j < count; ++j, p += stride) {
      const double v = *reinterpret_cast<const double*>(p), s = scores[j];
      r.add(v);
      const std::uint32_t k = g(v);
      key[j] = static_cast<std::uint16_t>(k);
      slot[k].sum += s;
      ++slot[k].count;
      if constexpr (signed_scores) magnitude[k] += std::fabs(s);
    }
    range = r;
    for (std::size_t j = 0; j < count && !distinct->capped; ++j) distinct->add(x[begin + j], cap);
  }
};

}  // namespace

Slicer1d::Slicer1d(const Values& v, const Scores& scores, std::size_t n_bins) : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.v = v, st.scores = scores;
  const std::size_t n = v.size;
  if (n == 0 || n != scores.size() || v.kind != Values::Float64 || n > std::numeric_limits<std::uint32_t>::max()) {
    st.exact = false;
    return;
  }
  const Float64s x{v.data, v.stride};
  const auto [lo, hi] = sampled_range(x, n);
  const std::size_t guessed_bins = std::max<std::size_t>(1, n_bins);
  st.grid = Grid::over(lo, hi, bucket_count(guessed_bins) - 2);
  st.keys.reset(new std::uint16_t[n]);
  Range range(x[0]);
  Distinct distinct;
  visit_scores(scores, [&](const auto& score) {
    Buckets buckets(st.grid.buckets(), kSigned<std::decay_t<decltype(score)>>);
    using Score = std::decay_t<decltype(score)>;
    Scan1d<Score> scan{x, score, st.grid, n_bins, st.keys.get(), &buckets, range, &distinct};
    const double total = pairwise_leaves(0, n, scan);
    range = scan.range;
    st.mean = total / static_cast<double>(n);
    st.mean_from_pass = true;

    const ColumnSummary column = summary_of(range, std::move(distinct));
    if (!column.finite) {
      st.exact = false;
      return;
    }
    st.bins = IntervalBins(bin_edges(column, n_bins), column);
    if (st.bins.nb == 0) return;
    if (!st.bins.exact || st.bins.nb >= kNone) {
      st.exact = false;
      return;
    }
    const std::vector<double> inner = st.bins.inner();
    st.bin_of_bucket.resize(st.grid.buckets());
    map_buckets(st.grid, inner, 0, st.bin_of_bucket.data());
    st.sums = cell_sums(buckets, st.bin_of_bucket, st.bins.nb, st.keys.get(), n, score,
                        [&](std::size_t i) { return bin_of(inner, x[i]); });
  });
}

Slicer1d::~Slicer1d() = default;
Slicer1d::Slicer1d(Slicer1d&&) noexcept = default;
Slicer1d& Slicer1d::operator=(Slicer1d&&) noexcept = default;

double Slicer1d::mean() const { return state_->mean_from_pass ? state_->mean : mean_of(state_->scores); }

Slice1d Slicer1d::slice(const SliceSettings& settings) const {
  const State& st = *state_;
  Slice1d out;
  out.exact = st.exact;
  if (!st.exact) return out;
  out.min = st.bins.min, out.max = st.bins.max;
  out.edges = st.bins.edges;
  if (st.bins.nb == 0) return out;
  std::vector<Verdict> verdicts;
  std::vector<char> weak;
  std::vector<std::size_t> counts;
  judge_cells(st.sums, whole_numbers(st.scores), settings, verdicts, weak, counts);
  const Float64s x{st.v.data, st.v.stride};
  const std::vector<double> inner = st.bins.inner();
  auto cell_of = [&](std::size_t i) {
    const std::uint32_t b = st.bin_of_bucket[st.keys[i]];
    return b == kMixed ? bin_of(inner, x[i]) : b;
  };
  visit_scores(st.scores, [&](const auto& score) { settle_open_cells(st.v.size, cell_of, score, verdicts, weak, settings); });
  for (const Run& run : weak_runs(st.bins, weak.data(), counts, settings.min_support))
    out.regions.push_back({run.lb_clipped, run.ub_clipped});
  return out;
}

// ---- Two features ----

struct Slicer2d::State {
  Values first, second;
  Scores scores;
  bool exact = true, mean_from_pass = false;
  double mean = 0;
  ColumnSummary column;                     // of the first feature
  std::vector<double> edges;                // of the first feature
  std::size_t nb = 0;                       // bins of the first feature
  std::vector<ColumnSummary> within;        // the second feature over each bin's rows
  std::vector<IntervalBins> inner;          // the second feature's bins inside each bin
  std::vector<std::vector<double>> inner_edges;  // and the edges between them
  std::vector<std::size_t> rows;            // per bin
  std::vector<std::uint32_t> first_cell;    // per bin, and one past the last cell
  std::uint32_t per_bin = 0;                // buckets of the second feature per bin
  std::unique_ptr<std::uint16_t[]> codes;   // each row's bucket: bin * per_bin + bucket of the second feature
  std::vector<std::uint32_t> cell_of_code;  // or kMixed, or kNone
  std::vector<Sum> sums;                    // per cell
};

namespace {

// The pass that bins the first feature, one leaf of numpy's pairwise sum at a time: each row's
// code (its bin of the first feature and its bucket of the second) and the codes' sums, and the
// range and distinct values of the second feature within each bin. Locals as for one feature.
template <typename Score>
struct Scan2d {
  Float64s x0, x1;
  Score score;
  Grid grid0, grid1;
  const std::uint32_t* bin_of_bucket;  // of the first feature's grid, or kMixed
  const std::vector<double>* inner0;
  std::uint32_t per_bin;
  std::size_t cap;
  std::uint16_t* codes;
  Buckets* buckets;
  double* lo;
  double* hi;
  std::vector<Distinct>* distinct;
  std::size_t open;  // bins still collecting distinct values

  void operator()(std::size_t begin, std::size_t count, double* scores) {
    constexpr bool signed_scores = kSigned<Score>;
    const Score score_of = score;
    const Grid g0 = grid0, g1 = grid1;
    const std::uint32_t* const bin_of_key = bin_of_bucket;
    const std::uint32_t width = per_bin;
    const std::ptrdiff_t stride0 = x0.stride, stride1 = x1.stride;
    const char* p0 = x0.data + static_cast<std::ptrdiff_t>(begin) * stride0;
    const char* p1 = x1.data + static_cast<std::ptrdiff_t>(begin) * stride1;
    std::uint16_t* const code_of = codes + begin;
    Buckets::Slot* const slot = buckets->slots.data();
    double* const magnitude = buckets->magnitude.data();
    double* const low = lo;
    double* const high = hi;
    std::uint32_t bins[kLeaf];
    score_of.fill(begin, count, scores);
    for (std::size_t j = 0; j < count; ++j, p0 += stride0, p1 += stride1) {
      const double v0 = *reinterpret_cast<const double*>(p0), v1 = *reinterpret_cast<const double*>(p1);
      const double s = scores[j];
      std::uint32_t b = bin_of_key[g0(v0)];
      if (b == kMixed) b = bin_of(*inner0, v0);
      bins[j] = b;
      const std::uint32_t code = b * width + g1(v1);
      code_of[j] = static_cast<std::uint16_t>(code);
      slot[code].sum += s;
      ++slot[code].count;
      if constexpr (signed_scores) magnitude[code] += std::fabs(s);
      low[b] = v1 < low[b] ? v1 : low[b];
      high[b] = v1 > high[b] ? v1 : high[b];
    }
    if (open == 0) return;
    for (std::size_t j = 0; j < count; ++j) {
      Distinct& d = (*distinct)[bins[j]];
      if (d.capped) continue;
      d.add(x1[begin + j], cap);
      open -= d.capped;
    }
  }
};

// The ranges of two columns, in locals that stay in registers.
void ranges(const Float64s& x0, const Float64s& x1, std::size_t n, Range& range0, Range& range1) {
  Range r0 = range0, r1 = range1;
  const char* p0 = x0.data;
  const char* p1 = x1.data;
  for (std::size_t i = 0; i < n; ++i, p0 += x0.stride, p1 += x1.stride) {
    r0.add(*reinterpret_cast<const double*>(p0));
    r1.add(*reinterpret_cast<const double*>(p1));
  }
  range0 = r0, range1 = r1;
}

}  // namespace

Slicer2d::Slicer2d(const Values& first, const Values& second, const Scores& scores, std::size_t n_bins)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.first = first, st.second = second, st.scores = scores;
  const std::size_t n = first.size;
  if (n == 0 || n != second.size || n != scores.size() || first.kind != Values::Float64 ||
      second.kind != Values::Float64 || n > std::numeric_limits<std::uint32_t>::max()) {
    st.exact = false;
    return;
  }
  const Float64s x0{first.data, first.stride}, x1{second.data, second.stride};

  // First pass: the first feature's range and distinct values, and the second feature's range.
  Distinct distinct0;
  for (std::size_t i = 0; i < n && !distinct0.capped; ++i) distinct0.add(x0[i], n_bins);
  Range range0(x0[0]), range1(x1[0]);
  ranges(x0, x1, n, range0, range1);
  st.column = summary_of(range0, std::move(distinct0));
  if (!st.column.finite || !range1.finite()) {
    st.exact = false;
    return;
  }
  st.edges = bin_edges(st.column, n_bins);
  if (st.edges.size() < 2) return;
  st.nb = st.edges.size() - 1;
  // Codes are 16 bits: a few buckets of the second feature per bin at the least.
  constexpr std::uint32_t kCodes = 65536, kFewestPerBin = 16;
  if (st.nb > kCodes / kFewestPerBin) {
    st.exact = false;
    return;
  }
  const std::vector<double> inner0(st.edges.begin() + 1, st.edges.end() - 1);
  const Grid grid0 = Grid::over(st.column.min, st.column.max, bucket_count(st.nb) - 2);
  std::vector<std::uint32_t> bin_of_bucket(grid0.buckets());
  map_buckets(grid0, inner0, 0, bin_of_bucket.data());
  st.per_bin = std::min<std::uint32_t>(kFewestBuckets, kCodes / static_cast<std::uint32_t>(st.nb));
  const Grid grid1 = Grid::over(range1.lo, range1.hi, st.per_bin - 2);

  // Second pass: bins of the first feature, the second feature's range and distinct values
  // within each, and the sums of every code.
  st.codes.reset(new std::uint16_t[n]);
  std::vector<double> lo(st.nb, INFINITY), hi(st.nb, -INFINITY);
  std::vector<Distinct> distinct(st.nb);
  visit_scores(scores, [&](const auto& score) {
    Buckets buckets(st.nb * st.per_bin, kSigned<std::decay_t<decltype(score)>>);
    using Score = std::decay_t<decltype(score)>;
    Scan2d<Score> scan{x0, x1, score, grid0, grid1, bin_of_bucket.data(), &inner0, st.per_bin, n_bins,
                       st.codes.get(), &buckets, lo.data(), hi.data(), &distinct, distinct.size()};
    const double total = pairwise_leaves(0, n, scan);
    st.mean = total / static_cast<double>(n);
    st.mean_from_pass = true;

    // Each bin's second-feature bins, and the cells (bin, bin of the second feature) of its codes.
    st.within.resize(st.nb);
    st.inner.resize(st.nb);
    st.rows.assign(st.nb, 0);
    st.first_cell.assign(st.nb + 1, 0);
    st.cell_of_code.assign(st.nb * st.per_bin, kNone);
    std::vector<std::vector<double>>& inner1 = st.inner_edges;
    inner1.resize(st.nb);
    for (std::size_t b = 0; b < st.nb; ++b) {
      for (std::uint32_t k = 0; k < st.per_bin; ++k) st.rows[b] += buckets.slots[b * st.per_bin + k].count;
      st.first_cell[b + 1] = st.first_cell[b];
      if (st.rows[b] == 0) continue;
      Range r(lo[b]);
      r.add(hi[b]);
      st.within[b] = summary_of(r, std::move(distinct[b]));
      st.inner[b] = IntervalBins(bin_edges(st.within[b], n_bins), st.within[b]);
      if (!st.inner[b].exact) {
        st.exact = false;
        return;
      }
      if (st.inner[b].nb == 0) continue;
      st.first_cell[b + 1] += static_cast<std::uint32_t>(st.inner[b].nb);
      inner1[b] = st.inner[b].inner();
      map_buckets(grid1, inner1[b], st.first_cell[b], st.cell_of_code.data() + b * st.per_bin);
    }
    st.sums = cell_sums(buckets, st.cell_of_code, st.first_cell[st.nb], st.codes.get(), n, score, [&](std::size_t i) {
      const std::size_t b = st.codes[i] / st.per_bin;
      return st.first_cell[b] + bin_of(inner1[b], x1[i]);
    });
  });
}

Slicer2d::~Slicer2d() = default;
Slicer2d::Slicer2d(Slicer2d&&) noexcept = default;
Slicer2d& Slicer2d::operator=(Slicer2d&&) noexcept = default;

double Slicer2d::mean() const { return state_->mean_from_pass ? state_->mean : mean_of(state_->scores); }

Slice2d Slicer2d::slice(const SliceSettings& settings) const {
  const State& st = *state_;
  Slice2d out;
  out.exact = st.exact;
  if (!st.exact) return out;
  out.edges = st.edges;
  if (st.nb == 0) return out;
  const std::vector<double>& e = st.edges;
  std::vector<Verdict> verdicts;
  std::vector<char> weak;
  std::vector<std::size_t> counts;
  judge_cells(st.sums, whole_numbers(st.scores), settings, verdicts, weak, counts);
  const Float64s x1{st.second.data, st.second.stride};
  auto cell_of = [&](std::size_t i) {
    const std::uint16_t code = st.codes[i];
    const std::uint32_t c = st.cell_of_code[code];
    if (c != kMixed) return c;
    const std::size_t b = code / st.per_bin;
    return st.first_cell[b] + bin_of(st.inner_edges[b], x1[i]);
  };
  visit_scores(st.scores, [&](const auto& score) { settle_open_cells(st.first.size, cell_of, score, verdicts, weak, settings); });

  const double nan = std::nan("");
  for (std::size_t b = 0; b < st.nb; ++b) {
    const double lo1 = larger(e[b], st.column.min), hi1 = smaller(e[b + 1], st.column.max);
    if (st.rows[b] == 0) {
      out.bins.push_back({lo1, hi1, nan, nan, 0});
      continue;
    }
    const ColumnSummary& s = st.within[b];
    out.bins.push_back({lo1, hi1, s.min, s.max, st.rows[b]});
    const IntervalBins& bins = st.inner[b];
    if (bins.nb == 0) continue;
    const std::vector<std::size_t> cell_rows(counts.begin() + st.first_cell[b], counts.begin() + st.first_cell[b + 1]);
    const double share = 100.0 / static_cast<double>(st.rows[b]);
    for (const Run& run : weak_runs(bins, weak.data() + st.first_cell[b], cell_rows, settings.min_support)) {
      // Percentile ranks among the bin's values: below the lower bound, and up to the upper
      // bound (inclusive when it is the bin's largest value).
      const std::size_t low = run.lb_clipped == s.min ? 0 : bins.below(run.lb_clipped, cell_rows);
      const std::size_t up = run.ub_clipped == s.max ? st.rows[b] : bins.below(run.ub_clipped, cell_rows);
      out.regions.push_back({lo1, hi1, run.lb_clipped, run.ub_clipped, static_cast<double>(low) * share,
                             static_cast<double>(up) * share});
    }
  }
  return out;
}

}  // namespace ombrix::core
