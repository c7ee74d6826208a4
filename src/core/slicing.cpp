#include "ombrix/core/slicing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// numpy's pairwise sum of a[begin], ..., a[begin + n - 1], for anything indexable by row.
template <typename Indexed>
double numpy_sum(const Indexed& a, std::size_t begin, std::size_t n) {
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
  return numpy_sum(a, begin, n2) + numpy_sum(a, begin + n2, n - n2);
}

// Doubles `stride` bytes apart.
struct Strided {
  const char* data;
  std::ptrdiff_t stride;
  double operator[](std::size_t i) const { return at(data, i, stride); }
};

}  // namespace

double pairwise_sum(const char* a, std::size_t n, std::ptrdiff_t stride) { return numpy_sum(Strided{a, stride}, 0, n); }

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
    // A column with few values meets them again and again: look for the value first, without
    // branching on each comparison.
    bool met = false;
    for (double v : values) met |= v == x;
    if (met) return;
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
  double operator[](std::size_t i) const { return static_cast<double>(load(data + static_cast<std::ptrdiff_t>(i) * stride)); }
};

// Asks for the rows [begin, begin + count) of a contiguous column to be brought into the cache,
// ahead of their reading (strided columns are left to the processor's own prefetching).
template <typename Column>
void prefetch_rows(const Column& c, std::size_t begin, std::size_t count) {
  constexpr std::ptrdiff_t kWidth = 8, kLine = 64;
  if (c.stride != kWidth) return;
  const char* p = c.data + static_cast<std::ptrdiff_t>(begin) * kWidth;
  for (std::ptrdiff_t o = 0; o < static_cast<std::ptrdiff_t>(count) * kWidth; o += kLine) __builtin_prefetch(p + o);
}

// The scores of the rows [begin, begin + count) into `out`, from labels `a` and predictions `b`:
// where both are contiguous, each row read by a cursor of its own, a loop the compiler
// vectorises; else one cursor walking both.
template <typename Reader, typename A, typename B>
void fill_scores(const Reader& reader, const A& a, const B& b, std::size_t begin, std::size_t count, double* out) {
  constexpr std::ptrdiff_t kWidth = 8;  // both kinds are 8 bytes wide
  if (a.stride == kWidth && b.stride == kWidth) {
    const char* pa = a.data + static_cast<std::ptrdiff_t>(begin) * kWidth;
    const char* pb = b.data + static_cast<std::ptrdiff_t>(begin) * kWidth;
    for (std::size_t j = 0; j < count; ++j) {
      typename Reader::Cursor one{pa + kWidth * static_cast<std::ptrdiff_t>(j), pb + kWidth * static_cast<std::ptrdiff_t>(j), 0, 0};
      out[j] = one.next();
    }
    return;
  }
  auto next = reader.from(begin);
  for (std::size_t j = 0; j < count; ++j) out[j] = next.next();
}

// Scores computed row by row from labels `a` and predictions `b` by Op::of(label, prediction),
// which takes the two values as stored (double or int64).
template <typename A, typename B, typename Op>
struct RowScores {
  A a;
  B b;
  double operator[](std::size_t i) const {
    return Op::of(A::load(a.data + static_cast<std::ptrdiff_t>(i) * a.stride),
                  B::load(b.data + static_cast<std::ptrdiff_t>(i) * b.stride));
  }
  // Reads the scores from row `begin` on, one by one.
  struct Cursor {
    const char* pa;
    const char* pb;
    std::ptrdiff_t sa, sb;
    double next() {
      const double score = Op::of(A::load(pa), B::load(pb));
      pa += sa, pb += sb;
      return score;
    }
  };
  Cursor from(std::size_t begin) const {
    return {a.data + static_cast<std::ptrdiff_t>(begin) * a.stride, b.data + static_cast<std::ptrdiff_t>(begin) * b.stride,
            a.stride, b.stride};
  }
  void fill(std::size_t begin, std::size_t count, double* out) const { fill_scores(*this, a, b, begin, count, out); }
  void prefetch(std::size_t begin, std::size_t count) const { prefetch_rows(a, begin, count), prefetch_rows(b, begin, count); }
};

struct SquaredError {
  template <typename X, typename Y>
  static double of(X x, Y y) {
    const double d = static_cast<double>(x) - static_cast<double>(y);
    return d * d;
  }
};
struct Match {
  // Values of two kinds compare as doubles, as numpy compares them.
  template <typename X, typename Y>
  static double of(X x, Y y) {
    if constexpr (std::is_same_v<X, Y>) return x == y ? 1.0 : 0.0;
    else return static_cast<double>(x) == static_cast<double>(y) ? 1.0 : 0.0;
  }
};

template <typename A, typename B>
using SquaredErrors = RowScores<A, B, SquaredError>;
template <typename A, typename B>
using Matches = RowScores<A, B, Match>;

// Given scores: the values themselves.
template <typename V>
struct GivenScores {
  V v;
  double operator[](std::size_t i) const { return v[i]; }
  struct Cursor {
    const char* p;
    std::ptrdiff_t stride;
    double next() {
      const double x = static_cast<double>(V::load(p));
      p += stride;
      return x;
    }
  };
  Cursor from(std::size_t begin) const { return {v.data + static_cast<std::ptrdiff_t>(begin) * v.stride, v.stride}; }
  void fill(std::size_t begin, std::size_t count, double* out) const {
    auto next = from(begin);
    for (std::size_t j = 0; j < count; ++j) out[j] = next.next();
  }
  void prefetch(std::size_t begin, std::size_t count) const { prefetch_rows(v, begin, count); }
};

// Whether a reader's scores may be negative, so that their magnitudes must be summed apart.
template <typename Reader>
inline constexpr bool kSigned = true;
template <typename A, typename B, typename Op>
inline constexpr bool kSigned<RowScores<A, B, Op>> = false;  // squares and matches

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

}  // namespace

void squared_errors(const Values& label, const Values& pred, double* out) {
  visit_scores({Scores::SquaredError, label, pred}, [&](const auto& score) { score.fill(0, label.size, out); });
}

void matches(const Values& label, const Values& pred, std::int64_t* out) {
  visit_scores({Scores::Match, label, pred}, [&](const auto& score) {
    for (std::size_t i = 0; i < label.size; ++i) out[i] = score[i] != 0;
  });
}

double mean_of(const Scores& scores) {
  const std::size_t n = scores.size();
  if (scores.kind == Scores::Given) {
    double mean = 0;
    if (numpy_mean(scores.a, &mean)) return mean;
  }
  double total = 0;
  visit_scores(scores, [&](const auto& score) { total = numpy_sum(score, 0, n); });
  return total / static_cast<double>(n);
}

