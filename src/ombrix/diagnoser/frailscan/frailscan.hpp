// What the class files of ombrix.diagnoser.frailscan share: the module namespace, the class
// definitions called by the module's initialisation, and the helpers every slicer uses.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "ombrix/core/slicing.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::frailscan {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["np"]`).
extern interop::Namespace ns;

/// The message every slicer returns when it found no weak region.
inline constexpr const char* kNoWeakRegions = "No weak regions detected.";

// Class definitions, called in the module's class order. Each binds its class in `m`.
py::object define_base_slicing(const py::module_& m);
void define_histogram_slicing(const py::module_& m, const py::object& base);
void define_hdr_slicing(const py::module_& m, const py::object& base);
void define_tree_slicing(const py::module_& m, const py::object& base);
void define_ensemble_tree_slicing(const py::module_& m, const py::object& base);
void define_manual_slicing(const py::module_& m);
void define_weak_spot(const py::module_& m);

/// Calls `base.__init__` on `self` with the six settings every slicer shares, by keyword.
void init_slicer(const py::object& base, py::handle self, py::handle estimator, py::handle feature_names,
                 py::handle threshold_ratio, py::handle threshold, py::handle min_support, py::handle score_config);

/// `value` as a one-dimensional float64 numpy array, converted only when it holds another type.
py::array float_column(py::handle value);

/// A float64 or int64 numpy array as the numeric core reads it.
core::Values view_of(const py::array& a);

/// Whether `a` is a float64 or int64 numpy array of one dimension.
bool viewable(py::handle a);

/// `x[:, j]`: a view of one column of a two-dimensional array.
py::object column_of(py::handle x, py::handle j);

/// Row positions as a numpy int64 array.
py::array positions_array(const std::vector<std::int64_t>& rows);

/// Raises NotImplementedError with `message`.
[[noreturn]] void raise_not_implemented(const std::string& message);

/// Sets `score_name`, `_sign` and `scoring` on `self` from `score_config`, or from the kind of
/// `estimator` when it is None; sets nothing when the estimator is neither kind.
void set_up_scoring(py::handle self, py::handle estimator, py::handle score_config);

/// The module's `regressor` for a regressor `estimator`, its `classifier` for a classifier, and
/// an empty object for anything else.
py::object by_estimator_kind(py::handle estimator, const char* regressor, const char* classifier);

/// The default per-sample scorers: squared error for regressors, correctness for classifiers.
py::object squared_error_scorer();
py::object correctness_scorer();

/// A list of `names`, or "X0", "X1", ... for each column of `x` when `names` is None.
py::list settle_feature_names(py::handle names, py::handle x);

/// The positions of `fnames` in `feature_names` (list lookup), repeats dropped, first seen first.
py::list first_positions(py::handle feature_names, py::handle fnames);

/// `np.mean(scores)`, computed natively for float64 and integer arrays.
py::object mean_score(py::handle scores);

/// Sets `threshold` to `threshold_ratio` times the mean of `scores` while it is None.
void derive_threshold(py::handle self, py::handle scores);

/// The weakness test: `_sign * score <= _sign * threshold`.
bool is_weak(py::handle self, py::handle score);

}  // namespace ombrix::frailscan
