#include "ombrix/core/edges.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace ombrix::core {

std::vector<double> linspace(double start, double stop, std::size_t num) {
  std::vector<double> y(num);
  if (num == 0) return y;
  const std::size_t div = num - 1;
  const double delta = stop - start;
  const double step = div > 0 ? delta / static_cast<double>(div) : 0.0;
  for (std::size_t i = 0; i < num; ++i) {
    // numpy scales first and stretches after when the step is too small to represent.
    if (div == 0) y[i] = 0.0 * delta;
    else if (step == 0) y[i] = (static_cast<double>(i) / static_cast<double>(div)) * delta;
    else y[i] = static_cast<double>(i) * step;
    y[i] += start;
  }
  if (num > 1) y[num - 1] = stop;
  return y;
}

namespace {

// The range as one pass in row order finds it: the first NaN, and of equal values (0.0 and -0.0)
// at either end the first.
template <typename Read>
[[gnu::always_inline]] inline Range range_in_order(const Read& read, std::size_t n) {
  Range r{read(0), read(0)};
  for (std::size_t i = 0; i < n; ++i) {
    const double x = read(i);
    if (std::isnan(x)) return {x, x};
    r.min = x < r.min ? x : r.min;
    r.max = x > r.max ? x : r.max;
  }
  return r;
}

}  // namespace

OMBRIX_ROW_LOOP Range range_of(const Values& v) {
  assert(v.size > 0);
  return with_reader(v, [&v](const auto& read) {
    // Four running minima and maxima, so that each comparison need not wait for the one before.
    // Where the order of the rows could show (a NaN, a zero at either end) they are read in turn.
    double lo[4], hi[4];
    for (std::size_t j = 0; j < 4; ++j) lo[j] = hi[j] = read(0);
    bool nan = false;
    std::size_t i = 0;
    for (; i + 4 <= v.size; i += 4)
      for (std::size_t j = 0; j < 4; ++j) {
        const double x = read(i + j);
        nan |= x != x;
        lo[j] = x < lo[j] ? x : lo[j];
        hi[j] = x > hi[j] ? x : hi[j];
      }
    for (; i < v.size; ++i) {
      const double x = read(i);
      nan |= x != x;
      lo[0] = x < lo[0] ? x : lo[0];
      hi[0] = x > hi[0] ? x : hi[0];
    }
    for (std::size_t j = 1; j < 4; ++j) {
      lo[0] = lo[j] < lo[0] ? lo[j] : lo[0];
      hi[0] = hi[j] > hi[0] ? hi[j] : hi[0];
    }
    if (nan || lo[0] == 0 || hi[0] == 0) return range_in_order(read, v.size);
    return Range{lo[0], hi[0]};
  });
}

ColumnSummary summarize(const Values& v, std::size_t cap) {
  ColumnSummary s;
  s.range = range_of(v);
  s.finite = std::isfinite(s.range.min) && std::isfinite(s.range.max);
  std::vector<double>& seen = s.distinct;
  for (std::size_t i = 0; i < v.size && !s.capped; ++i) {
    const double x = v[i];
    const auto at = std::lower_bound(seen.begin(), seen.end(), x);
    if (at != seen.end() && *at == x) continue;
    seen.insert(at, x);
    s.capped = seen.size() > cap;
  }
  if (s.capped) seen.clear();
  return s;
}

std::vector<double> bin_edges(const ColumnSummary& column, std::size_t n_bins) {
  if (column.capped) return linspace(column.range.min, column.range.max, n_bins + 1);
  const std::vector<double>& u = column.distinct;
  const std::size_t k = u.size();
  if (k < 2) return {};
  std::vector<double> edges{u[0] - (u[1] - u[0]) / 2};
  for (std::size_t j = 0; j + 1 < k; ++j) edges.push_back((u[j] + u[j + 1]) / 2);
  edges.push_back(u[k - 1] + (u[k - 1] - u[k - 2]) / 2);
  return edges;
}

}  // namespace ombrix::core
