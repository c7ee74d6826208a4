// The leaf rules of a boosted ensemble as a sum of effects (one per set of features that a leaf's
// path constrains, with its boundaries and summed cell values), and the grid that the effects'
// boundaries lay over the data, scored in one pass. Plain C++ on raw buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// One leaf of an ensemble: its bounds per feature key ("f0", "f1") in path order, and its value.
struct EnsembleRule {
  struct Side {
    std::string key;
    double lb, ub;
  };
  std::vector<Side> splits;
  double value;
};

/// One effect: the rules that constrain exactly the features `keys` (sorted as text).
struct Effect {
  std::vector<std::string> keys;
  std::vector<std::vector<double>> bounds;  // per key: ascending, distinct, -inf first, inf last
  std::vector<std::size_t> shape;           // per key: its number of cells
  std::vector<double> table;                // row-major over `shape`: the summed leaf values
};

/// The effects of `rules`, in the ascending order of their padded, sorted key lists (so "f0 x f1"
/// before "f0" before "f1"). With `float32_bounds` every bound is first rounded to a 32-bit float.
/// Sets `max_order` to the largest number of keys in one rule. A NaN bound raises std::invalid_argument.
std::vector<Effect> rule_effects(const std::vector<EnsembleRule>& rules, bool float32_bounds, std::size_t& max_order);

/// Each value's cell along an axis with `bounds` (-inf first, inf last): numpy's `digitize` on the
/// inner bounds, right-closed cells when `right` (NaN goes past every bound either way).
void cell_indices(const Values& v, const std::vector<double>& bounds, bool right, std::int32_t* cells);

/// The sorted distinct union of two boundary arrays; a NaN among them raises std::invalid_argument.
std::vector<double> bound_union(const std::vector<double>& a, const std::vector<double>& b);

/// The rows of a grid binned to its cells (row-major over the axes, the first axis outermost):
/// each row's cell and each cell's number of rows.
struct GridCells {
  std::vector<std::int32_t> cell;   // per row
  std::vector<std::size_t> counts;  // per cell
};

/// Bins the rows of `n_axes` (1 or 2) columns, all of one length, to the cells of the grid over
/// `bounds` (each at least -inf and inf); std::length_error for more than 2^31 - 1 cells.
GridCells bin_grid(const Values* columns, const std::vector<double>* bounds, std::size_t n_axes, bool right);

/// numpy's mean of each cell's scores, added in numpy's order over its rows in row order (NaN for
/// a cell without rows). `exact[c]` is false where numpy would not add the integer scores of cell
/// c exactly; its mean is then left to the caller.
void cell_means(const GridCells& cells, const Values& scores, std::vector<double>& means, std::vector<char>& exact);

/// The positions of the rows of cell `c`, in row order.
std::vector<std::int64_t> cell_rows(const GridCells& cells, std::size_t c);

}  // namespace ombrix::core
