#include "ombrix/core/rows.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ombrix::core {

namespace {

// upper_bound's answer for ascending `edges`, by halving.
std::size_t upper_index(const double* edges, std::size_t n, double x) {
  std::size_t lo = 0;
  while (n > 1) {
    const std::size_t half = n / 2;
    lo += half * static_cast<std::size_t>(!(x < edges[lo + half]));
    n -= half;
  }
  return n == 0 ? 0 : lo + static_cast<std::size_t>(!(x < edges[lo]));
}

// upper_bound's answer for the n ascending `edges`, found from a first guess that takes them
// evenly spaced, as the equal-width edges are: right at once for those, and checked for any
// finite edges (a NaN guesses 0 and is found past every edge). `fenced` is the edges between -inf
// and +inf, so that the check reads the edge on either side of any guess without asking where the
// guess fell: rows of the outer bins cost no more than the others.
[[gnu::always_inline]] inline std::size_t edges_at_or_below(const double* edges, const double* fenced, std::size_t n,
                                                            double per_step, double x) {
  const double guess = std::max(0.0, std::min((x - edges[0]) * per_step + 1, static_cast<double>(n)));  // NaN: 0
  const auto b = static_cast<std::size_t>(static_cast<std::int64_t>(guess));
  const bool too_high = x < fenced[b], too_low = !(x < fenced[b + 1]);
  if (!(too_high | too_low)) return b;
  if (too_high) return upper_index(edges, b - 1, x);
  return b == n ? n : b + 1 + upper_index(edges + b + 1, n - b - 1, x);
}

}  // namespace

// Whether lb <= x < ub, or lb <= x <= ub when kClosed; inlined into each compiled version of the
// loop below, one loop for either kind of bound.
template <bool kClosed>
[[gnu::always_inline]] inline bool between(double x, double lb, double ub) {
  return (x >= lb) & (kClosed ? x <= ub : x < ub);
}

// 64 rows at a time: which of them are inside, as the bits of one word. Counting the bits gives
// the number of rows, so that the values are read once, and the positions come from the words.
template <bool kClosed>
[[gnu::always_inline]] inline RowsInside inside_between(const double* x, std::size_t n, double lb, double ub) {
  RowsInside rows;
  rows.words.resize((n + 63) / 64);
  for (std::size_t w = 0; w < rows.words.size(); ++w) {
    const std::size_t begin = 64 * w, end = std::min(n, begin + 64);
    std::uint64_t inside = 0;
    for (std::size_t i = begin; i < end; ++i)
      inside |= static_cast<std::uint64_t>(between<kClosed>(x[i], lb, ub)) << (i - begin);
    rows.words[w] = inside;
    rows.count += static_cast<std::size_t>(__builtin_popcountll(inside));
  }
  return rows;
}

OMBRIX_ROW_LOOP RowsInside rows_inside(const double* x, std::size_t n, double lb, double ub, bool closed) {
  return closed ? inside_between<true>(x, n, lb, ub) : inside_between<false>(x, n, lb, ub);
}

void write_positions(const RowsInside& rows, std::int64_t* out, std::size_t limit) {
  std::size_t k = 0;
  for (std::size_t w = 0; w < rows.words.size() && k < limit; ++w)
    for (std::uint64_t inside = rows.words[w]; inside != 0 && k < limit; inside &= inside - 1)
      out[k++] = static_cast<std::int64_t>(64 * w + static_cast<std::size_t>(__builtin_ctzll(inside)));
}

std::vector<std::int64_t> rows_between(const double* x, std::size_t n, double lb, double ub, bool closed) {
  const RowsInside inside = rows_inside(x, n, lb, ub, closed);
  std::vector<std::int64_t> rows(inside.count);
  write_positions(inside, rows.data(), rows.size());
  return rows;
}

void keep_rows(const Values& v, double lb, double ub, bool closed, std::vector<std::int64_t>& rows) {
  std::size_t kept = 0;
  for (std::int64_t row : rows) {
    assert(static_cast<std::size_t>(row) < v.size);
    const double x = v[static_cast<std::size_t>(row)];
    rows[kept] = row;
    kept += (x >= lb) & (closed ? x <= ub : x < ub);
  }
  rows.resize(kept);
}

void digitize(const Values& v, const std::vector<double>& inner, std::int32_t* bins) {
  const std::size_t n = inner.size();
  if (n == 0) return std::fill(bins, bins + v.size, 0);
  const double span = inner[n - 1] - inner[0];
  const double per_step = span > 0 && std::isfinite(span) ? static_cast<double>(n - 1) / span : 0;
  std::vector<double> fenced{-INFINITY};
  fenced.insert(fenced.end(), inner.begin(), inner.end());
  fenced.push_back(INFINITY);
  with_reader(v, [&](const auto& read) {
    for (std::size_t i = 0; i < v.size; ++i)
      bins[i] = static_cast<std::int32_t>(edges_at_or_below(inner.data(), fenced.data(), n, per_step, read(i)));
    return 0;
  });
}

std::vector<std::size_t> bin_starts(const std::vector<std::int32_t>& bins, std::size_t n_bins) {
  std::vector<std::size_t> start(n_bins + 1, 0);
  for (std::int32_t b : bins) {
    assert(static_cast<std::size_t>(b) < n_bins);
    ++start[static_cast<std::size_t>(b) + 1];
  }
  for (std::size_t b = 0; b < n_bins; ++b) start[b + 1] += start[b];
  return start;
}

std::vector<std::int64_t> rows_in_bin(const std::vector<std::int32_t>& bins, std::int32_t bin) {
  std::vector<std::int64_t> rows;
  for (std::size_t i = 0; i < bins.size(); ++i)
    if (bins[i] == bin) rows.push_back(static_cast<std::int64_t>(i));
  return rows;
}

std::vector<std::uint32_t> grouped_positions(const std::vector<std::int32_t>& bins,
                                             const std::vector<std::size_t>& start) {
  if (bins.size() > UINT32_MAX) throw std::length_error("more rows than can be grouped by bin");
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  std::vector<std::uint32_t> position(bins.size());
  for (std::size_t i = 0; i < bins.size(); ++i) position[i] = next[static_cast<std::size_t>(bins[i])]++;
  return position;
}

void scatter_rows(const char* data, std::ptrdiff_t stride, const std::vector<std::uint32_t>& position,
                  std::uint64_t* out) {
  for (std::size_t i = 0; i < position.size(); ++i)
    std::memcpy(out + position[i], data + static_cast<std::ptrdiff_t>(i) * stride, sizeof *out);
}

void group_by_bin(const char* data, std::ptrdiff_t stride, const std::vector<std::int32_t>& bins,
                  const std::vector<std::size_t>& start, std::uint64_t* out) {
  scatter_rows(data, stride, grouped_positions(bins, start), out);
}

std::vector<double> gather(const Values& v, const std::vector<std::int64_t>& rows) {
  std::vector<double> out(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    assert(static_cast<std::size_t>(rows[k]) < v.size);
    out[k] = v[static_cast<std::size_t>(rows[k])];
  }
  return out;
}

}  // namespace ombrix::core
