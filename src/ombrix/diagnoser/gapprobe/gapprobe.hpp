// What the class files of ombrix.diagnoser.gapprobe share: the module namespace, the class
// definitions called by the module's initialisation, and the helpers every detector uses.
#pragma once

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::gapprobe {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["np"]`).
extern interop::Namespace ns;

/// "No " + mode + " regions detected.": what an analysis or a plot without regions returns.
py::str no_regions(py::handle self);

/// mode + " Regions": the title of every region figure.
std::string regions_title(py::handle self);

// Class definitions, called in the module's class order. Each binds its class in `m`.
py::object define_base_detector(const py::module_& m);
void define_histogram_detector(const py::module_& m, const py::object& base);
void define_tree_detector(const py::module_& m, const py::object& base);
void define_overfit(const py::module_& m);
void define_underfit(const py::module_& m);

/// The front ends' class body, shared by `OverFit` and `UnderFit`: `mode` is the word handed to
/// the detector and the start of the printed cut-off line.
void define_front_end(const py::module_& m, const char* name, const char* doc, const char* mode);

}  // namespace ombrix::gapprobe

// ---- Helpers that the slicing diagnosers share (held here until the shared library has them) ----

#include <cstdint>
#include <vector>

#include "ombrix/core/slicing.hpp"

namespace ombrix::gapprobe {

core::Values view_of(const py::array& a);
bool viewable(py::handle a);
py::array float_column(py::handle value);
py::object column_of(py::handle x, py::handle j);
py::array positions_array(const std::vector<std::int64_t>& rows);
void set_up_scoring(py::handle self, py::handle estimator, py::handle score_config);
py::list settle_feature_names(py::handle names, py::handle x);
py::list first_positions(py::handle feature_names, py::handle fnames);
py::object mean_score(py::handle scores);
void make_scorers();

/// One region re-scored on the training and test rows inside its box, as the report gives it.
py::dict rescore_region(py::handle self, py::handle item, py::handle train_x, py::handle train_y, py::handle test_x,
                        py::handle test_y);
/// The report table of `stats` over the slicing features.
py::object region_table(py::handle self, const py::list& stats);
/// Records ordered by "Gap", largest first; equal gaps keep their order.
py::list by_gap(const py::list& records);

}  // namespace ombrix::gapprobe
