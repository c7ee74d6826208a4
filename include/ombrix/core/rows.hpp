// Which rows a slice holds: rows inside bounds, and each row's bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// Writes the positions of the rows with lb <= v < ub (v <= ub when `closed`) to `out`, which has
/// room for every row, and returns how many there are.
std::size_t select_rows(const Values& v, double lb, double ub, bool closed, std::int64_t* out);

/// Keeps the positions in `rows` whose value lies in [lb, ub), or [lb, ub] when `closed`.
void keep_rows(const Values& v, double lb, double ub, bool closed, std::vector<std::int64_t>& rows);

/// Each value's bin as numpy's `digitize(v, inner, right=False)` gives it: the number of inner
/// edges at or below the value (a NaN lies past every edge).
void digitize(const Values& v, const std::vector<double>& inner, std::int32_t* bins);

/// The rows of each of `n_bins` bins, in row order, from each row's bin.
std::vector<std::vector<std::int64_t>> rows_by_bin(const std::vector<std::int32_t>& bins, std::size_t n_bins);

/// v[rows[k]] for every k.
std::vector<double> gather(const Values& v, const std::vector<std::int64_t>& rows);

}  // namespace ombrix::core
