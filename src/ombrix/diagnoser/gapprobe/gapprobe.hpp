// What the class files of ombrix.diagnoser.gapprobe share: the module namespace, the class
// definitions called by the module's initialisation, and the helpers every detector uses.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ombrix/diagnoser/region_plots.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::gapprobe {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["np"]`).
extern interop::Namespace ns;

/// The constructor defaults every detector shares.
inline constexpr const char* kMode = "Overfit";
inline constexpr double kThresholdRatio = 1.3;
inline constexpr int kNeighbors = 1;
inline constexpr int kMinSupport = 30;

/// "No " + mode + " regions detected.": what an analysis or a plot without regions returns.
py::str no_regions(py::handle self);

/// The region figures of a detector of `self.mode`: its regions in `detected_region_stats`,
/// titled mode + " Regions", the curve's axis reading "<score> Gap", labels at 0.6 of a region's
/// width and empty map cells at 0.
diagnoser::RegionPlot region_plot(py::handle self);

// Class definitions, called in the module's class order. Each binds its class in `m`.
py::object define_base_detector(const py::module_& m);
void define_histogram_detector(const py::module_& m, const py::object& base);
void define_tree_detector(const py::module_& m, const py::object& base);
void define_overfit(const py::module_& m);
void define_underfit(const py::module_& m);

/// The front ends' class `name`, shared by `OverFit` and `UnderFit`: `mode` is the word handed to
/// the detector, the start of the printed cut-off line and, in lower case, of the documentation.
void define_front_end(const py::module_& m, const char* name, const char* mode);

/// Settles `feature_names` for `x` and returns the positions of `fnames` among them, each a column of `x`.
py::list slicing_positions(py::handle self, py::handle x, py::handle fnames);

/// What a detector's `fit` checks first: the gaps `y` one per row of `x` and finite, and the
/// slicing columns `positions` finite; `who` ("the tree detector", ...) ends a refusal.
void require_gap_input(py::handle self, py::handle x, py::handle y, const py::list& positions, const char* who);

/// Calls `base.__init__` on `self` with the settings both detectors share, by keyword.
void init_detector(const py::object& base, py::handle self, py::handle estimator, py::handle feature_names,
                   py::handle mode, py::handle threshold_ratio, py::handle threshold, py::handle n_neighbors,
                   py::handle min_support, py::handle score_config);

}  // namespace ombrix::gapprobe

