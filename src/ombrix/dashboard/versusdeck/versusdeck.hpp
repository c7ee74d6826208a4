// What the source files of ombrix.dashboard.versusdeck share: the module namespace, the chosen
// models and the tab builders that the module's initialisation binds as methods of `ModelVersusDeck`.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::versusdeck {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["widgets"]`).
extern interop::Namespace ns;

/// `reg_model_name1` to `reg_model_name3` in slot order, without the entries "Select Model".
py::list chosen_models(py::handle self);

// Tab builders, each a method of `ModelVersusDeck` without arguments besides the panel.
py::object accuracy_panel(py::object self);
py::object robustness_panel(py::object self);
py::object reliability_panel(py::object self);
py::object resilience_panel(py::object self);

}  // namespace ombrix::versusdeck
