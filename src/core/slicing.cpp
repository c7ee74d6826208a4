#include "ombrix/core/slicing.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>
#include <type_traits>

namespace ombrix::core {

namespace {

// Rows per task below which a pass runs on the calling thread alone.
constexpr std::size_t kRowsPerTask = std::size_t{1} << 16;

// How many tasks a pass over `n` rows is split into: results never depend on it.
std::size_t task_count(std::size_t n) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, std::size_t{8}, n / kRowsPerTask}));
}

// A few worker threads kept for the life of the process, so that a pass does not pay for
// starting threads. A process forked from this one starts its own.
class Workers {
 public:
  static Workers& get() {
    static std::mutex guard;
    static Workers* workers = nullptr;
    static long owner = 0;
    std::lock_guard<std::mutex> lock(guard);
    if (!workers || owner != static_cast<long>(::getpid())) {
      // Kept for the life of the process: the threads end with it.
      workers = new Workers(std::max(1u, std::min(std::thread::hardware_concurrency(), 8u)) - 1);
      owner = static_cast<long>(::getpid());
    }
    return *workers;
  }

  // Runs job(t) for t in [0, tasks) on the workers and the calling thread; returns when all ran.
  void run(std::size_t tasks, const std::function<void(std::size_t)>& job) {
    if (tasks <= 1 || inside_ || threads_.empty()) {
      for (std::size_t t = 0; t < tasks; ++t) job(t);
      return;
    }
    std::lock_guard<std::mutex> one_at_a_time(run_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job, next_ = 0, total_ = tasks, finished_ = 0, ++generation_;
    }
    wake_.notify_all();
    work();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return finished_ == total_; });
    job_ = nullptr;
  }

 private:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        inside_ = true;
        std::uint64_t seen = 0;
        for (;;) {
          {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
          }
          work();
        }
      });
    for (std::thread& thread : threads_) thread.detach();
  }

  // Takes tasks of the current job until none is left.
  void work() {
    for (;;) {
      std::size_t t;
      const std::function<void(std::size_t)>* job;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!job_ || next_ >= total_) return;
        t = next_++;
        job = job_;
      }
      (*job)(t);
      std::lock_guard<std::mutex> lock(mutex_);
      if (++finished_ == total_) done_.notify_all();
    }
  }

  static thread_local bool inside_;
  std::vector<std::thread> threads_;
  std::mutex run_, mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t next_ = 0, total_ = 0, finished_ = 0;
  std::uint64_t generation_ = 0;
};

thread_local bool Workers::inside_ = false;

// Runs f(t) for t in [0, tasks), spread over the workers and the calling thread.
template <typename F>
void run_tasks(std::size_t tasks, const F& f) {
  Workers::get().run(tasks, std::function<void(std::size_t)>(std::cref(f)));
}

// The rows [begin, end) of task t of `tasks` over n rows.
inline std::size_t task_begin(std::size_t t, std::size_t tasks, std::size_t n) { return n / tasks * t; }
inline std::size_t task_end(std::size_t t, std::size_t tasks, std::size_t n) {
  return t + 1 == tasks ? n : n / tasks * (t + 1);
}

Values rows_of(const Values& v, std::size_t begin, std::size_t end) {
  Values part = v;
  part.data = v.data + static_cast<std::ptrdiff_t>(begin) * v.stride;
  part.size = end - begin;
  return part;
}

inline double at(const char* data, std::size_t i, std::ptrdiff_t stride) {
  return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
}

// numpy's split of a pairwise sum: the first part is half the values, less a remainder of 8.
inline std::size_t pairwise_split(std::size_t n) {
  std::size_t n2 = n / 2;
  return n2 - n2 % 8;
}

// The parts of a pairwise sum of n values after `depth` of numpy's splits, in order.
void pairwise_parts(std::size_t begin, std::size_t n, int depth, std::vector<std::pair<std::size_t, std::size_t>>& parts) {
  if (depth == 0 || n < 2 * kRowsPerTask) {
    parts.push_back({begin, n});
    return;
  }
  const std::size_t n2 = pairwise_split(n);
  pairwise_parts(begin, n2, depth - 1, parts);
  pairwise_parts(begin + n2, n - n2, depth - 1, parts);
}

