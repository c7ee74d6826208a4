#include "ombrix/core/slicing.hpp"

#include <cmath>
#include <cstdlib>
#include <algorithm>

namespace ombrix::core {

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

namespace {
inline double at(const char* data, std::size_t i, std::ptrdiff_t stride) {
  return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
}
}  // namespace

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
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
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

}  // namespace ombrix::core

namespace ombrix::core {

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

ColumnSummary summarize(const Values& v, std::size_t cap) {
  ColumnSummary s;
  if (v.size == 0) return s;
  s.min = s.max = v[0];
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    if (!std::isfinite(x)) s.finite = false;
    if (x < s.min) s.min = x;
    if (x > s.max) s.max = x;
    if (s.capped) continue;
    auto at = std::lower_bound(s.distinct.begin(), s.distinct.end(), x);
    if (at != s.distinct.end() && *at == x) continue;
    s.distinct.insert(at, x);
    if (s.distinct.size() > cap) s.capped = true;
  }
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

std::size_t count_rows(const Values& v, double lb, double ub, bool right) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    n += x >= lb && (right ? x <= ub : x < ub);
  }
  return n;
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

// Rows grouped by bin, each group in row order.
struct Groups {
  std::vector<std::size_t> start;  // nb + 1 offsets into the grouped arrays
  std::size_t count(std::size_t b) const { return start[b + 1] - start[b]; }
};

// Counts the rows of each bin (-1: none) and turns the counts into group offsets.
Groups group_offsets(const std::int32_t* bins, std::size_t n, std::size_t nb) {
  Groups g;
  g.start.assign(nb + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (bins[i] >= 0) ++g.start[static_cast<std::size_t>(bins[i]) + 1];
  for (std::size_t b = 0; b < nb; ++b) g.start[b + 1] += g.start[b];
  return g;
}

// Copies `values` into `out` grouped by bin (stable), as doubles.
void scatter(const Values& values, const std::int32_t* bins, const Groups& g, double* out) {
  std::vector<std::size_t> next(g.start.begin(), g.start.end() - 1);
  for (std::size_t i = 0; i < values.size; ++i)
    if (bins[i] >= 0) out[next[static_cast<std::size_t>(bins[i])]++] = values[i];
}

}  // namespace

Slice1d slice_1d(const Values& v, const Values& scores, const SliceSettings& settings) {
  Slice1d out;
  const ColumnSummary column = summarize(v, settings.n_bins);
  out.min = column.min;
  out.max = column.max;
  if (!column.finite) {
    out.exact = false;
    return out;
  }
  out.edges = bin_edges(column, settings.n_bins);
  const std::vector<double>& e = out.edges;
  if (e.size() < 2) return out;
  const std::size_t nb = e.size() - 1;
  // A bin is closed on the right when its upper edge is the column maximum. One pass places
  // each row in one bin; that holds when the last bin is the only closed one.
  for (std::size_t b = 0; b + 1 < nb; ++b)
    if (e[b + 1] == column.max) {
      out.exact = false;
      return out;
    }
  const bool last_closed = e[nb] == column.max;

  std::vector<std::int32_t> bins(v.size);
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    const auto above = std::upper_bound(e.begin(), e.end(), x) - e.begin();  // edges at or below x
    if (above >= 1 && static_cast<std::size_t>(above) <= nb) bins[i] = static_cast<std::int32_t>(above - 1);
    else if (last_closed && x == column.max) bins[i] = static_cast<std::int32_t>(nb - 1);
    else bins[i] = -1;
  }
  const Groups groups = group_offsets(bins.data(), v.size, nb);
  std::vector<double> grouped(groups.start[nb]);
  scatter(scores, bins.data(), groups, grouped.data());

  std::vector<Interval> flagged;
  for (std::size_t b = 0; b < nb; ++b) {
    const std::size_t n = groups.count(b);
    if (n == 0) continue;
    const double mean = pairwise_sum(reinterpret_cast<const char*>(grouped.data() + groups.start[b]), n,
                                     sizeof(double)) / static_cast<double>(n);
    if (settings.sign * mean <= settings.sign * settings.threshold) flagged.push_back({e[b], e[b + 1]});
  }
  for (const Interval& run : merge_intervals(std::move(flagged))) {
    // A run's bounds are edges, so its rows are those of the bins it spans; the rows at the
    // maximum belong to the last bin, which a run holds exactly when it ends at the maximum.
    std::size_t support = 0;
    for (std::size_t b = 0; b < nb; ++b)
      if (e[b] >= run.lb && e[b + 1] <= run.ub) support += groups.count(b);
    if (settings.min_support <= static_cast<double>(support))
      out.regions.push_back({larger(run.lb, column.min), smaller(run.ub, column.max)});
  }
  return out;
}

Slice2d slice_2d(const Values& first, const Values& second, const Values& scores, const SliceSettings& settings) {
  Slice2d out;
  const ColumnSummary column = summarize(first, settings.n_bins);
  if (!column.finite) {
    out.exact = false;
    return out;
  }
  out.edges = bin_edges(column, settings.n_bins);
  const std::vector<double>& e = out.edges;
  if (e.size() < 2) return out;
  const std::size_t nb = e.size() - 1;
  const std::vector<double> inner(e.begin() + 1, e.end() - 1);
  std::vector<std::int32_t> bins(first.size);
  digitize(first, inner, bins.data());
  const Groups groups = group_offsets(bins.data(), first.size, nb);
  std::vector<double> values(groups.start[nb]), grouped(groups.start[nb]);
  scatter(second, bins.data(), groups, values.data());
  scatter(scores, bins.data(), groups, grouped.data());

  const double nan = std::nan("");
  for (std::size_t b = 0; b < nb; ++b) {
    const double lo1 = larger(e[b], column.min), hi1 = smaller(e[b + 1], column.max);
    const std::size_t n = groups.count(b);
    if (n == 0) {
      out.bins.push_back({lo1, hi1, nan, nan, 0});
      continue;
    }
    const Values v{reinterpret_cast<const char*>(values.data() + groups.start[b]), sizeof(double), n, Values::Float64};
    const Values s{reinterpret_cast<const char*>(grouped.data() + groups.start[b]), sizeof(double), n, Values::Float64};
    const Slice1d slice = slice_1d(v, s, settings);
    if (!slice.exact) {
      out.exact = false;
      return out;
    }
    out.bins.push_back({lo1, hi1, slice.min, slice.max, n});
    for (const Region1d& r : slice.regions)
      out.regions.push_back({lo1, hi1, r.lb, r.ub, percentile_of(v, r.lb, false), percentile_of(v, r.ub, slice.max == r.ub)});
  }
  return out;
}

}  // namespace ombrix::core
