// The region report: every candidate region scored again on the training and the test rows it
// holds, ordered by the gap between the two, as a table with the features' names.
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "ombrix/core/values.hpp"

#include "ombrix/interop/namespace.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// The rows of a region among `columns`, one float64 column per slicing feature: lb[k] <= value
/// < ub[k] on each feature k, the upper bound included where it equals `tops[k]`.
std::vector<std::int64_t> region_rows(const std::vector<core::Values>& columns, const std::vector<double>& lb,
                                      const std::vector<double>& ub, const std::vector<double>& tops);

/// The values of the test column `test[k]` over the test rows inside the region's bounds on the
/// features before k (every value for the first), in row order.
std::vector<double> values_inside_before(const std::vector<core::Values>& test, const std::vector<double>& lb,
                                         const std::vector<double>& ub, std::size_t k);

/// Where the report closes a region's upper bound on feature k: the largest value of the test
/// column `test[k]` over the test rows inside the region's bounds on the features before k (all
/// rows for the first). A slicer finds the second feature's intervals among the rows of a first
/// feature's slice, so that is the top it closes them at too. NaN, closing nothing, without rows.
double closing_top(const std::vector<core::Values>& test, const std::vector<double>& lb,
                   const std::vector<double>& ub, std::size_t k);

/// Shallow copies of the records `regions` ("lb1", "ub1" and, for two features in `self.fidx`,
/// "lb2", "ub2"), each with "#Train", "#Test", "test_<s> All", "test_<s>", "train_<s> All" and
/// "train_<s>" added, s being `self.score_name`: the counts of rows inside, their per-sample
/// `scoring` of the labels against a new prediction of the rows, and its mean, the rows being those
/// `region_rows` gives at the tops `closing_top` gives; a side without
/// rows gets an empty list and NaN, and the model is not asked to predict nothing. ValueError for
/// a region's predictions that are not one per row or not finite, and for slicing columns of
/// different lengths.
py::list rescore_regions(const interop::Namespace& ns, py::handle self, py::handle regions, py::handle train_x,
                         py::handle train_y, py::handle test_x, py::handle test_y);

/// "test_<s>" less "train_<s>" of a record of `rescore_regions`.
py::object region_gap(py::handle self, py::handle record);

/// The records ordered by "Gap", largest first; equal gaps keep their order and NaN gaps come last.
py::list sorted_by_gap(const py::list& records);

/// The report table of `stats`: a data frame of the bound columns, "#Test", "#Train",
/// "test_<s>", "train_<s>" and "Gap", the bounds relabelled "[" + name and name + ")" with the
/// names of the slicing features. When the slicer holds a `shown_units` that is not None, each bound
/// column is the array `shown_units.bounds(column position, bounds)` gives.
py::object region_table(const interop::Namespace& ns, py::handle self, py::handle stats);

}  // namespace ombrix::diagnoser