// Adds the part sums back up the split tree, as numpy's recursion adds them.
double combine_parts(std::size_t n, int depth, const std::vector<double>& sums, std::size_t& next) {
  if (depth == 0 || n < 2 * kRowsPerTask) return sums[next++];
  const std::size_t n2 = pairwise_split(n);
  const double left = combine_parts(n2, depth - 1, sums, next);
  return left + combine_parts(n - n2, depth - 1, sums, next);
}

// numpy's pairwise sum, its parts below the top `depth` splits summed in parallel.
template <typename PartSum>
double pairwise_in_parts(std::size_t n, int depth, const PartSum& part_sum) {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  pairwise_parts(0, n, depth, parts);
  std::vector<double> sums(parts.size());
  run_tasks(parts.size(), [&](std::size_t t) { sums[t] = part_sum(parts[t].first, parts[t].second); });
  std::size_t next = 0;
  return combine_parts(n, depth, sums, next);
}

double pairwise_sum_split(const char* a, std::size_t n, std::ptrdiff_t stride, int depth) {
  return pairwise_in_parts(n, depth, [&](std::size_t begin, std::size_t count) {
    return pairwise_sum(a + static_cast<std::ptrdiff_t>(begin) * stride, count, stride);
  });
}

// numpy's pairwise sum of scores [begin, begin + n).
double pairwise_sum_of(const Scores& a, std::size_t begin, std::size_t n) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += a[begin + i];
    return res;
  }
  if (n <= 128) {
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

int split_depth(std::size_t n) {
  int depth = 0;
  for (std::size_t tasks = task_count(n); tasks > 1; tasks /= 2) ++depth;
  return depth;
}

}  // namespace

void squared_errors(const Values& label, const Values& pred, double* out) {
  const std::size_t n = label.size, tasks = task_count(n);
  run_tasks(tasks, [&](std::size_t t) {
    for (std::size_t i = task_begin(t, tasks, n), end = task_end(t, tasks, n); i < end; ++i) {
      const double d = label[i] - pred[i];
      out[i] = d * d;
    }
  });
}

void matches(const Values& label, const Values& pred, std::int64_t* out) {
  const bool ints = label.kind == Values::Int64 && pred.kind == Values::Int64;
  const std::size_t n = label.size, tasks = task_count(n);
  run_tasks(tasks, [&](std::size_t t) {
    for (std::size_t i = task_begin(t, tasks, n), end = task_end(t, tasks, n); i < end; ++i) {
      if (ints) {
        const auto a = *reinterpret_cast<const std::int64_t*>(label.data + static_cast<std::ptrdiff_t>(i) * label.stride);
        const auto b = *reinterpret_cast<const std::int64_t*>(pred.data + static_cast<std::ptrdiff_t>(i) * pred.stride);
        out[i] = a == b;
      } else {
        out[i] = label[i] == pred[i];
      }
    }
  });
}

