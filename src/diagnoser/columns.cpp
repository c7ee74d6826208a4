/*
 * Turns Python values into one-dimensional numpy columns and typed views that the numeric core can
 * read, and settles feature names and their positions. A column already in the wanted form is
 * passed on as the same array; anything else is converted through numpy, so callers must treat the
 * result as possibly shared with the input.
 */
#include "ombrix/diagnoser/columns.hpp"

#include <string>

#include "ombrix/interop/indexing.hpp"

namespace ombrix::diagnoser {

namespace {

bool is_float64(const py::array& a) { return a.dtype().equal(py::dtype::of<double>()); }
bool is_int64(const py::array& a) { return a.dtype().equal(py::dtype::of<std::int64_t>()); }

enum class Layout { AnyStride, Contiguous };

bool flat_float64(py::handle value, Layout layout) {
  if (!py::isinstance<py::array>(value)) return false;
  py::array a = py::reinterpret_borrow<py::array>(value);
  // With fewer than two elements no step is ever taken, so the stride does not matter.
  return a.ndim() == 1 && is_float64(a) &&
         (layout == Layout::AnyStride || a.size() < 2 || a.strides(0) == sizeof(double));
}

}  // namespace

py::array float_column(const interop::Namespace& ns, py::handle value) {
  if (flat_float64(value, Layout::AnyStride)) return py::reinterpret_borrow<py::array>(value);
  return ns["np"].attr("asarray")(value, py::arg("dtype") = "float64").attr("ravel")();
}

py::array contiguous_float_column(const interop::Namespace& ns, py::handle value) {
  if (flat_float64(value, Layout::Contiguous)) return py::reinterpret_borrow<py::array>(value);
  return ns["np"].attr("ascontiguousarray")(float_column(ns, value));
}

py::array float_column_of(const interop::Namespace& ns, py::handle x, py::handle j) {
  return float_column(ns, interop::columns_at(x, j));
}

// The view borrows the array's memory, so the array must outlive it. Any dtype other than float64
// is labelled Int64: check with viewable first unless the dtype is already known.
core::Values view_of(const py::array& a) {
  core::Values v;
  v.data = static_cast<const char*>(a.data());
  v.stride = a.ndim() == 0 ? 0 : a.strides(0);
  v.size = static_cast<std::size_t>(a.size());
  v.kind = is_float64(a) ? core::Values::Float64 : core::Values::Int64;
  return v;
}

bool viewable(py::handle a) {
  if (!py::isinstance<py::array>(a)) return false;
  py::array array = py::reinterpret_borrow<py::array>(a);
  return array.ndim() == 1 && (is_float64(array) || is_int64(array));
}

py::array positions_array(const std::vector<std::int64_t>& rows) {
  return py::array_t<std::int64_t>(static_cast<py::ssize_t>(rows.size()), rows.data());
}

py::array doubles_array(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::ssize_t row_count(py::handle x) { return static_cast<py::ssize_t>(py::len(x)); }

// Given names become a list; None yields X0, X1 and so on, one per column of `x`.
py::list settle_feature_names(py::handle names, py::handle x) {
  if (!names.is_none()) return py::list(py::reinterpret_borrow<py::object>(names));
  py::list out;
  const auto columns = py::reinterpret_borrow<py::object>(x).attr("shape")[py::int_(1)].cast<py::ssize_t>();
  for (py::ssize_t i = 0; i < columns; ++i) out.append("X" + std::to_string(i));
  return out;
}

// Repeated names collapse to one position, in order of first appearance: names [a, b, c] with
// fnames [c, a, c] give [2, 0].
py::list first_positions(py::handle feature_names, py::handle fnames) {
  py::list positions;
  py::object index = py::reinterpret_borrow<py::object>(feature_names).attr("index");
  for (py::handle name : fnames) {
    py::object position = index(name);
    if (!positions.contains(position)) positions.append(position);
  }
  return positions;
}

}  // namespace ombrix::diagnoser
