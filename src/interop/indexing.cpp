/*
 * Builds Python `:` keys and applies them through the object's own item access, so that C++
 * callers can read or assign whole columns of a two-axis array.
 */
#include "ombrix/interop/indexing.hpp"

namespace ombrix::interop {

namespace {

// The key `(:, columns)`.
py::tuple every_row_of(py::handle columns) {
  return py::make_tuple(slice_from(0), py::reinterpret_borrow<py::object>(columns));
}

}  // namespace

py::object slice_from(py::ssize_t start) {
  py::int_ first(start);
  // The null stop and step become None, so slice_from(2) is `2:`.
  py::object slice = py::reinterpret_steal<py::object>(PySlice_New(first.ptr(), nullptr, nullptr));
  if (!slice) throw py::error_already_set();
  return slice;
}

py::object columns_at(py::handle data, py::handle columns) {
  return py::reinterpret_borrow<py::object>(data)[every_row_of(columns)];
}

void set_columns_at(py::handle data, py::handle columns, py::handle value) {
  py::reinterpret_borrow<py::object>(data)[every_row_of(columns)] = value;
}

}  // namespace ombrix::interop
