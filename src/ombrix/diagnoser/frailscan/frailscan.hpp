// What the class files of ombrix.diagnoser.frailscan share: the module namespace, the class
// definitions called by the module's initialisation, the slicers' common constructor defaults,
// and the shared diagnoser helpers bound to this module's namespace.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/region_plots.hpp"
#include "ombrix/diagnoser/scoring.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::frailscan {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["np"]`).
extern interop::Namespace ns;

/// The message every slicer returns when it found no weak region.
inline constexpr const char* kNoWeakRegions = "No weak regions detected.";

/// The weak-spot figures: "Weak Regions" over `weak_region_stats`.
extern const diagnoser::RegionPlot kWeakRegionPlot;

/// The constructor defaults every slicer shares.
inline constexpr double kThresholdRatio = 1.3;
inline constexpr int kMinSupport = 30;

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

/// Raises NotImplementedError with `message`.
[[noreturn]] void raise_not_implemented(const std::string& message);

// The shared helpers, on this module's namespace.
using diagnoser::first_positions;
using diagnoser::passes;
using diagnoser::positions_array;
using diagnoser::settle_feature_names;
using diagnoser::view_of;
inline py::array float_column(py::handle value) { return diagnoser::float_column(ns, value); }
inline py::object mean_score(py::handle scores) { return diagnoser::mean_score(ns, scores); }
inline void settle_threshold(py::handle self, py::handle scores) { diagnoser::settle_threshold(ns, self, scores); }
inline py::object by_estimator_kind(py::handle estimator, const char* regressor, const char* classifier) {
  return diagnoser::by_estimator_kind(ns, estimator, regressor, classifier);
}

/// Raises ValueError unless the labels `y` and the predictions `pred` hold one value per row of `x`.
void require_one_per_row(py::handle x, py::handle y, py::handle pred);

}  // namespace ombrix::frailscan
