#include "ombrix/core/rows.hpp"

#include <algorithm>

namespace ombrix::core {

std::size_t select_rows(const Values& v, double lb, double ub, bool closed, std::int64_t* out) {
  // Every position is written and the count moves on only past a row inside: no branch per row.
  std::size_t count = 0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    out[count] = static_cast<std::int64_t>(i);
    count += (x >= lb) & (closed ? x <= ub : x < ub);
  }
  return count;
}

void keep_rows(const Values& v, double lb, double ub, bool closed, std::vector<std::int64_t>& rows) {
  std::size_t kept = 0;
  for (std::int64_t row : rows) {
    const double x = v[static_cast<std::size_t>(row)];
    rows[kept] = row;
    kept += (x >= lb) & (closed ? x <= ub : x < ub);
  }
  rows.resize(kept);
}

void digitize(const Values& v, const std::vector<double>& inner, std::int32_t* bins) {
  for (std::size_t i = 0; i < v.size; ++i)
    bins[i] = static_cast<std::int32_t>(std::upper_bound(inner.begin(), inner.end(), v[i]) - inner.begin());
}

std::vector<std::vector<std::int64_t>> rows_by_bin(const std::vector<std::int32_t>& bins, std::size_t n_bins) {
  std::vector<std::size_t> counts(n_bins, 0);
  for (std::int32_t b : bins) ++counts[static_cast<std::size_t>(b)];
  std::vector<std::vector<std::int64_t>> rows(n_bins);
  for (std::size_t b = 0; b < n_bins; ++b) rows[b].reserve(counts[b]);
  for (std::size_t i = 0; i < bins.size(); ++i) rows[static_cast<std::size_t>(bins[i])].push_back(static_cast<std::int64_t>(i));
  return rows;
}

std::vector<double> gather(const Values& v, const std::vector<std::int64_t>& rows) {
  std::vector<double> out(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) out[k] = v[static_cast<std::size_t>(rows[k])];
  return out;
}

}  // namespace ombrix::core