double pairwise_sum(const char* a, std::size_t n, std::ptrdiff_t stride) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += at(a, i, stride);
    return res;
  }
  if (n <= 128) {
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
    *mean = pairwise_sum_split(v.data, v.size, v.stride, split_depth(v.size)) / static_cast<double>(v.size);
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

ColumnSummary summarize_rows(const Values& v, std::size_t cap) {
  ColumnSummary s;
  if (v.size == 0) return s;
  double lo = v[0], hi = v[0];
  bool finite = true;
  std::size_t i = 0;
  // Distinct values are collected until there are more than `cap`; the range goes on alone.
  for (; i < v.size && !s.capped; ++i) {
    const double x = v[i];
    finite &= std::isfinite(x);
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
    auto at = std::lower_bound(s.distinct.begin(), s.distinct.end(), x);
    if (at != s.distinct.end() && *at == x) continue;
    s.distinct.insert(at, x);
    if (s.distinct.size() > cap) s.capped = true;
  }
  for (; i < v.size; ++i) {
    const double x = v[i];
    finite &= std::isfinite(x);
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  s.min = lo, s.max = hi, s.finite = finite;
  return s;
}

}  // namespace

void join_summary(ColumnSummary& into, const ColumnSummary& part, std::size_t cap) {
  into.finite = into.finite && part.finite;
  into.min = part.min < into.min ? part.min : into.min;
  into.max = part.max > into.max ? part.max : into.max;
  into.capped = into.capped || part.capped;
  if (into.capped) return;
  std::vector<double> joined;
  std::set_union(into.distinct.begin(), into.distinct.end(), part.distinct.begin(), part.distinct.end(),
                 std::back_inserter(joined));
  into.distinct = std::move(joined);
  if (into.distinct.size() > cap) into.capped = true;
}

ColumnSummary summarize(const Values& v, std::size_t cap) {
  const std::size_t n = v.size, tasks = task_count(n);
  std::vector<ColumnSummary> parts(tasks);
  run_tasks(tasks, [&](std::size_t t) {
    parts[t] = summarize_rows(rows_of(v, task_begin(t, tasks, n), task_end(t, tasks, n)), cap);
  });
  ColumnSummary s = parts[0];
  for (std::size_t t = 1; t < tasks; ++t) join_summary(s, parts[t], cap);
  if (s.capped) s.distinct.clear();
  return s;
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

// Counts the edges at or below a value: a guess from the first edge and the mean bin width,
// walked to the exact count. Exact for any ascending edges; one step or none for equal widths.
class EdgeCounter {
 public:
  explicit EdgeCounter(const std::vector<double>& edges) : e_(edges.data()), last_(edges.size() - 1), first_(edges[0]) {
    const double width = edges.back() - edges.front();
    scale_ = width > 0 ? static_cast<double>(last_) / width : 0.0;
  }

  std::size_t at_or_below(double x) const {
    const double guess = (x - first_) * scale_;
    std::size_t i = guess <= 0 ? 0 : guess >= static_cast<double>(last_) ? last_ : static_cast<std::size_t>(guess);
    // e_[i] is now the candidate last edge at or below x: one step either way settles nearly
    // every value without a branch; the rest walk.
    i -= i > 0 && e_[i] > x;
    i += i < last_ && e_[i + 1] <= x;
    if ((i > 0 && e_[i] > x) || (i < last_ && e_[i + 1] <= x)) {
      while (i > 0 && e_[i] > x) --i;
      while (i < last_ && e_[i + 1] <= x) ++i;
    }
    return e_[i] <= x ? i + 1 : 0;
  }

 private:
  const double* e_;
  std::size_t last_;
  double first_, scale_;
};

// Concrete readers of values and scores, so that the row loops are compiled for each kind
// instead of asking the kind on every row.
struct Float64s {
  const char* data;
  std::ptrdiff_t stride;
  double operator[](std::size_t i) const {
    return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
  }
};
struct Int64s {
  const char* data;
  std::ptrdiff_t stride;
  std::int64_t raw(std::size_t i) const {
    return *reinterpret_cast<const std::int64_t*>(data + static_cast<std::ptrdiff_t>(i) * stride);
  }
  double operator[](std::size_t i) const { return static_cast<double>(raw(i)); }
};
template <typename Reader>
inline constexpr bool kSigned = true;

template <typename A, typename B>
struct SquaredErrors {
  A a;
  B b;
  double operator[](std::size_t i) const {
    const double d = a[i] - b[i];
    return d * d;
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
};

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
  if (scores.kind == Scores::Given) return visit_values(scores.a, f);
  visit_values(scores.a, [&](auto a) {
    visit_values(scores.b, [&](auto b) {
      if (scores.kind == Scores::SquaredError) f(SquaredErrors<decltype(a), decltype(b)>{a, b});
      else f(Matches<decltype(a), decltype(b)>{a, b});
    });
  });
}

// A bin's running sum of scores and the sum of their magnitudes, which bounds how far any
// order of adding them can stray from the exact sum.
struct Sum {
  double sum = 0, magnitude = 0;
  std::size_t n = 0;

  // Scores that are never negative are their own magnitudes.
  template <bool signed_scores>
  void add(double x) {
    sum += x;
    if constexpr (signed_scores) magnitude += std::fabs(x);
    ++n;
  }
  void settle_magnitude(bool signed_scores) {
    if (!signed_scores) magnitude = sum;
  }
  void merge(const Sum& other) {
    sum += other.sum;
    magnitude += other.magnitude;
    n += other.n;
  }
};

enum class Verdict { Weak, Fine, Undecided };

constexpr double kUnit = 1.1102230246251565e-16;  // 2^-53

// Whether a bin whose scores add up to `s` is weak, judged on numpy's mean of its rows in row
// order. Whole-number scores add up exactly in any order; other sums are decided when the
// exact mean lies clearly further from the threshold than numpy's rounding can move it.
Verdict judge(const Sum& s, bool whole_numbers, const SliceSettings& settings) {
  const double n = static_cast<double>(s.n);
  if (whole_numbers) {
    const double mean = s.sum / n;
    return settings.sign * mean <= settings.sign * settings.threshold ? Verdict::Weak : Verdict::Fine;
  }
  // Both this sum, added row by row and task by task, and numpy's pairwise sum lie within
  // (n + levels) units of rounding of the sum of magnitudes from the exact sum.
  const double levels = std::ceil(std::log2(n + 1)) + 64;
  const double mean = s.sum / n;
  const double slack = 4 * kUnit * ((n + levels) * s.magnitude / n + std::fabs(mean) + std::fabs(settings.threshold));
  const double gap = mean - settings.threshold;
  if (!std::isfinite(gap) || !std::isfinite(slack) || std::fabs(gap) <= slack) return Verdict::Undecided;
  const bool above = gap > 0;  // numpy's mean is above the threshold too
  return (settings.sign < 0) == above ? Verdict::Weak : Verdict::Fine;
}

// numpy's verdict on a bin from its scores in row order.
bool weak_in_order(const std::vector<double>& scores, const SliceSettings& settings) {
  const double mean = pairwise_sum(reinterpret_cast<const char*>(scores.data()), scores.size(), sizeof(double)) /
                      static_cast<double>(scores.size());
  return settings.sign * mean <= settings.sign * settings.threshold;
}

// A column's bins for the one-feature rule: the half-open bin that holds a value, the last bin
// for the maximum when that bin is closed, or `nb` for none. `exact` is false when more than
// the last bin closes at the maximum, which one bin per row cannot express.
struct IntervalBins {
  std::vector<double> edges;
  std::size_t nb = 0;
  double min = 0, max = 0;
  bool last_closed = false, exact = true;

  IntervalBins() = default;
  IntervalBins(std::vector<double> e, const ColumnSummary& column)
      : edges(std::move(e)), nb(edges.size() < 2 ? 0 : edges.size() - 1), min(column.min), max(column.max) {
    if (nb == 0) return;
    for (std::size_t b = 0; b + 1 < nb; ++b) exact = exact && edges[b + 1] != max;
    last_closed = edges[nb] == max;
  }
  std::size_t operator()(double x, const EdgeCounter& counter) const {
    const std::size_t above = counter.at_or_below(x);
    if (above >= 1 && above <= nb) return above - 1;
    return last_closed && x == max ? nb - 1 : nb;
  }
  // Rows of the bins lying wholly below `bound` (an edge or the column's range end).
  std::size_t below(double bound, const std::vector<std::size_t>& counts) const {
    std::size_t n = 0;
    for (std::size_t b = 0; b < nb; ++b)
      if (edges[b + 1] <= bound) n += counts[b];
    return n;
  }
};

// A weak run of bins: its interval (edges) and its clipped bounds.
struct Run {
  double lb, ub, lb_clipped, ub_clipped;
};

// Joins the weak bins into runs, keeps the runs holding at least `min_support` rows and clips
// them to the column's range.
std::vector<Run> weak_runs(const IntervalBins& bins, const std::vector<char>& weak, const std::vector<std::size_t>& counts,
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

// Judges the cells whose sums leave the verdict open from their scores in row order, gathered
// in one more pass: `cell_of(i)` names a row's cell, or -1.
template <typename CellOf>
void settle_open_cells(std::size_t n, const CellOf& cell_of, const Scores& scores, const std::vector<Verdict>& verdicts,
                       std::vector<char>& weak, const SliceSettings& settings) {
  bool open = false;
  for (Verdict v : verdicts) open = open || v == Verdict::Undecided;
  if (!open) return;
  std::vector<std::vector<double>> rows(verdicts.size());
  visit_scores(scores, [&](const auto& score) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::ptrdiff_t c = cell_of(i);
      if (c >= 0 && verdicts[static_cast<std::size_t>(c)] == Verdict::Undecided)
        rows[static_cast<std::size_t>(c)].push_back(score[i]);
    }
  });
  for (std::size_t c = 0; c < verdicts.size(); ++c)
    if (verdicts[c] == Verdict::Undecided) weak[c] = weak_in_order(rows[c], settings);
}

bool whole_numbers(const Scores& scores) { return scores.kind == Scores::Match; }

// The verdicts and counts of cells from per-task sums merged in task order.
void judge_cells(std::vector<std::vector<Sum>>& sums, const Scores& scores, const SliceSettings& settings,
                 std::vector<Verdict>& verdicts, std::vector<char>& weak, std::vector<std::size_t>& counts) {
  std::vector<Sum>& total = sums[0];
  for (std::size_t t = 1; t < sums.size(); ++t)
    for (std::size_t c = 0; c < total.size(); ++c) total[c].merge(sums[t][c]);
  verdicts.assign(total.size(), Verdict::Fine);
  weak.assign(total.size(), 0);
  counts.assign(total.size(), 0);
  for (std::size_t c = 0; c < total.size(); ++c) {
    counts[c] = total[c].n;
    if (total[c].n == 0) continue;  // a bin without rows is never weak
    verdicts[c] = judge(total[c], whole_numbers(scores), settings);
    weak[c] = verdicts[c] == Verdict::Weak;
  }
}

}  // namespace

