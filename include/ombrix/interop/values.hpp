// Python value semantics that C++ code needs again and again.
#pragma once

#include <string>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// `bool(value)`, raising what `__bool__` or `__len__` raises.
bool truthy(py::handle value);

/// `format(value, "")`: the text Python's string formatting gives a value.
std::string format_text(py::handle value);

/// `type(value).__name__`.
std::string type_name(py::handle value);

}  // namespace ombrix::interop
