// What the class files of ombrix.dashboard.trainerdeck share: the module namespace, the class
// definitions the module's initialisation calls, and the few helpers every form uses.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/failure.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::trainerdeck {

namespace py = pybind11;
namespace io = ombrix::interop;

/// The module's namespace: its imports and classes, looked up at call time (`ns["widgets"]`).
extern io::Namespace ns;

// Class definitions, called in the module's class order. Each binds its class in `m`.
void define_model_parameter_panel(const py::module_& m);
void define_model_tuning_panel(const py::module_& m);
void define_model_training_panel(const py::module_& m);

/// The ipywidgets class `kind`.
inline py::object W(const char* kind) { return io::widget(ns, kind); }

/// `widgets.HTML(value)`.
inline py::object html(const std::string& value) { return W("HTML")(value); }

/// `widgets.Layout(**layout)` from key and value pairs, e.g. `box_layout({{"width", "40%"}})`.
py::object box_layout(std::initializer_list<std::pair<const char*, const char*>> layout);

/// The three model families, in the order every family mapping keeps.
inline constexpr const char* kFamilies[] = {"ebm", "gaminet", "reludnn"};

/// The family key of an estimator's class name ("gaminet", "ebm", "reludnn"), or nullptr.
const char* family_of(const std::string& class_name);

/// The class name of the estimator of the trained model `model` of `experiment`.
std::string estimator_class(py::handle experiment, py::handle model);

/// A drop-down of "Select Model" and the engine's trained models as they are now.
py::object trained_model_dropdown(py::handle experiment, const char* description, const char* width);

/// Removes from the engine's trained models those of another preparation than the one in force,
/// and returns the notice text that names them ("" when there were none, or the engine keeps no
/// preparation).
std::string drop_other_preparations(py::handle experiment);

/// The engine's key of the preparation in force, or None for an engine that keeps none.
py::object preparation_key(py::handle experiment);

/// Whether the data set was prepared anew since the engine's key was `since` (never for an engine
/// that keeps no preparation).
bool prepared_anew(py::handle experiment, py::handle since);

/// The notice of a page built for another preparation than the one in force.
std::string page_outdated_text(py::handle experiment, const char* page);

/// "<what> failed: <type>: <message>", with the error's text escaped (`what` is markup already).
std::string failed(const std::string& what, const py::error_already_set& error);

/// Whether the engine has a model registered under `name` already (an engine without a registry
/// to read has none).
bool already_registered(py::handle experiment, py::handle name);

/// `fn(b)` as a button's click handler, under the callback's own name.
template <typename Fn>
void on_click(const py::object& button, const char* name, Fn&& fn) {
  button.attr("on_click")(py::cpp_function(std::forward<Fn>(fn), py::name(name), py::arg("b")));
}

/// A leaderboard shown under a divider and its heading, in an area already entered.
void show_board(const char* heading, py::handle board, py::handle hightlight_row = py::none());

}  // namespace ombrix::trainerdeck