namespace {

// Calls leaf(begin, count, scores) on the rows [begin, begin + n) block by block, in row order,
// the blocks being those of numpy's pairwise sum; a leaf writes its rows' scores into `scores`.
// Returns numpy's pairwise sum of all the scores.
template <typename Leaf>
double pairwise_leaves(std::size_t begin, std::size_t n, Leaf& leaf) {
  if (n <= kLeaf) {
    double scores[kLeaf];
    leaf(begin, n, scores);
    return numpy_sum(scores, 0, n);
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
  // Whether its steps span a range: else every finite value falls in bucket 1.
  bool spans() const { return scale > 0; }
  std::uint32_t operator()(double x) const {
    double t = (x - lo) * scale;
    t = t > -1.0 ? t : -1.0;  // below the range (to bucket 0), and NaN
    t = t < top ? t : top;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(t + 1.0));
  }
};

// Two doubles, and two 32-bit integers, processed together (vector extensions of GCC and Clang:
// each lane is computed exactly as the same scalar expression).
typedef double F64x2 __attribute__((vector_size(16)));
typedef std::int32_t I32x2 __attribute__((vector_size(8)));

// a > b ? a : b and a < b ? a : b, lane by lane (x86's maxpd and minpd are exactly these).
inline F64x2 greater_of(F64x2 a, F64x2 b) {
#if defined(__SSE2__)
  return _mm_max_pd(a, b);
#else
  return a > b ? a : b;
#endif
}
inline F64x2 lesser_of(F64x2 a, F64x2 b) {
#if defined(__SSE2__)
  return _mm_min_pd(a, b);
#else
  return a < b ? a : b;
#endif
}

// The buckets of two values, as Grid gives them.
inline I32x2 buckets_of(const Grid& g, F64x2 x) {
  const F64x2 lo = {g.lo, g.lo}, scale = {g.scale, g.scale}, below = {-1.0, -1.0}, top = {g.top, g.top};
  const F64x2 t = lesser_of(greater_of((x - lo) * scale, below), top);
  return __builtin_convertvector(t + F64x2{1.0, 1.0}, I32x2);
}

// A column's range in two lanes, each as Range keeps it for its rows.
struct Lanes {
  F64x2 lo, hi, bad;

  explicit Lanes(double first) : lo{first, first}, hi{first, first}, bad{0.0, 0.0} {}
  void add(F64x2 x) {
    lo = lesser_of(x, lo);
    hi = greater_of(x, hi);
    bad += x - x;
  }
  // The range a pass in row order gives (among equal values, the first); false when the lanes'
  // ends are zeros of both signs, which only the order of the rows could settle.
  bool range(Range& r) const {
    r.bad = bad[0] + bad[1];
    auto pick = [](double a, double b, bool larger, double& out) {
      if (a == b && a == 0 && std::signbit(a) != std::signbit(b)) return false;
      out = (larger ? b > a : b < a) ? b : a;
      return true;
    };
    return pick(lo[0], lo[1], false, r.lo) && pick(hi[0], hi[1], true, r.hi);
  }
};

// Reads `count` values `stride` bytes apart from `p` into `values` and their buckets into
// `keys`, two at a time.
inline void read_values(const char* p, std::ptrdiff_t stride, std::size_t count, const Grid& g, double* values,
                        std::uint32_t* keys) {
  std::size_t j = 0;
  for (; j + 1 < count; j += 2, p += 2 * stride) {
    const F64x2 x = {*reinterpret_cast<const double*>(p), *reinterpret_cast<const double*>(p + stride)};
    std::memcpy(values + j, &x, sizeof x);
    const I32x2 k = buckets_of(g, x);
    std::memcpy(keys + j, &k, sizeof k);
  }
  if (j < count) {  // the last of an odd count, in both lanes
    const double v = *reinterpret_cast<const double*>(p);
    const F64x2 x = {v, v};
    values[j] = v;
    keys[j] = static_cast<std::uint32_t>(buckets_of(g, x)[0]);
  }
}

// The range of a column from its lanes, or from one more pass in row order when they leave it
// open.
Range range_of(const Float64s& x, std::size_t n, const Lanes& lanes) {
  Range r(x[0]);
  if (lanes.range(r)) return r;
  r = Range(x[0]);
  for (std::size_t i = 0; i < n; ++i) r.add(x[i]);
  return r;
}

// As read_values for two columns at once.
inline void read_two_columns(const char* p0, std::ptrdiff_t stride0, const char* p1, std::ptrdiff_t stride1,
                             std::size_t count, const Grid& g0, const Grid& g1, double* values0, double* values1,
                             std::uint32_t* keys0, std::uint32_t* keys1) {
  std::size_t j = 0;
  for (; j + 1 < count; j += 2, p0 += 2 * stride0, p1 += 2 * stride1) {
    const F64x2 x0 = {*reinterpret_cast<const double*>(p0), *reinterpret_cast<const double*>(p0 + stride0)};
    const F64x2 x1 = {*reinterpret_cast<const double*>(p1), *reinterpret_cast<const double*>(p1 + stride1)};
    std::memcpy(values0 + j, &x0, sizeof x0);
    std::memcpy(values1 + j, &x1, sizeof x1);
    const I32x2 k0 = buckets_of(g0, x0), k1 = buckets_of(g1, x1);
    std::memcpy(keys0 + j, &k0, sizeof k0);
    std::memcpy(keys1 + j, &k1, sizeof k1);
  }
  if (j < count) {
    const double v0 = *reinterpret_cast<const double*>(p0), v1 = *reinterpret_cast<const double*>(p1);
    const F64x2 x0 = {v0, v0}, x1 = {v1, v1};
    values0[j] = v0, values1[j] = v1;
    keys0[j] = static_cast<std::uint32_t>(buckets_of(g0, x0)[0]);
    keys1[j] = static_cast<std::uint32_t>(buckets_of(g1, x1)[0]);
  }
}

// How many rows ahead of a leaf a pass asks for the scores' columns.
constexpr std::size_t kPrefetchRows = 1024;

// Rows read ahead of a pass to place its grids and foresee its edges.
constexpr std::size_t kSampleRows = 8192;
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

// A cell's sum of scores and the sum of their magnitudes, which bounds how far any order of
// adding them can stray from the exact sum.
struct Sum {
  double sum = 0, magnitude = 0;
  std::size_t n = 0;
};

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
  const double mean = numpy_sum(scores, 0, scores.size()) / static_cast<double>(scores.size());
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

// Whether every edge is a finite number: a range too wide for a double gives others, which
// only numpy's own comparisons reproduce.
bool finite_edges(const std::vector<double>& edges) {
  for (double e : edges)
    if (!std::isfinite(e)) return false;
  return true;
}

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
    exact = exact && finite_edges(edges);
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

// The bin after the last of `inner` at or below x (inner is ascending): a binary search whose
// steps are selects, not branches, since the rows that need it lie near an edge, on either side
// of it at random.
inline std::uint32_t bin_of(const std::vector<double>& inner, double x) {
  std::size_t len = inner.size();
  if (len == 0) return 0;
  const double* base = inner.data();
  while (len > 1) {
    const std::size_t half = len / 2;
    base = base[half] <= x ? base + half : base;
    len -= half;
  }
  return static_cast<std::uint32_t>(base - inner.data()) + (*base <= x);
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

// The buckets of a grid for `nb` bins, at least `fewest`.
std::uint32_t bucket_count(std::size_t nb, std::uint32_t fewest = kFewestBuckets) {
  const std::size_t wanted = std::max<std::size_t>(fewest, kBucketsPerBin * nb);
  return static_cast<std::uint32_t>(std::min<std::size_t>(wanted, kMostBuckets));
}

// A whole column's range and distinct values (up to `cap` + 1), as a pass over its rows finds
// them.
ColumnSummary read_whole(const Float64s& x, std::size_t n, std::size_t cap) {
  Distinct distinct;
  for (std::size_t i = 0; i < n && !distinct.capped; ++i) distinct.add(x[i], cap);
  Lanes lanes(x[0]);
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) lanes.add(F64x2{x[i], x[i + 1]});
  if (i < n) lanes.add(F64x2{x[i], x[i]});
  return summary_of(range_of(x, n, lanes), std::move(distinct));
}

// The k largest of the values offered, smallest first: a sample's end.
template <std::size_t k>
struct Largest {
  double v[k];
  std::size_t count = 0;

