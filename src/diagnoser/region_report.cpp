/*
 * Measures given regions again on training and test rows and turns the records into a table. For
 * each region, closing_top settles from the test rows whether an upper bound is inclusive,
 * region_rows selects the rows of both sets, and the estimator's predictions on them are scored.
 * The gap between the two mean scores can then be taken and used for sorting. Upper bounds are
 * otherwise exclusive, and the same tops serve both sets so that they are cut alike.
 */
#include "ombrix/diagnoser/region_report.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "ombrix/core/edges.hpp"
#include "ombrix/core/rows.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/input_checks.hpp"
#include "ombrix/diagnoser/scoring.hpp"
#include "ombrix/interop/indexing.hpp"

namespace ombrix::diagnoser {

namespace {

// numpy's max of the values: NaN when one is NaN, and NaN (no bound closes) when there are none.
double largest(const core::Values& v) { return v.size ? core::range_of(v).max : NAN; }

// Adds the per-sample scores of `rows` and their mean under `key` + " All" and `key`.
void score_rows(const interop::Namespace& ns, py::handle self, py::dict record, const py::object& key, py::handle x,
                py::handle y, const std::vector<std::int64_t>& rows) {
  // record is a handle to the caller's dict, so the entries written here show up there.
  py::object all = key + py::str(" All");
  // A region without rows gets an empty list and NaN, without a call to the estimator, and its gap
  // then becomes NaN as well.
  if (rows.empty()) {
    record[all] = py::list();
    record[key] = ns["np"].attr("nan");
    return;
  }
  py::array idx = positions_array(rows);
  py::object pred = self.attr("estimator").attr("predict")(x[idx]);
  // Checked against the number of selected rows before the scoring function sees the predictions.
  require_finite_per_row(ns, pred, static_cast<py::ssize_t>(rows.size()), "The predictions", "the region report");
  py::object scores = self.attr("scoring")(y[idx], pred);
  record[all] = scores;
  record[key] = mean_score(ns, scores);
}

}  // namespace

// Returns the rows that satisfy the bounds of all given columns. The first column yields the
// starting rows and later ones only remove from them, so the columns must be equally long. The
// other vectors need one entry per column.
std::vector<std::int64_t> region_rows(const std::vector<core::Values>& columns, const std::vector<double>& lb,
                                      const std::vector<double>& ub, const std::vector<double>& tops) {
  std::vector<std::int64_t> rows;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const core::Values& v = columns[k];
    // A NaN top equals nothing, so the bound then stays exclusive.
    const bool closed = ub[k] == tops[k];
    // Only float64 values lying side by side can be read through a plain double pointer. With
    // fewer than two values the stride does not matter. Other layouts start from all rows and are
    // narrowed by keep_rows.
    if (k == 0 && v.kind == core::Values::Float64 && (v.size < 2 || v.stride == sizeof(double))) {
      rows = core::rows_between(reinterpret_cast<const double*>(v.data), v.size, lb[0], ub[0], closed);
      continue;
    }
    if (k == 0) {
      rows.resize(v.size);
      std::iota(rows.begin(), rows.end(), 0);
    }
    core::keep_rows(v, lb[k], ub[k], closed, rows);
  }
  return rows;
}

