// What the source files of ombrix.dashboard.checkupdeck share: the module namespace and the
// tab builders that the module's initialisation binds as methods of `CheckupDeck`.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::checkupdeck {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["widgets"]`).
extern interop::Namespace ns;

// Tab builders, each a method of `CheckupDeck` without arguments besides the panel.
py::object resilience_panel(py::object self);
py::object reliability_panel(py::object self);
py::object robustness_panel(py::object self);
py::object weakspot_panel(py::object self);
py::object overfit_panel(py::object self);
py::object residual_panel(py::object self);
py::object performance_panel(py::object self);

/// The estimator of the diagnosed model's registered pipeline.
py::object diagnosed_estimator(py::handle self);

/// Whether the panel's `feature_lis` names at least one feature.
bool has_features(py::handle self);

}  // namespace ombrix::checkupdeck