  Largest() { std::fill(v, v + k, -INFINITY); }
  void offer(double x) {
    count += 1;
    if (!(x > v[0])) return;
    std::size_t i = 0;
    for (; i + 1 < k && v[i + 1] < x; ++i) v[i] = v[i + 1];
    v[i] = x;
  }
};

// A column read at about kSampleRows rows spread over it: the range and distinct values (up to
// `cap` + 1) of its finite values there, and whether they end in long tails, as a normal
// distribution does: then the column's own range reaches well beyond the sample's, and the bins
// the sample foresees miss. The eighth value from either end of a sample of a bounded column
// lies a few thousandths of the range from its end; in a tail it lies a tenth or more.
struct Sample {
  ColumnSummary summary;
  bool long_tailed = false;
};

Sample sample_of(const Float64s& x, std::size_t n, std::size_t cap) {
  constexpr std::size_t k = 8;
  const std::size_t step = std::max<std::size_t>(1, n / kSampleRows);
  double lo = INFINITY, hi = -INFINITY;
  Distinct distinct;
  Largest<k> top, bottom;  // bottom: of the negated values
  const bool whole = step == 1;  // a sample of every row: its range is the column's
  for (std::size_t i = 0; i < n; i += step) {
    const double v = x[i];
    if (!std::isfinite(v)) continue;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    if (!distinct.capped) distinct.add(v, cap);
    if (whole) continue;
    top.offer(v);
    bottom.offer(-v);
  }
  Sample s;
  s.summary.min = lo, s.summary.max = hi, s.summary.capped = distinct.capped;
  if (!distinct.capped) s.summary.distinct = std::move(distinct.values);
  if (distinct.capped && top.count >= 8 * k) {
    const double reach = static_cast<double>(k) * (hi - lo) / 1024;  // of an end from the eighth value
    s.long_tailed = hi - top.v[0] > reach || -bottom.v[0] - lo > reach;
  }
  return s;
}

// A grid of `buckets` buckets over the sampled range of a column.
Grid grid_over(const ColumnSummary& sample, std::uint32_t buckets) { return Grid::over(sample.min, sample.max, buckets - 2); }

// The edges between the bins that a sample foresees for the whole column.
std::vector<double> foreseen_inner_edges(const ColumnSummary& sample, std::size_t n_bins) {
  if (!(sample.min <= sample.max)) return {};
  const std::vector<double> e = bin_edges(sample, n_bins);
  return e.size() < 2 ? std::vector<double>() : std::vector<double>(e.begin() + 1, e.end() - 1);
}

// Marks the buckets near the bucket of each of `edges`. For an edge to land `m` buckets from
// where the sample put it, the sample must have missed the last m / buckets of the column's
// range at one end, which about kSampleRows * m / buckets of its rows would fall in; the margin
// keeps that above four (a miss only costs another pass).
std::int64_t watch_margin(const Grid& grid) { return 1 + static_cast<std::int64_t>(grid.buckets() * 4 / kSampleRows); }

// Marks the buckets from `below` buckets under the bucket of x to `above` over it.
void watch_around(const Grid& grid, double x, std::int64_t below, std::int64_t above, std::uint8_t* watch) {
  const std::int64_t k = grid(x), last = grid.buckets() - 1;
  for (std::int64_t j = std::max<std::int64_t>(0, k - below); j <= std::min(last, k + above); ++j) watch[j] = 1;
}

void watch_near(const Grid& grid, const std::vector<double>& edges, std::uint8_t* watch, std::int64_t extra = 0) {
  const std::int64_t margin = watch_margin(grid) + extra;
  for (double e : edges) watch_around(grid, e, margin, margin, watch);
}

}  // namespace

// ---- Cells and their tables ----

namespace {

// The rows a pass records, in row order. Room for a leaf's rows is made before the leaf, so
// that recording one is a store.
template <typename Row>
class RowLog {
 public:
  explicit RowLog(std::size_t capacity) : rows_(new Row[std::max<std::size_t>(capacity, kLeaf)]),
                                          capacity_(std::max<std::size_t>(capacity, kLeaf)) {}
  void make_room(std::size_t count) {
    if (capacity_ - size_ >= count) return;
    const std::size_t grown = std::max(2 * capacity_, size_ + count);
    std::unique_ptr<Row[]> larger(new Row[grown]);
    std::copy(rows_.get(), rows_.get() + size_, larger.get());
    rows_ = std::move(larger);
    capacity_ = grown;
  }
  void add(const Row& row) { rows_[size_++] = row; }
  std::size_t size() const { return size_; }
  Row* begin() { return rows_.get(); }
  Row* end() { return rows_.get() + size_; }
  const Row* begin() const { return rows_.get(); }
  const Row* end() const { return rows_.get() + size_; }