// Gives column k's test values at the rows inside the bounds of the columns before it. It calls
// closing_top for those earlier columns, which calls back here with a smaller k, so the recursion
// ends at column 0.
std::vector<double> values_inside_before(const std::vector<core::Values>& test, const std::vector<double>& lb,
                                         const std::vector<double>& ub, std::size_t k) {
  if (k == 0) {
    std::vector<double> all(test[0].size);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = test[0][i];
    return all;
  }
  const std::vector<core::Values> before(test.begin(), test.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<double> tops;
  for (std::size_t j = 0; j < k; ++j) tops.push_back(closing_top(test, lb, ub, j));
  return core::gather(test[k], region_rows(before, lb, ub, tops));
}

// The top of a later column counts only rows the earlier bounds let in. Take test columns 1, 5, 9
// and 7, 3, 8 with first bounds 1 to 6: rows 0 and 1 remain, the second top is 7, not 8, and an
// upper bound of 7 is inclusive.
double closing_top(const std::vector<core::Values>& test, const std::vector<double>& lb,
                   const std::vector<double>& ub, std::size_t k) {
  if (k == 0) return largest(test[0]);
  const std::vector<double> inside = values_inside_before(test, lb, ub, k);
  return largest(core::values_of(inside.data(), inside.size()));
}

py::list rescore_regions(const interop::Namespace& ns, py::handle self, py::handle regions, py::handle train_x,
                         py::handle train_y, py::handle test_x, py::handle test_y) {
  py::object fidx = self.attr("fidx");
  const std::size_t n_features = py::len(fidx) == 1 ? 1 : 2;
  std::vector<py::array> arrays;  // kept alive while their views are read
  std::vector<core::Values> test, train;
  for (std::size_t k = 0; k < n_features; ++k) {
    py::object c = fidx[py::int_(k)];
    arrays.push_back(contiguous_float_column(ns, interop::columns_at(test_x, c)));
    test.push_back(view_of(arrays.back()));
    arrays.push_back(contiguous_float_column(ns, interop::columns_at(train_x, c)));
    train.push_back(view_of(arrays.back()));
  }
  // The second feature is read at the rows the first gives.
  if (n_features == 2 && (test[1].size != test[0].size || train[1].size != train[0].size))
    throw py::value_error("The slicing columns hold different numbers of rows.");
  py::object s = self.attr("score_name");
  const py::object test_key = py::str("test_") + s, train_key = py::str("train_") + s;
  py::list records;
  for (py::handle item : regions) {
    // Works on a copy, so the new entries do not appear in the region passed in.
    py::dict record = ns["copy"](item);
    std::vector<double> lb{py::float_(item["lb1"])}, ub{py::float_(item["ub1"])};
    if (n_features == 2) {
      lb.push_back(py::float_(item["lb2"]));
      ub.push_back(py::float_(item["ub2"]));
    }
    std::vector<double> tops;
    // Taken from the test columns for each region anew, since the second top depends on the
    // region's first bounds.
    for (std::size_t k = 0; k < n_features; ++k) tops.push_back(closing_top(test, lb, ub, k));
    const auto train_rows = region_rows(train, lb, ub, tops);
    const auto test_rows = region_rows(test, lb, ub, tops);
    record["#Train"] = train_rows.size();
    record["#Test"] = test_rows.size();
    score_rows(ns, self, record, test_key, test_x, test_y, test_rows);
    score_rows(ns, self, record, train_key, train_x, train_y, train_rows);
    records.append(record);
  }
  return records;
}

// Test mean less training mean: 0.5 and 0.25 give 0.25. NaN on either side gives NaN.
py::object region_gap(py::handle self, py::handle record) {
  py::object s = self.attr("score_name");
  return py::object(record[py::str("test_") + s]) - py::object(record[py::str("train_") + s]);
}

// Returns a new list, largest gap first, with ties in their old order and NaN at the end: gaps
// 0.1, NaN, 0.3, 0.1 give the order 2, 0, 3, 1. The records must already hold "Gap", which
// rescore_regions does not set.
py::list sorted_by_gap(const py::list& records) {
  std::vector<double> gaps;
  for (py::handle r : records) gaps.push_back(py::float_(r["Gap"]));
  std::vector<std::size_t> order(gaps.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // NaN needs its own cases: with a bare comparison it would tie with every number, which is no
    // valid ordering for the sort.
    return !std::isnan(gaps[a]) && (std::isnan(gaps[b]) || gaps[a] > gaps[b]);
  });
  py::list sorted;
  for (std::size_t i : order) sorted.append(records[i]);
  return sorted;
}

// For a column called age the bound headings become "[age" and "age)", showing the lower bound as
// inclusive and the upper as exclusive.
py::object region_table(const interop::Namespace& ns, py::handle self, py::handle stats) {
  py::object fidx = self.attr("fidx");
  py::object names = self.attr("feature_names");
  py::object s = self.attr("score_name");
  const std::size_t n_features = py::len(fidx) == 1 ? 1 : 2;
  py::list columns;
  py::dict labels;
  const char* bounds[2][2] = {{"lb1", "ub1"}, {"lb2", "ub2"}};
  for (std::size_t k = 0; k < n_features; ++k) {
    py::object name = names[fidx[py::int_(k)]];
    columns.append(bounds[k][0]);
    columns.append(bounds[k][1]);
    labels[bounds[k][0]] = py::str("[") + name;
    labels[bounds[k][1]] = name + py::str(")");
  }
  for (const py::object& column : {py::object(py::str("#Test")), py::object(py::str("#Train")),
                                   py::object(py::str("test_") + s), py::object(py::str("train_") + s),
                                   py::object(py::str("Gap"))})
    columns.append(column);
  py::object table = ns["pd"].attr("DataFrame")(stats);
  // Fixes the column order and drops other entries, such as the per-sample score lists.
  table = table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
  // The regions are found on the rows as the model sees them; a slicer that shows them in the
  // user's units is given the bounds to read there (its `shown_units.bounds(column, values)`).
  py::object shown = py::getattr(self, "shown_units", py::none());
  if (!shown.is_none()) {
    py::dict read;
    for (std::size_t k = 0; k < n_features; ++k)
      for (const char* bound : bounds[k])
        read[bound] = shown.attr("bounds")(fidx[py::int_(k)], table[bound].attr("to_numpy")(py::arg("dtype") = "float"));
    table = table.attr("assign")(**read);
  }
  // Renaming comes last because the steps above find the bounds by their short keys.
  return table.attr("rename")(py::arg("columns") = labels);
}

}  // namespace ombrix::diagnoser
