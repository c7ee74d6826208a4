// Reading the columns, labels and names that the diagnosers slice, and handing rows back.
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ombrix/core/values.hpp"
#include "ombrix/interop/namespace.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// `value` as a one-dimensional float64 array: `np.asarray(value, dtype="float64").ravel()`, the
/// array itself (a strided view too) when it is one already.
py::array float_column(const interop::Namespace& ns, py::handle value);

/// As `float_column`, but contiguous: for a column read again and again.
py::array contiguous_float_column(const interop::Namespace& ns, py::handle value);

/// `x[:, j]` as `float_column` reads it.
py::array float_column_of(const interop::Namespace& ns, py::handle x, py::handle j);

/// A float64 or int64 numpy array as the core reads it (other dtypes are the caller's to refuse).
core::Values view_of(const py::array& a);

/// Whether `a` is a one-dimensional float64 or int64 numpy array.
bool viewable(py::handle a);

/// Row positions as a numpy int64 array.
py::array positions_array(const std::vector<std::int64_t>& rows);

/// Doubles as a numpy float64 array.
py::array doubles_array(const std::vector<double>& values);

/// The number of rows of `x` (`len(x)`).
py::ssize_t row_count(py::handle x);

/// A list of `names`, or "X0", "X1", ... for each column of `x` when `names` is None.
py::list settle_feature_names(py::handle names, py::handle x);

/// The positions of `fnames` in `feature_names` (list lookup), repeats dropped, first seen first.
py::list first_positions(py::handle feature_names, py::handle fnames);

}  // namespace ombrix::diagnoser
