/*
 * Guards that run ahead of an analysis and turn unusable input into a ValueError naming the
 * argument, column or consumer concerned. Shape and length are tested before contents, since the
 * later steps index columns and count rows. Finiteness is decided by one native pass over float64
 * data and by numpy for other floating or complex types. The column checks share one routine,
 * which stops at the first bad column it meets.
 */
#include "ombrix/diagnoser/input_checks.hpp"

#include <cmath>
#include <string>

#include <pybind11/numpy.h>

#include "ombrix/core/edges.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

namespace {

// Whether a float64 array, read once natively, holds no NaN and no infinity.
bool finite_float64(const py::array& a) {
  // An empty array has no minimum or maximum to look at, so it passes here.
  if (a.size() == 0) return true;
  // Two numbers stand for the whole array: an infinity has to be the minimum or the maximum, and
  // the test relies on a NaN showing up in one of them too.
  const core::Range range = core::range_of(view_of(a));
  return std::isfinite(range.min) && std::isfinite(range.max);
}

// Whether the numbers of `values` are all finite; integers, booleans, text and objects are.
bool all_finite(const interop::Namespace& ns, py::handle values) {
  py::object np = ns["np"];
  py::array a = np.attr("asarray")(values);
  const char kind = a.dtype().kind();
  // Only floating and complex kinds go on to a test, which also keeps `isfinite` away from text
  // and objects, where numpy raises a TypeError.
  if (kind != 'f' && kind != 'c') return true;
  if (a.dtype().equal(py::dtype::of<double>())) return finite_float64(np.attr("ravel")(a));
  return interop::truthy(np.attr("isfinite")(a).attr("all")());
}

// `names` may be shorter than the data is wide: with 3 names, position 5 reads "at position 5".
// The position must not be negative.
std::string name_at(py::handle names, py::ssize_t position) {
  if (position < static_cast<py::ssize_t>(py::len(names))) return py::str(names[py::int_(position)]);
  return "at position " + std::to_string(position);
}

}  // namespace

void require_two_dimensional(const interop::Namespace& ns, py::handle x, const char* name) {
  // A scalar has the empty shape (), reported as "a single value"; a flat array of five is
  // reported as "of shape (5,)".
  py::tuple shape = ns["np"].attr("shape")(x);
  if (shape.size() == 2) return;
  const std::string given = shape.size() == 0 ? "a single value" : "of shape " + py::str(shape).cast<std::string>();
  throw py::value_error(std::string(name) + " must be two-dimensional (rows × features), not " + given + ".");
}

void require_one_per_row(const interop::Namespace& ns, py::handle values, py::ssize_t rows, const char* what) {
  // Elements are counted, not the first axis, so a (5, 1) column passes for 5 rows while a (5, 2)
  // array counts as 10 values and fails.
  const auto size = ns["np"].attr("size")(values).cast<py::ssize_t>();
  if (size != rows)
    throw py::value_error(std::string(what) + " hold " + std::to_string(size) + " values for " + std::to_string(rows) +
                          " rows: one per row is needed.");
}

void require_finite_values(const interop::Namespace& ns, py::handle values, const char* what, const char* who) {
  if (!all_finite(ns, values))
    throw py::value_error(std::string(what) + " hold NaN or infinite values; " + who + " needs finite values.");
}

void require_finite_per_row(const interop::Namespace& ns, py::handle values, py::ssize_t rows, const char* what,
                            const char* who) {
  // The count goes first, so values of the wrong length are reported as such even when they also
  // hold NaN.
  require_one_per_row(ns, values, rows, what);
  require_finite_values(ns, values, what, who);
}

py::list slicing_positions(const interop::Namespace& ns, py::handle names, py::handle x, py::handle fnames) {
  // Has to precede the read of `shape[1]` below, which needs a second axis.
  require_two_dimensional(ns, x, "x");
  py::list positions = first_positions(names, fnames);
  py::tuple shape = ns["np"].attr("shape")(x);
  const auto columns = shape[1].cast<py::ssize_t>();
  for (py::handle p : positions) {
    const auto position = p.cast<py::ssize_t>();
    // A name can be known and still have no column: with 4 names and 3 columns in x, position 3 is
    // refused here instead of failing later in the slicing.
    if (position >= columns)
      throw py::value_error("The slicing feature " + name_at(names, position) + " is column " +
                            std::to_string(position) + ", but x holds " + std::to_string(columns) + " columns.");
  }
  return positions;
}

void require_finite_columns(const interop::Namespace& ns, py::handle names, py::handle x, const py::list& positions,
                            const char* who, const char* where, const char* lead) {
  for (py::handle c : positions) {
    if (finite_float64(float_column(ns, interop::columns_at(x, c)))) continue;
    throw py::value_error(std::string(lead) + " " + name_at(names, c.cast<py::ssize_t>()) +
                          " holds NaN or infinite values" + where + "; " + who + " needs finite values.");
  }
}

// Works in two passes so that a bad slicing column is reported ahead of the others. The second
// pass runs only for Checked::EveryColumn and two-dimensional x, and words its error with "The
// column".
void require_finite_named_columns(const interop::Namespace& ns, py::handle names, py::handle x, py::handle fnames,
                                  const char* who, const char* where, Checked checked) {
  py::list sliced;
  for (py::handle name : fnames) {
    // Unknown names are skipped, not reported, because `index` would raise on them.
    if (!interop::contains(names, name)) continue;
    py::object position = names.attr("index")(name);
    if (!sliced.contains(position)) sliced.append(position);
  }
  require_finite_columns(ns, names, x, sliced, who, where);
  py::tuple shape = ns["np"].attr("shape")(x);
  if (checked != Checked::EveryColumn || shape.size() != 2) return;
  py::list others;
  // Takes up what the first pass left: with 4 columns and position 2 sliced, columns 0, 1 and 3
  // are checked.
  for (py::ssize_t c = 0, n = shape[1].cast<py::ssize_t>(); c < n; ++c)
    if (!sliced.contains(py::int_(c))) others.append(c);
  require_finite_columns(ns, names, x, others, who, where, "The column");
}

// Tests rows, then labels, then slicing columns, and the first failure is the one reported. The
// positions must already lie within x, as slicing_positions ensures.
void require_slicing_input(const interop::Namespace& ns, py::handle names, py::handle x, py::handle y,
                           const py::list& positions, const char* who) {
  const py::ssize_t rows = row_count(x);
  // Without rows there is nothing to slice: say so rather than report an empty analysis.
  if (rows == 0) throw py::value_error("x holds no rows; " + std::string(who) + " needs at least one.");
  require_finite_per_row(ns, y, rows, "The labels", who);
  require_finite_columns(ns, names, x, positions, who);
}

void require_predictions(const interop::Namespace& ns, py::handle pred, py::handle x, const char* who) {
  require_finite_per_row(ns, pred, row_count(x), "The predictions", who);
}

}  // namespace ombrix::diagnoser
