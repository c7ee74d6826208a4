// Subscripts that modules write again and again: `a[start:]` and `a[:, cols]`.
//
// They are Python subscripts of the indexed object, so that object checks the bounds; a negative
// position counts from the end, as in Python. A caller that turns user input into positions
// checks them against the columns first.
#pragma once

#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// The slice `start:` (`slice(start, None)`); `slice_from(0)` selects everything.
py::object slice_from(py::ssize_t start);

/// `data[:, columns]`: every row of the columns `columns` (a position or a list of positions).
py::object columns_at(py::handle data, py::handle columns);

/// `data[:, columns] = value`.
void set_columns_at(py::handle data, py::handle columns, py::handle value);

}  // namespace ombrix::interop
