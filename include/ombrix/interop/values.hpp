// Python value semantics that C++ code needs again and again.
#pragma once

#include <string>
#include <utility>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// `bool(value)`, raising what `__bool__` or `__len__` raises.
bool truthy(py::handle value);

/// `format(value, "")`: the text Python's string formatting gives a value.
std::string format_text(py::handle value);

/// `a == b`, compared as Python compares them.
bool equals_value(py::handle a, py::handle b);

/// `value == text`, compared as Python compares them.
bool equals_text(py::handle value, const char* text);

/// Whether `value` is a `str` holding exactly `text`: for a setting named by text, which another
/// kind of value never names, whatever its `==` says.
bool is_text(py::handle value, const char* text);

/// The text of a `str`, or "" for any other value.
std::string text_or_empty(py::handle value);

/// `item in container`.
bool contains(py::handle container, py::handle item);

/// `[items...]`, each item converted as pybind11 converts call arguments.
template <typename... Items>
py::list list_of(Items&&... items) {
  py::list list;
  (list.append(std::forward<Items>(items)), ...);
  return list;
}

/// `type(value).__name__`.
std::string type_name(py::handle value);

/// The `repr` of each item of `items`, joined by ", ": how a message lists names or keys.
std::string reprs_joined(py::handle items);

}  // namespace ombrix::interop