 private:
  std::unique_ptr<Row[]> rows_;
  std::size_t capacity_, size_ = 0;
};

// A table entry for a bucket whose rows are recorded one by one, with their values.
constexpr std::uint16_t kRecord = 0xFFFF;
// The most bins a table can name.
constexpr std::size_t kMostTableBins = kRecord;

// The running sums of cells, row by row, in two copies that alternate by row, so that rows of
// one cell in a row do not wait on each other. Magnitudes are kept only for scores that may be
// negative; others are their own magnitudes.
struct Cells {
  struct Slot {
    double sum = 0, magnitude = 0;
    std::uint64_t count = 0;
  };
  std::size_t n;
  std::vector<Slot> slots;  // copy 0, then copy 1

  explicit Cells(std::size_t cells) : n(cells), slots(2 * cells) {}
  std::vector<Sum> totals(bool signed_scores) const {
    std::vector<Sum> out(n);
    for (std::size_t c = 0; c < n; ++c) {
      const Slot &a = slots[c], &b = slots[n + c];
      out[c].sum = a.sum + b.sum;
      out[c].magnitude = signed_scores ? a.magnitude + b.magnitude : out[c].sum;
      out[c].n = a.count + b.count;
    }
    return out;
  }
};

// Adds one row's score to a cell.
void add_row(Sum& sum, double score, bool signed_scores) {
  sum.sum += score;
  sum.magnitude += signed_scores ? std::fabs(score) : score;
  ++sum.n;
}

// Per bucket of `grid`: the bin every value in it falls in (see map_buckets), or kRecord for a
// bucket an edge falls in or one that `watch` marks. The end buckets are recorded too: they hold
// every value beyond the range the grid spans and every value that is not finite, so that a
// pass learns a column's range, and whether it is finite, from the range its grid was placed on
// and the rows it recorded (see range_beyond).
std::vector<std::uint16_t> table_of(const Grid& grid, const std::vector<double>& inner,
                                    const std::vector<std::uint8_t>* watch) {
  std::vector<std::uint32_t> bins(grid.buckets());
  map_buckets(grid, inner, 0, bins.data());
  std::vector<std::uint16_t> table(grid.buckets());
  for (std::size_t k = 0; k < table.size(); ++k)
    table[k] = bins[k] == kMixed || (watch && (*watch)[k]) ? kRecord : static_cast<std::uint16_t>(bins[k]);
  table.front() = table.back() = kRecord;
  return table;
}

// A column's range, as a pass in row order finds it, from the range of the sample its grid was
// placed on (a grid that spans it) and the values of the rows recorded in the grid's end
// buckets, among others (see table_of). A zero end takes the sign of the column's first zero:
// of equal values, a pass in row order keeps the first.
template <typename Recorded, typename ValueOf>
Range range_beyond(const Float64s& x, std::size_t n, const ColumnSummary& sample, const Recorded& recorded,
                   const ValueOf& value_of) {
  Range r(sample.min);
  r.hi = sample.max;
  for (const auto& row : recorded) r.add(value_of(row));
  if (r.lo == 0 || r.hi == 0) {
    std::size_t i = 0;
    while (i < n && x[i] != 0) ++i;  // the zero end is one of the column's values
    if (i < n && r.lo == 0) r.lo = x[i];
    if (i < n && r.hi == 0) r.hi = x[i];
  }
  return r;
}

// Whether a table foresaw the bins: every bucket it does not record lies in the bin it names.
bool foresaw(const std::uint16_t* table, const std::uint32_t* bins, std::size_t buckets) {
  for (std::size_t k = 0; k < buckets; ++k)
    if (table[k] != kRecord && table[k] != bins[k]) return false;
  return true;
}

// The buckets an edge the sample foresees may lie in once the column is read, as a table of
// bins (all in one bin when it foresees none). The column's range holds the sample's, and its
// edges move with its ends: the i-th of nb edges lies at most (1 - i / nb) of the sample's miss
// at the low end below its foreseen place, and at most i / nb of the miss at the high end above
// it (see watch_margin for the miss), give or take a bucket for rounding.
std::vector<std::uint16_t> foreseen_table(const Grid& grid, const std::vector<double>& inner) {
  std::vector<std::uint8_t> watch(grid.buckets(), 0);
  const double miss = static_cast<double>(watch_margin(grid) - 1);
  const double nb = static_cast<double>(inner.size() + 1);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const double up = static_cast<double>(i + 1) / nb;
    watch_around(grid, inner[i], 1 + static_cast<std::int64_t>(std::ceil(miss * (1 - up))),
                 1 + static_cast<std::int64_t>(std::ceil(miss * up)), watch.data());
  }
  return table_of(grid, inner, &watch);
}

}  // namespace

// ---- One feature ----

namespace {

// A recorded row: its position, value and score.
struct Row1d {
  std::uint32_t row;
  double value, score;
};

// The pass over the rows, one leaf of numpy's pairwise sum at a time: the sums of the bins the
// table names, the rows of the buckets it records, the column's distinct values. A leaf runs
// in phases (values, scores and buckets; then the sums), so that no row waits
// on the one before, and on local copies, which the stores into the cells cannot alias.
template <typename Score>
struct Pass1d {
  Float64s x;
  Score score;
  Grid grid;
  const std::uint16_t* table;
  Cells* cells;
  RowLog<Row1d>* recorded;
  Distinct* distinct;
  std::size_t cap;
  std::size_t rows;

  void operator()(std::size_t begin, std::size_t count, double* scores) {
    recorded->make_room(count);
    if (begin + kPrefetchRows + count <= rows) score.prefetch(begin + kPrefetchRows, count);
    constexpr bool signed_scores = kSigned<Score>;
    double values[kLeaf];
    std::uint32_t keys[kLeaf];
    score.fill(begin, count, scores);
    read_values(x.data + static_cast<std::ptrdiff_t>(begin) * x.stride, x.stride, count, grid, values, keys);
    const std::uint16_t* const bin_of_key = table;
    auto add = [&](Cells::Slot* slot, std::size_t j) {
      const std::uint16_t b = bin_of_key[keys[j]];
      if (b == kRecord) {
        recorded->add({static_cast<std::uint32_t>(begin + j), values[j], scores[j]});
        return;
      }
      Cells::Slot& cell = slot[b];
      cell.sum += scores[j];
      if constexpr (signed_scores) cell.magnitude += std::fabs(scores[j]);
      ++cell.count;
    };
    // Rows alternate between the two copies of the cells.
    Cells::Slot* const copy0 = cells->slots.data();
    Cells::Slot* const copy1 = copy0 + cells->n;
    std::size_t j = 0;
    for (; j + 1 < count; j += 2) add(copy0, j), add(copy1, j + 1);
    if (j < count) add(copy0, j);
    for (std::size_t j = 0; j < count && !distinct->capped; ++j) distinct->add(values[j], cap);
  }
};

}  // namespace