double mean_of(const Scores& scores) {
  const std::size_t n = scores.size();
  if (scores.kind == Scores::Given) {
    double mean = 0;
    if (numpy_mean(scores.a, &mean)) return mean;
  }
  const double sum = pairwise_in_parts(n, split_depth(n), [&](std::size_t begin, std::size_t count) {
    return pairwise_sum_of(scores, begin, count);
  });
  return sum / static_cast<double>(n);
}

Slice1d slice_1d(const Values& v, const Scores& scores, const SliceSettings& settings) {
  Slice1d out;
  const ColumnSummary column = summarize(v, settings.n_bins);
  out.min = column.min;
  out.max = column.max;
  if (!column.finite) {
    out.exact = false;
    return out;
  }
  const IntervalBins bins(bin_edges(column, settings.n_bins), column);
  out.edges = bins.edges;
  if (bins.nb == 0) return out;
  if (!bins.exact) {
    out.exact = false;
    return out;
  }
  const EdgeCounter counter(bins.edges);
  const std::size_t n = v.size, tasks = task_count(n), nb = bins.nb;
  std::vector<std::vector<Sum>> sums(tasks);
  visit_values(v, [&](const auto& x) {
    visit_scores(scores, [&](const auto& score) {
      run_tasks(tasks, [&](std::size_t t) {
        // Each task works on its own copy: tasks writing side by side would share cache lines.
        std::vector<Sum> s(nb + 1);
        for (std::size_t i = task_begin(t, tasks, n), end = task_end(t, tasks, n); i < end; ++i)
          s[bins(x[i], counter)].template add<kSigned<std::decay_t<decltype(score)>>>(score[i]);
        for (Sum& cell : s) cell.settle_magnitude(kSigned<std::decay_t<decltype(score)>>);
        sums[t] = std::move(s);
      });
    });
  });
  for (auto& s : sums) s.pop_back();  // the rows in no bin
  std::vector<Verdict> verdicts;
  std::vector<char> weak;
  std::vector<std::size_t> counts;
  judge_cells(sums, scores, settings, verdicts, weak, counts);
  auto cell_of = [&](std::size_t i) {
    const std::size_t b = bins(v[i], counter);
    return b < nb ? static_cast<std::ptrdiff_t>(b) : -1;
  };
  settle_open_cells(n, cell_of, scores, verdicts, weak, settings);
  for (const Run& run : weak_runs(bins, weak, counts, settings.min_support)) out.regions.push_back({run.lb_clipped, run.ub_clipped});
  return out;
}

