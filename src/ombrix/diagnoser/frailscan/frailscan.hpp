// What the class files of ombrix.diagnoser.frailscan share: the module namespace, the class
// definitions called by the module's initialisation, the slicers' common constructor defaults,
// and the shared diagnoser helpers bound to this module's namespace.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/input_checks.hpp"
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

// The shared helpers, on this module's namespace.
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

/// Settles `feature_names` for `x` and returns the positions of `fnames` among them, each a column of `x`.
py::list slicing_positions(py::handle self, py::handle x, py::handle fnames);

/// Before the model is asked: the labels `y` one per row of `x` and finite, and the slicing
/// columns `positions` finite; `who` ("the tree slicer", ...) ends a refusal.
inline void require_slicing_input(py::handle self, py::handle x, py::handle y, const py::list& positions,
                                  const char* who) {
  diagnoser::require_slicing_input(ns, self.attr("feature_names"), x, y, positions, who);
}

/// The model's predictions `pred` of the rows of `x`: one per row, and finite.
inline void require_predictions(py::handle pred, py::handle x, const char* who) {
  diagnoser::require_predictions(ns, pred, x, who);
}

/// What a tree slicer's `fit` starts with: the slicing positions of `fnames` and the per-sample
/// scores of the flattened labels against the model's predictions.
struct ScoredRows {
  py::list fidx;
  py::object scores;
};

/// Keeps `x` and `y`, checks them and the model's predictions of `x` (`who` ends a refusal), then
/// stores the scores as `scores`, the threshold while it is None, and the positions as `fidx`.
ScoredRows score_rows(py::handle self, py::handle x, py::handle y, py::handle fnames, const char* who);

}  // namespace ombrix::frailscan
