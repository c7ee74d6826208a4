// Callbacks for toolkit calls that bind their arguments by parameter name.
#pragma once

#include <initializer_list>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// `fn` as a callable whose signature is `(names...)`, so that `interactive` and
/// `interactive_output` see the parameter names (a C++ function shows no signature of its own).
py::object named_callback(const py::cpp_function& fn, std::initializer_list<const char*> names);

}  // namespace ombrix::interop
