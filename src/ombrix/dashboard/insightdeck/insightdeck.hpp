// The interpretation panel's shared pieces: the module namespace, the family of the panel's model
// and the view builders, one file per view.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::insightdeck {

namespace py = pybind11;

/// The module namespace: `widgets`, `plt`, `np`, `display`, `clear_output`, the plot classes, `OmWidget`.
extern interop::Namespace ns;

/// The model families the views draw, told apart by the registered estimator's class name.
enum class Family { Ebm, GamiNet, ReluDnn, Other };

/// The class name of the estimator registered under the panel's model name, read now.
std::string estimator_class(py::handle self);

/// The family of a class name.
Family family_of(const std::string& class_name);

/// `self.experiment.<member>[self.reg_model_name]`.
py::object model_entry(py::handle self, const char* member);

/// A drop-down with a description of its own, not disabled, its description as wide as its text.
py::object dropdown(const char* description, py::handle options, py::handle value);

// The views (methods of `InsightDeck`).
py::object vi_panel(py::object self, py::object space_layout);
py::object main_effect_panel(py::object self);
py::object interaction_effect_panel(py::object self);
py::object interpret_local_panel(py::object self);

}  // namespace ombrix::insightdeck