Slice2d slice_2d(const Values& first, const Values& second, const Scores& scores, const SliceSettings& settings) {
  Slice2d out;
  const ColumnSummary column = summarize(first, settings.n_bins);
  if (!column.finite) {
    out.exact = false;
    return out;
  }
  out.edges = bin_edges(column, settings.n_bins);
  const std::vector<double>& e = out.edges;
  if (e.size() < 2) return out;
  const std::size_t nb = e.size() - 1, n = first.size, tasks = task_count(n);
  const EdgeCounter counter(e);
  // numpy's digitize over the inner edges: every row lands in a bin.
  auto bin_of = [&](std::size_t i) {
    const std::size_t above = counter.at_or_below(first[i]);
    return above == 0 ? 0 : above > nb ? nb - 1 : above - 1;
  };

  // The second feature over each bin's rows: range and distinct values, for its edges.
  std::vector<std::vector<ColumnSummary>> parts(tasks);
  std::vector<std::vector<char>> seen(tasks);
  std::vector<std::vector<std::size_t>> bin_rows(tasks);
  const Float64s x0{first.data, first.stride}, x1{second.data, second.stride};
  if (first.kind != Values::Float64 || second.kind != Values::Float64) {
    out.exact = false;
    return out;
  }
  run_tasks(tasks, [&](std::size_t t) {
    std::vector<ColumnSummary> p(nb);
    std::vector<char> started(nb, 0);
    std::vector<std::size_t> in_bin(nb, 0);
    std::vector<double> lo(nb, INFINITY), hi(nb, -INFINITY);
    std::size_t open = nb;  // bins still collecting distinct values
    bool finite = true;
    for (std::size_t i = task_begin(t, tasks, n), end = task_end(t, tasks, n); i < end; ++i) {
      const std::size_t above = counter.at_or_below(x0[i]);
      const std::size_t b = above == 0 ? 0 : above > nb ? nb - 1 : above - 1;
      const double x = x1[i];
      ++in_bin[b];
      finite = finite && std::isfinite(x);
      lo[b] = x < lo[b] ? x : lo[b];
      hi[b] = x > hi[b] ? x : hi[b];
      if (open == 0) continue;
      ColumnSummary& s = p[b];
      if (s.capped) continue;
      auto at = std::lower_bound(s.distinct.begin(), s.distinct.end(), x);
      if (at != s.distinct.end() && *at == x) continue;
      s.distinct.insert(at, x);
      if (s.distinct.size() > settings.n_bins) s.capped = true, --open;
    }
    for (std::size_t b = 0; b < nb; ++b) {
      started[b] = in_bin[b] > 0;
      p[b].min = lo[b], p[b].max = hi[b], p[b].finite = finite;
    }
    parts[t] = std::move(p);
    seen[t] = std::move(started);
    bin_rows[t] = std::move(in_bin);
  });
  std::vector<IntervalBins> inner(nb);
  std::vector<ColumnSummary> within(nb);
  std::vector<std::size_t> rows(nb, 0);
  for (std::size_t b = 0; b < nb; ++b) {
    bool started = false;
    ColumnSummary& s = within[b];
    for (std::size_t t = 0; t < tasks; ++t) {
      if (!seen[t][b]) continue;
      const ColumnSummary& p = parts[t][b];
      if (started) join_summary(s, p, settings.n_bins);
      else s = p, started = true;
    }
    if (!started) continue;
    if (!s.finite) {
      out.exact = false;
      return out;
    }
    inner[b] = IntervalBins(bin_edges(s, settings.n_bins), s);
    if (!inner[b].exact) {
      out.exact = false;
      return out;
    }
  }

  // Sums of every cell (bin of the first feature, bin of the second within it).
  std::vector<std::size_t> first_cell(nb + 1, 0);
  for (std::size_t b = 0; b < nb; ++b) first_cell[b + 1] = first_cell[b] + inner[b].nb;
  const std::size_t cells = first_cell[nb];
  // Per bin of the first feature, what placing a row among its cells needs, side by side.
  struct Cells {
    EdgeCounter counter;
    std::size_t nb, first;
    double max;
    bool last_closed;
  };
  std::vector<Cells> cell_map;
  for (std::size_t b = 0; b < nb; ++b)
    cell_map.push_back({EdgeCounter(inner[b].nb ? inner[b].edges : e), inner[b].nb, first_cell[b], inner[b].max,
                        inner[b].last_closed});
  // A row's cell (first_cell plus its bin of the second feature), or `cells` for none.
  auto cell_at = [&](std::size_t b, double x) {
    const Cells& m = cell_map[b];
    const std::size_t above = m.counter.at_or_below(x);
    if (above >= 1 && above <= m.nb) return m.first + above - 1;
    return m.nb && m.last_closed && x == m.max ? m.first + m.nb - 1 : cells;
  };
  auto cell_of = [&](std::size_t i) -> std::ptrdiff_t {
    const std::size_t c = cell_at(bin_of(i), second[i]);
    return c < cells ? static_cast<std::ptrdiff_t>(c) : -1;
  };
  std::vector<std::vector<Sum>> sums(tasks);
  visit_values(first, [&](const auto& x0) {
    visit_values(second, [&](const auto& x1) {
      visit_scores(scores, [&](const auto& score) {
        run_tasks(tasks, [&](std::size_t t) {
          std::vector<Sum> s(cells + 1);  // the last for rows in no cell
          for (std::size_t i = task_begin(t, tasks, n), end = task_end(t, tasks, n); i < end; ++i) {
            const std::size_t above = counter.at_or_below(x0[i]);
            const std::size_t b = above == 0 ? 0 : above > nb ? nb - 1 : above - 1;
            s[cell_at(b, x1[i])].template add<kSigned<std::decay_t<decltype(score)>>>(score[i]);
          }
          s.pop_back();
          for (Sum& cell : s) cell.settle_magnitude(kSigned<std::decay_t<decltype(score)>>);
          sums[t] = std::move(s);
        });
      });
    });
  });
  for (std::size_t t = 0; t < tasks; ++t)
    for (std::size_t b = 0; b < nb; ++b) rows[b] += bin_rows[t][b];
  std::vector<Verdict> verdicts;
  std::vector<char> weak;
  std::vector<std::size_t> counts;
  if (cells) {
    judge_cells(sums, scores, settings, verdicts, weak, counts);
    settle_open_cells(n, cell_of, scores, verdicts, weak, settings);
  }

  const double nan = std::nan("");
  for (std::size_t b = 0; b < nb; ++b) {
    const double lo1 = larger(e[b], column.min), hi1 = smaller(e[b + 1], column.max);
    if (rows[b] == 0) {
      out.bins.push_back({lo1, hi1, nan, nan, 0});
      continue;
    }
    const ColumnSummary& s = within[b];
    out.bins.push_back({lo1, hi1, s.min, s.max, rows[b]});
    const IntervalBins& bins = inner[b];
    if (bins.nb == 0) continue;
    const std::vector<char> cell_weak(weak.begin() + first_cell[b], weak.begin() + first_cell[b + 1]);
    const std::vector<std::size_t> cell_rows(counts.begin() + first_cell[b], counts.begin() + first_cell[b + 1]);
    const double share = 100.0 / static_cast<double>(rows[b]);
    for (const Run& run : weak_runs(bins, cell_weak, cell_rows, settings.min_support)) {
      // Percentile ranks among the bin's values: below the lower bound, and up to the upper
      // bound (inclusive when it is the bin's largest value).
      const std::size_t low = run.lb_clipped == s.min ? 0 : bins.below(run.lb_clipped, cell_rows);
      const std::size_t up = run.ub_clipped == s.max ? rows[b] : bins.below(run.ub_clipped, cell_rows);
      out.regions.push_back({lo1, hi1, run.lb_clipped, run.ub_clipped, static_cast<double>(low) * share,
                             static_cast<double>(up) * share});
    }
  }
  return out;
}

}  // namespace ombrix::core
