/*
 * Wraps Python object operations as plain C++ results. The C API reports failure as -1 or null,
 * which is rethrown as py::error_already_set so that it cannot pass for an answer.
 */
#include "ombrix/interop/values.hpp"

namespace ombrix::interop {

bool truthy(py::handle value) {
  int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

std::string format_text(py::handle value) {
  py::str empty("");
  py::object text = py::reinterpret_steal<py::object>(PyObject_Format(value.ptr(), empty.ptr()));
  if (!text) throw py::error_already_set();
  return text.cast<std::string>();
}

bool equals_value(py::handle a, py::handle b) {
  // Identical objects count as equal without calling `__eq__`, so one NaN object equals itself.
  int same = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

bool equals_text(py::handle value, const char* text) { return equals_value(value, py::str(text)); }

bool is_text(py::handle value, const char* text) {
  // Unlike `equals_text`, a value that is not a str gives false without running its `__eq__`.
  return PyUnicode_Check(value.ptr()) && value.cast<std::string>() == text;
}

std::string text_or_empty(py::handle value) {
  return PyUnicode_Check(value.ptr()) ? value.cast<std::string>() : std::string();
}

bool contains(py::handle container, py::handle item) {
  // Same as Python's `in`, so a str container matches substrings.
  int found = PySequence_Contains(container.ptr(), item.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

std::string type_name(py::handle value) { return py::type::handle_of(value).attr("__name__").cast<std::string>(); }

std::string reprs_joined(py::handle items) {
  std::string text;
  for (py::handle item : items) text += (text.empty() ? "" : ", ") + py::repr(item).cast<std::string>();
  return text;
}

}  // namespace ombrix::interop
