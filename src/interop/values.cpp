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

std::string type_name(py::handle value) { return py::type::handle_of(value).attr("__name__").cast<std::string>(); }

}  // namespace ombrix::interop