struct Slicer1d::State {
  Values v;
  Scores scores;
  bool exact = true, mean_from_pass = false;
  double mean = 0;
  IntervalBins bins;
  std::vector<double> inner;                 // the edges between the bins
  Grid grid;
  std::vector<std::uint32_t> bin_of_bucket;  // or kMixed
  std::vector<Sum> sums;                     // per bin
};

Slicer1d::Slicer1d(const Values& v, const Scores& scores, std::size_t n_bins) : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.v = v, st.scores = scores;
  const std::size_t n = v.size;
  if (n == 0 || n != scores.size() || v.kind != Values::Float64 || n > std::numeric_limits<std::uint32_t>::max()) {
    st.exact = false;
    return;
  }
  const Float64s x{v.data, v.stride};
  // The bins a sample foresees, with the rows near their edges recorded; should the column
  // have other bins, the pass runs again with them. A column with long tails is read whole
  // first instead, which costs less than a pass, and so is one whose sample spans no range.
  const Sample sampled = sample_of(x, n, n_bins);
  const std::uint32_t buckets = bucket_count(std::max<std::size_t>(1, n_bins));
  const bool whole = sampled.long_tailed || !grid_over(sampled.summary, buckets).spans();
  const ColumnSummary sample = whole ? read_whole(x, n, n_bins) : sampled.summary;
  if (!sample.finite) {
    st.exact = false;
    return;
  }
  st.grid = grid_over(sample, buckets);
  const std::vector<double> foreseen = foreseen_inner_edges(sample, n_bins);
  std::vector<std::uint16_t> table = foreseen_table(st.grid, foreseen);
  std::size_t nb_table = foreseen.size() + 1;
  visit_scores(scores, [&](const auto& score) {
    using Score = std::decay_t<decltype(score)>;
    constexpr bool signed_scores = kSigned<Score>;
    for (int attempt = 0;; ++attempt) {
      Cells cells(nb_table);
      RowLog<Row1d> recorded(n / 32);
      Distinct distinct;
      Pass1d<Score> pass{x, score, st.grid, table.data(), &cells, &recorded, &distinct, n_bins, n};
      const double total = pairwise_leaves(0, n, pass);
      if (attempt == 0) {
        st.mean = total / static_cast<double>(n);
        st.mean_from_pass = true;
        const ColumnSummary column =
            summary_of(range_beyond(x, n, sample, recorded, [](const Row1d& r) { return r.value; }), std::move(distinct));
        if (!column.finite) {
          st.exact = false;
          return;
        }
        st.bins = IntervalBins(bin_edges(column, n_bins), column);
        if (st.bins.nb == 0) return;
        if (!st.bins.exact || st.bins.nb >= kMostTableBins) {
          st.exact = false;
          return;
        }
        st.inner = st.bins.inner();
        st.bin_of_bucket.resize(st.grid.buckets());
        map_buckets(st.grid, st.inner, 0, st.bin_of_bucket.data());
      }
      if (nb_table != st.bins.nb || !foresaw(table.data(), st.bin_of_bucket.data(), table.size())) {
        table = table_of(st.grid, st.inner, nullptr);
        nb_table = st.bins.nb;
        continue;  // the second pass knows the bins: it cannot miss
      }
      st.sums = cells.totals(signed_scores);
      for (const Row1d& r : recorded) {
        const std::uint32_t b = st.bin_of_bucket[st.grid(r.value)];
        add_row(st.sums[b == kMixed ? bin_of(st.inner, r.value) : b], r.score, signed_scores);
      }
      return;
    }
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
  auto cell_of = [&](std::size_t i) {
    const double value = x[i];
    const std::uint32_t b = st.bin_of_bucket[st.grid(value)];
    return b == kMixed ? bin_of(st.inner, value) : b;
  };
  visit_scores(st.scores, [&](const auto& score) { settle_open_cells(st.v.size, cell_of, score, verdicts, weak, settings); });
  for (const Run& run : weak_runs(st.bins, weak.data(), counts, settings.min_support))
    out.regions.push_back({run.lb_clipped, run.ub_clipped});
  return out;
}

// ---- Two features ----

namespace {

// A recorded row: its position, its bin of the first feature (kPending until found from its
// value), its values and score.
struct Row2d {
  std::uint32_t row, bin;
  double v0, v1, score;
};

constexpr std::uint32_t kPending = kMixed;

// The pass over the rows, one leaf of numpy's pairwise sum at a time: the sums of the cells
// (a bin of the first feature times a bin of the second within it) the tables name, the rows
// of the buckets they record, and the second feature's distinct values within each bin. Phases
// and locals as for one feature.
template <typename Score>
struct Pass2d {
  Float64s x0, x1;
  Score score;
  Grid grid0, grid1;
  const std::uint16_t* table0;  // per bucket of the first feature: its bin, or kRecord
  const std::uint16_t* table1;  // per bucket of the second, `stride1` apart per bin: its bin within the bin, or kRecord
  std::size_t stride1;
  const std::uint32_t* first_cell;  // per bin: its first cell
  Cells* cells;                     // and a last one, where recorded rows go
  std::vector<Distinct>* distinct;  // per bin
  std::size_t open;                 // bins still collecting distinct values
  std::size_t cap;
  RowLog<Row2d>* recorded;
  std::size_t rows;

  void operator()(std::size_t begin, std::size_t count, double* scores) {
    recorded->make_room(count);
    if (begin + kPrefetchRows + count <= rows) score.prefetch(begin + kPrefetchRows, count);
    constexpr bool signed_scores = kSigned<Score>;
    double first[kLeaf], second[kLeaf];
    std::uint32_t keys0[kLeaf], keys1[kLeaf];
    std::uint16_t bins[kLeaf];
    {
      score.fill(begin, count, scores);
      read_two_columns(x0.data + static_cast<std::ptrdiff_t>(begin) * x0.stride, x0.stride,
                       x1.data + static_cast<std::ptrdiff_t>(begin) * x1.stride, x1.stride, count, grid0, grid1, first,
                       second, keys0, keys1);
    }
    {
      const std::uint16_t* const bin_of_key = table0;
      const std::uint16_t* const inner_of_key = table1;
      const std::size_t per_bin = stride1;
      const bool collecting = open > 0;
      // Each row's cell first, then the sums: the stores into the cells then wait on one load
      // only, not on the lookups.
      std::uint32_t cell_of[kLeaf];
      const auto set_aside = static_cast<std::uint32_t>(cells->n - 1);
      // One table for the second feature in every bin (`per_bin` 0) is looked up alongside the
      // first's, not after it.
      auto cells_of = [&](auto shared) {
        for (std::size_t j = 0; j < count; ++j) {
          const std::uint16_t b = bin_of_key[keys0[j]];
          const std::uint16_t c0 = shared ? inner_of_key[keys1[j]] : 0;
          if (collecting) bins[j] = b;
          cell_of[j] = set_aside;
          if (b == kRecord) {
            recorded->add({static_cast<std::uint32_t>(begin + j), kPending, first[j], second[j], scores[j]});
            continue;
          }
          const std::uint16_t c = shared ? c0 : inner_of_key[b * per_bin + keys1[j]];
          if (c == kRecord) {
            recorded->add({static_cast<std::uint32_t>(begin + j), b, first[j], second[j], scores[j]});
            continue;
          }
          cell_of[j] = first_cell[b] + c;
        }
      };
      if (per_bin == 0) cells_of(std::true_type{});
      else cells_of(std::false_type{});
      // Rows alternate between the two copies of the cells.
      Cells::Slot* const copy0 = cells->slots.data();
      Cells::Slot* const copy1 = copy0 + cells->n;
      auto add = [&](Cells::Slot* copy, std::size_t j) {
        Cells::Slot& cell = copy[cell_of[j]];
        cell.sum += scores[j];
        if constexpr (signed_scores) cell.magnitude += std::fabs(scores[j]);
        ++cell.count;
      };
      std::size_t j = 0;
      for (; j + 1 < count; j += 2) add(copy0, j), add(copy1, j + 1);
      if (j < count) add(copy0, j);
    }
    if (open == 0) return;
    for (std::size_t j = 0; j < count; ++j) {
      if (bins[j] == kRecord) continue;
      Distinct& d = (*distinct)[bins[j]];
      if (d.capped) continue;
      d.add(second[j], cap);
      open -= d.capped;
    }
  }
};

// A table of the second feature's bins within a bin of the first: the rows near the bins' edges
// (`inner`, with a margin when they are foreseen) are recorded, and so are those at both ends of
// the bin's range [lo, hi] when `ends` is set (a column with few values gives each bin's range
// from its distinct values instead), so that its smallest and largest values are among the
// recorded rows.
// Foreseen ends are those of the whole column: a bin of `rows_per_bin` rows reaches within about
// buckets / rows_per_bin buckets of them, and its edges lie as close to the column's; the ends
// and the margins around the edges widen by eight times that. `low_top` and `high_bottom` bound
// the ends.
struct SecondTable {
  std::vector<std::uint16_t> table;
  std::int64_t low_top = 0, high_bottom = 0;

  SecondTable(const Grid& grid, const std::vector<double>& inner, double lo, double hi, bool foreseen,
              std::size_t rows_per_bin, bool ends) {
    std::vector<std::uint8_t> watch(grid.buckets(), 0);
    const std::int64_t last = grid.buckets() - 1;
    const auto spread = static_cast<std::int64_t>(8 * grid.buckets() / std::max<std::size_t>(1, rows_per_bin));
    const std::int64_t end_width = foreseen ? watch_margin(grid) + spread : 0;
    if (foreseen) watch_near(grid, inner, watch.data(), spread);
    low_top = -1, high_bottom = last + 1;
    if (ends) {
      low_top = std::min<std::int64_t>(last, static_cast<std::int64_t>(grid(lo)) + end_width);
      high_bottom = std::max<std::int64_t>(0, static_cast<std::int64_t>(grid(hi)) - end_width);
      for (std::int64_t k = 0; k <= last; ++k)
        if (k <= low_top || k >= high_bottom) watch[k] = 1;
    }
    table = table_of(grid, inner, &watch);
  }
};

// The second feature's range within each bin, in row order (the first of equal values kept),
// from one more pass over both columns: `bin_of_bucket` gives a row's bin from its bucket of the
// first feature's grid, or kMixed for a bucket an edge falls in, where `inner0` decides. A bin
// without rows keeps the range (inf, -inf).
void bin_ranges(const Float64s& x0, const Float64s& x1, std::size_t n, const Grid& grid0,
                const std::vector<std::uint32_t>& bin_of_bucket, const std::vector<double>& inner0,
                std::vector<Range>& ranges) {
  std::vector<double> lo(ranges.size(), INFINITY), hi(ranges.size(), -INFINITY);
  double* const low = lo.data();
  double* const high = hi.data();
  const std::uint32_t* const bin_of_key = bin_of_bucket.data();
  const char* p0 = x0.data;
  const char* p1 = x1.data;
  for (std::size_t i = 0; i < n; ++i, p0 += x0.stride, p1 += x1.stride) {
    const double v0 = *reinterpret_cast<const double*>(p0), v1 = *reinterpret_cast<const double*>(p1);
    std::uint32_t b = bin_of_key[grid0(v0)];
    if (b == kMixed) b = bin_of(inner0, v0);
    const double l = low[b], h = high[b];
    low[b] = v1 < l ? v1 : l;
    high[b] = v1 > h ? v1 : h;
  }
  for (std::size_t b = 0; b < ranges.size(); ++b) ranges[b].lo = lo[b], ranges[b].hi = hi[b];
}

// Buckets of the second feature's grid: at most this many per bin of the first, fewer with
// many bins, and never fewer than kFewestPerBin.
constexpr std::size_t kBucketBudget = std::size_t{1} << 15, kKnownBucketBudget = std::size_t{1} << 13;
constexpr std::uint32_t kFewestPerBin = 16, kMostPerBin = 4096;
// Cells (a bin of the first feature times one of the second) kept for at most.
constexpr std::size_t kMostCells = std::size_t{1} << 18;

}  // namespace

struct Slicer2d::State {
  Values first, second;
  Scores scores;
  bool exact = true, mean_from_pass = false;
  double mean = 0;
  ColumnSummary column;                     // of the first feature
  std::vector<double> edges;                // of the first feature
  std::vector<double> inner0;               // and the edges between its bins
  std::size_t nb = 0;                       // bins of the first feature
  std::vector<ColumnSummary> within;        // the second feature over each bin's rows
  std::vector<IntervalBins> inner;          // the second feature's bins inside each bin
  std::vector<std::vector<double>> inner_edges;  // and the edges between them
  std::vector<std::size_t> rows;            // per bin
  std::vector<std::uint32_t> first_cell;    // per bin, and one past the last cell
  Grid grid1;                               // of the second feature
  std::vector<std::uint32_t> inner_of_bucket;  // per bin, grid1.buckets() apart: as map_buckets
  std::vector<Sum> sums;                    // per cell
};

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
  Distinct distinct0;
  for (std::size_t i = 0; i < n && !distinct0.capped; ++i) distinct0.add(x0[i], n_bins);

  // The bins the samples foresee: of the first feature, and of the second within every bin as
  // over its whole column; the rows near their edges and at the ends of the second feature's
  // range are recorded. Should the data have other bins, the pass runs again with the bins of
  // the first feature known, and then with those of the second within each bin known too.
  // A column with long tails reaches beyond its sample, so the first feature's whole column is
  // read first, to know its bins; for a second feature with long tails, each bin's range of it
  // is read too (below), so that one pass knows every table. A first feature whose sample spans
  // no range is read whole first too.
  const Sample sampled0 = sample_of(x0, n, n_bins), sampled1 = sample_of(x1, n, n_bins);
  // A finer grid than one feature's: the rows recorded near its edges cost more here.
  const std::uint32_t buckets0 = bucket_count(std::max<std::size_t>(1, n_bins), 2 * kFewestBuckets);
  const bool read_first =
      sampled0.long_tailed || sampled1.long_tailed || !grid_over(sampled0.summary, buckets0).spans();
  const ColumnSummary sample0 = read_first ? read_whole(x0, n, n_bins) : sampled0.summary;
  const ColumnSummary& sample1 = sampled1.summary;
  if (!sample0.finite) {
    st.exact = false;
    return;
  }
  const Grid grid0 = grid_over(sample0, buckets0);
  // Tables known from the start are one per bin and need no margins: fewer buckets keep them all
  // close at hand.
  const std::size_t budget = sampled1.long_tailed ? kKnownBucketBudget : kBucketBudget;
  const auto per_bin = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(budget / std::max<std::size_t>(1, n_bins), kFewestPerBin, kMostPerBin));
  st.grid1 = grid_over(sample1, per_bin);
  const Grid& grid1 = st.grid1;
  const std::size_t buckets1 = grid1.buckets();
  const std::vector<double> foreseen0 = foreseen_inner_edges(sample0, n_bins);
  const std::vector<double> foreseen1 = foreseen_inner_edges(sample1, n_bins);
  std::vector<std::uint16_t> table0 = foreseen_table(grid0, foreseen0);
  std::size_t nb_table = foreseen0.size() + 1;
  // The second feature's table: one for every bin, as its whole column foresees it, or one per bin.
  const SecondTable foreseen_second(grid1, foreseen1, sample1.min, sample1.max, true, n / (foreseen0.size() + 1),
                                    sample1.capped);
  std::vector<std::uint16_t> table1 = foreseen_second.table;
  std::vector<std::int64_t> low_top, high_bottom;
  std::size_t stride1 = 0;
  std::vector<std::uint32_t> first_cell;
  auto foresee_second = [&](std::size_t nb) {
    table1 = foreseen_second.table;
    stride1 = 0;
    low_top.assign(nb, foreseen_second.low_top);
    high_bottom.assign(nb, foreseen_second.high_bottom);
    first_cell.resize(nb + 1);
    for (std::size_t b = 0; b <= nb; ++b) first_cell[b] = static_cast<std::uint32_t>(b * (foreseen1.size() + 1));
  };
  foresee_second(nb_table);

  // Each bin's second-feature bins, from the range and the distinct values of the second feature
  // over its rows (`st.rows`); false when some bin's bins cannot be sliced natively.
  auto settle_second = [&](const std::vector<Range>& range, const std::vector<Distinct>& distinct) {
    const std::size_t nb = st.nb;
    st.within.assign(nb, ColumnSummary{});
    st.inner.assign(nb, IntervalBins{});
    st.inner_edges.assign(nb, {});
    st.first_cell.assign(nb + 1, 0);
    st.inner_of_bucket.assign(nb * buckets1, kNone);
    for (std::size_t b = 0; b < nb; ++b) {
      st.first_cell[b + 1] = st.first_cell[b];
      if (st.rows[b] == 0) continue;
      ColumnSummary& s = st.within[b];
      s.min = range[b].lo, s.max = range[b].hi;
      s.capped = distinct[b].capped;
      if (!s.capped) s.distinct = distinct[b].values;
      st.inner[b] = IntervalBins(bin_edges(s, n_bins), s);
      if (!st.inner[b].exact) return false;
      if (st.inner[b].nb == 0) continue;
      st.first_cell[b + 1] += static_cast<std::uint32_t>(st.inner[b].nb);
      st.inner_edges[b] = st.inner[b].inner();
      map_buckets(grid1, st.inner_edges[b], 0, st.inner_of_bucket.data() + b * buckets1);
    }
    return true;
  };
  // Whether the second feature's tables in use foresaw every bin's bins.
  auto second_foreseen = [&] {
    for (std::size_t b = 0; b < st.nb; ++b) {
      if (st.inner[b].nb == 0) continue;
      if (first_cell[b + 1] - first_cell[b] != st.inner[b].nb ||
          !foresaw(table1.data() + b * stride1, st.inner_of_bucket.data() + b * buckets1, buckets1))
        return false;
    }
    return true;
  };
  // The second feature's tables of the bins settled: one per bin, recording the rows at the ends
  // of its range.
  auto know_second = [&] {
    const std::size_t nb = st.nb;
    stride1 = buckets1;
    table1.assign(nb * stride1, kRecord);
    low_top.assign(nb, 0);
    high_bottom.assign(nb, 0);
    for (std::size_t b = 0; b < nb; ++b) {
      if (st.inner[b].nb == 0) continue;  // no cells: its rows stay recorded
      const SecondTable known(grid1, st.inner_edges[b], st.within[b].min, st.within[b].max, false, 1,
                              st.within[b].capped);
      std::copy(known.table.begin(), known.table.end(), table1.begin() + static_cast<std::ptrdiff_t>(b * stride1));
      low_top[b] = known.low_top, high_bottom[b] = known.high_bottom;
    }
    first_cell = st.first_cell;
  };

  if (sampled1.long_tailed) {
    // The first feature's bins from its whole column, and each one's second-feature bins from
    // one more read of both columns. The pass checks them all as it checks foreseen ones.
    const std::vector<double> edges = bin_edges(sample0, n_bins);
    if (edges.size() >= 2 && edges.size() - 1 < kMostTableBins && finite_edges(edges)) {
      st.nb = edges.size() - 1;
      st.inner0.assign(edges.begin() + 1, edges.end() - 1);
      std::vector<std::uint32_t> bin_of_bucket(grid0.buckets());
      map_buckets(grid0, st.inner0, 0, bin_of_bucket.data());
      std::vector<Range> range(st.nb, Range(0.0));
      bin_ranges(x0, x1, n, grid0, bin_of_bucket, st.inner0, range);
      // Only whether a bin has rows matters until the pass counts them, and every bin is taken to
      // hold more distinct values than bins: the pass collects them and runs again otherwise.
      st.rows.assign(st.nb, 0);
      for (std::size_t b = 0; b < st.nb; ++b) st.rows[b] = range[b].lo <= range[b].hi;
      std::vector<Distinct> many(st.nb);
      for (Distinct& d : many) d.capped = true;
      if (settle_second(range, many)) {
        table0 = table_of(grid0, st.inner0, nullptr);
        nb_table = st.nb;
        know_second();
      }
    }
  }

  visit_scores(scores, [&](const auto& score) {
    using Score = std::decay_t<decltype(score)>;
    constexpr bool signed_scores = kSigned<Score>;
    std::vector<std::uint32_t> bin_of_bucket(grid0.buckets());
    for (int attempt = 0;; ++attempt) {
      if (attempt == 3) {  // cannot happen: the third pass knows every bin and range
        st.exact = false;
        return;
      }
      if (first_cell[nb_table] > kMostCells) {
        st.exact = false;  // more cells than are kept for
        return;
      }
      Cells cells(first_cell[nb_table] + 1);  // the last sums the recorded rows, and is not read
      RowLog<Row2d> recorded(n / 16);
      std::vector<Distinct> distinct(nb_table);
      Pass2d<Score> pass{x0,        x1,       score,     grid0,    grid1,     table0.data(), table1.data(),
                         stride1,   first_cell.data(), &cells, &distinct, nb_table, n_bins,
                         &recorded, n};
      const double total = pairwise_leaves(0, n, pass);
      if (attempt == 0) {
        st.mean = total / static_cast<double>(n);
        st.mean_from_pass = true;
        // The rows of either feature beyond its sample's range, or not finite, are recorded.
        st.column = summary_of(range_beyond(x0, n, sample0, recorded, [](const Row2d& r) { return r.v0; }),
                               std::move(distinct0));
        double bad1 = 0;
        for (const Row2d& r : recorded) bad1 += r.v1 - r.v1;
        if (!st.column.finite || bad1 != 0) {
          st.exact = false;
          return;
        }
        st.edges = bin_edges(st.column, n_bins);
        if (st.edges.size() < 2) return;
        st.nb = st.edges.size() - 1;
        if (st.nb >= kMostTableBins || !finite_edges(st.edges)) {
          st.exact = false;  // more bins than the tables can name
          return;
        }
        st.inner0.assign(st.edges.begin() + 1, st.edges.end() - 1);
        map_buckets(grid0, st.inner0, 0, bin_of_bucket.data());
      }
      const std::size_t nb = st.nb;
      if (nb_table != nb || !foresaw(table0.data(), bin_of_bucket.data(), table0.size())) {
        table0 = table_of(grid0, st.inner0, nullptr);
        nb_table = nb;
        foresee_second(nb);
        continue;
      }

      // The first feature's bins are right: place the rows recorded for its edges. Each bin's
      // second-feature range comes from its recorded rows, in row order, when they reach both
      // recorded ends of the range; else from one more pass.
      std::vector<Range> range(nb, Range(0.0));
      std::vector<char> seen(nb, 0);
      st.rows.assign(nb, 0);
      for (Row2d& r : recorded) {
        if (r.bin == kPending) {
          const std::uint32_t b = bin_of_bucket[grid0(r.v0)];
          r.bin = b == kMixed ? bin_of(st.inner0, r.v0) : b;
          if (!distinct[r.bin].capped) distinct[r.bin].add(r.v1, n_bins);
        }
        ++st.rows[r.bin];
        if (!seen[r.bin]) range[r.bin] = Range(r.v1), seen[r.bin] = 1;
        else range[r.bin].add(r.v1);
      }
      const std::vector<Sum> totals = cells.totals(signed_scores);
      bool ends_recorded = true;
      for (std::size_t b = 0; b < nb; ++b) {
        for (std::uint32_t c = first_cell[b]; c < first_cell[b + 1]; ++c) st.rows[b] += totals[c].n;
        if (st.rows[b] == 0) continue;
        const std::vector<double>& values = distinct[b].values;
        if (!distinct[b].capped && values.front() != 0 && values.back() != 0) {
          range[b].lo = values.front(), range[b].hi = values.back();  // zeros: which sign came first?
          continue;
        }
        ends_recorded = ends_recorded && seen[b] && grid1(range[b].lo) <= low_top[b] && grid1(range[b].hi) >= high_bottom[b];
      }
      if (!ends_recorded) bin_ranges(x0, x1, n, grid0, bin_of_bucket, st.inner0, range);

      if (!settle_second(range, distinct)) {
        st.exact = false;
        return;
      }
      if (!second_foreseen()) {
        know_second();
        continue;
      }

      // The cells, from the sums in the foreseen layout and the recorded rows.
      st.sums.assign(st.first_cell[nb], Sum{});
      for (std::size_t b = 0; b < nb; ++b)
        for (std::uint32_t c = 0; c < st.first_cell[b + 1] - st.first_cell[b]; ++c)
          st.sums[st.first_cell[b] + c] = totals[first_cell[b] + c];
      for (const Row2d& r : recorded) {
        const std::size_t b = r.bin;
        if (st.inner[b].nb == 0) continue;
        const std::uint32_t c = st.inner_of_bucket[b * buckets1 + grid1(r.v1)];
        add_row(st.sums[st.first_cell[b] + (c == kMixed ? bin_of(st.inner_edges[b], r.v1) : c)], r.score, signed_scores);
      }
      return;
    }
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
  const Float64s x0{st.first.data, st.first.stride}, x1{st.second.data, st.second.stride};
  auto cell_of = [&](std::size_t i) {
    const std::size_t b = bin_of(st.inner0, x0[i]);
    if (st.inner[b].nb == 0) return kNone;
    const double v1 = x1[i];
    const std::uint32_t c = st.inner_of_bucket[b * st.grid1.buckets() + st.grid1(v1)];
    return st.first_cell[b] + (c == kMixed ? bin_of(st.inner_edges[b], v1) : c);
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
