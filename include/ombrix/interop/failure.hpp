// Errors a panel reports instead of letting them end a callback, and the names a model cannot take.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::interop {

namespace py = pybind11;

/// Runs `body`; returns the error it raised, if any, so that the caller can report it. Only
/// errors of `Exception` are taken: an interrupt or an exit goes on as raised.
std::optional<py::error_already_set> attempt(const std::function<void()>& body);

/// "<type>: <message>" of an error (the type alone when the message is empty), as plain text.
std::string error_text(const py::error_already_set& error);

/// Whether `name` cannot name a model that a drop-down offers: a text that is blank, or that a
/// model drop-down uses for no choice ("Select Model", "Select Data", "None", "All Features").
bool unusable_model_name(py::handle name);

/// Why `name` (an unusable one) cannot name a model, as plain text.
std::string unusable_name_reason(py::handle name);

/// What a registration under a name already registered says: the earlier model is replaced.
std::string replaced_model_text(py::handle name);

/// Runs `body` (a registration) with the engine's warning of a replaced model silenced, through
/// the module's name `warnings`: a panel that says so in a notice of its own says it once.
void registering_quietly(const Namespace& ns, const std::function<void()>& body);

}  // namespace ombrix::interop
