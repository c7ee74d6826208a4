// Histogram slicing, shared by the weak-spot slicer (which scores the model's predictions) and
// the gap detector (which slices a per-sample gap): equal-width or per-value bins of one feature,
// flagged bins merged into runs that must hold enough rows, and for two features the same
// slicing of the second feature inside each bin of the first.
#pragma once

#include <cstddef>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// How a histogram slice is scored: from the model's predictions of its rows, or from the values
/// given per row (gaps).
enum class Scored { FromPredictions, AsGiven };

/// Adds `get_index`, `evaluate_slice`, `fit1d` and `fit2d` to `cls`; they reach each other
/// through the instance, so a subclass may replace any of them. `FromPredictions`:
/// `evaluate_slice`, `fit1d` and `fit2d` take the model's predictions `pred` after `y` and a
/// slice scores the mean of `scoring(y, pred)` over its rows; `AsGiven`: `y` holds one value per
/// row (a gap) and a slice scores its mean. A slice is flagged when `_sign * score <= _sign *
/// threshold`.
void define_histogram_methods(interop::PyClass& cls, const interop::Namespace& ns, Scored scored);

/// The end of `fit`, once `x` and `y` are stored and checked: stores the slicing columns `fidx`,
/// then what `fit1d` gives on the first chosen column (one position) or what `fit2d` gives (more)
/// as `regions`, `bins1d` (and `bins2d`). `pred` is an empty object for a slicing without predictions.
void slice_histogram(py::handle self, py::handle x, py::handle y, py::handle pred, const py::list& fidx,
                     const char* regions);

/// `self.n_bins` as a count of bins; ValueError unless it is a positive integer.
std::size_t bin_count(py::handle self);

}  // namespace ombrix::diagnoser
