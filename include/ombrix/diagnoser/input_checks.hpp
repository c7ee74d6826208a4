// The checks every slicer and detector runs on its input before it asks the model anything: the
// columns it slices, labels, predictions and gaps one per row, and numbers that are finite. A NaN
// or an infinity in a slicing column or in the scores would make every bin, leaf or density
// interval it touches compare false, and the analysis find nothing, or bounds of NaN.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// Raises ValueError "<name> must be two-dimensional (rows × features), not <what it is>." unless
/// the data `x` are: a slicer reads its columns as x[:, j].
void require_two_dimensional(const interop::Namespace& ns, py::handle x, const char* name);

/// Raises ValueError unless `values` (labels, predictions or gaps: `what`) holds one number per
/// row once flattened, as the slicers read them.
void require_one_per_row(const interop::Namespace& ns, py::handle values, py::ssize_t rows, const char* what);

/// Raises ValueError "<what> hold NaN or infinite values; <who> needs finite values." when the
/// numbers `values` hold one. Values that are not numbers, such as class names, pass.
void require_finite_values(const interop::Namespace& ns, py::handle values, const char* what, const char* who);

/// `values` one per row of `rows` rows, and finite.
void require_finite_per_row(const interop::Namespace& ns, py::handle values, py::ssize_t rows, const char* what,
                            const char* who);

/// The positions of `fnames` among `names` (list lookup, repeats dropped, first seen first); a
/// ValueError naming the feature for a position that is not a column of the two-dimensional `x`.
py::list slicing_positions(const interop::Namespace& ns, py::handle names, py::handle x, py::handle fnames);

/// Raises ValueError "<lead> <name> holds NaN or infinite values<where>; <who> needs finite
/// values." for the first column of `x` at `positions` that does, `name` being its entry in `names`.
/// `lead` is "The slicing column" by default; `where` says which data, such as " in the training data".
void require_finite_columns(const interop::Namespace& ns, py::handle names, py::handle x, const py::list& positions,
                            const char* who, const char* where = "", const char* lead = "The slicing column");

/// Which columns `require_finite_named_columns` checks.
enum class Checked { NamedColumns, EveryColumn };

/// As `require_finite_columns`, before a `fit` resolves `fnames`: the columns of `x` that the names
/// `fnames` first name among `names` (names not among them are left to the fit) and, for
/// `EveryColumn`, all other columns too, those under the lead "The column".
void require_finite_named_columns(const interop::Namespace& ns, py::handle names, py::handle x, py::handle fnames,
                                  const char* who, const char* where, Checked checked);

/// What a slicing `fit` checks before the model is asked: `x` holds rows, the labels `y` one per
/// row of `x` and finite, and the slicing columns `positions` of `x` finite.
void require_slicing_input(const interop::Namespace& ns, py::handle names, py::handle x, py::handle y,
                           const py::list& positions, const char* who);

/// What the model gave for the rows of `x`: one prediction per row, and finite.
void require_predictions(const interop::Namespace& ns, py::handle pred, py::handle x, const char* who);

}  // namespace ombrix::diagnoser
