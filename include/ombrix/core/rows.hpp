// Which rows a slice holds: rows inside bounds, and each row's bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// Which of n contiguous values lie inside bounds, as bits: bit i % 64 of words[i / 64] is set when
/// lb <= x[i] < ub (x[i] <= ub when `closed`); `count` is the number of bits set.
struct RowsInside {
  std::vector<std::uint64_t> words;
  std::size_t count = 0;
};

/// The n contiguous values x with lb <= x < ub (x <= ub when `closed`), read once.
RowsInside rows_inside(const double* x, std::size_t n, double lb, double ub, bool closed);

/// Writes the positions of the first `limit` rows of `rows` to `out`, ascending.
void write_positions(const RowsInside& rows, std::int64_t* out, std::size_t limit);

/// The positions of every one of the n contiguous values x with lb <= x < ub (x <= ub when `closed`).
std::vector<std::int64_t> rows_between(const double* x, std::size_t n, double lb, double ub, bool closed);

/// Keeps the positions in `rows` whose value lies in [lb, ub), or [lb, ub] when `closed`; every
/// position must be one of `v` (the caller checks).
void keep_rows(const Values& v, double lb, double ub, bool closed, std::vector<std::int64_t>& rows);

/// Each value's bin as numpy's `digitize(v, inner, right=False)` gives it: the number of inner
/// edges at or below the value, for ascending finite edges (a NaN lies past every edge).
void digitize(const Values& v, const std::vector<double>& inner, std::int32_t* bins);

/// Where each of `n_bins` bins starts when rows are grouped by bin: start[b] rows lie in the bins
/// before b, and start[n_bins] is the number of rows.
std::vector<std::size_t> bin_starts(const std::vector<std::int32_t>& bins, std::size_t n_bins);

/// The positions of the rows in bin `bin`, in row order.
std::vector<std::int64_t> rows_in_bin(const std::vector<std::int32_t>& bins, std::int32_t bin);

/// Where each row goes when rows are grouped by bin (bin b's rows from start[b] on, each bin's in
/// row order), for fewer than 2^32 rows. Worked out once, it serves every array grouped alike.
std::vector<std::uint32_t> grouped_positions(const std::vector<std::int32_t>& bins,
                                             const std::vector<std::size_t>& start);

/// Copies the 8-byte items of `data`, one per row `stride` bytes apart, to out[position[row]].
void scatter_rows(const char* data, std::ptrdiff_t stride, const std::vector<std::uint32_t>& position,
                  std::uint64_t* out);

/// Copies the 8-byte items of `data`, one per row `stride` bytes apart, to `out` grouped by bin
/// (bin b's from out[start[b]] on), each bin's in row order.
void group_by_bin(const char* data, std::ptrdiff_t stride, const std::vector<std::int32_t>& bins,
                  const std::vector<std::size_t>& start, std::uint64_t* out);

/// v[rows[k]] for every k; every position must be one of `v` (the caller checks).
std::vector<double> gather(const Values& v, const std::vector<std::int64_t>& rows);

}  // namespace ombrix::core
