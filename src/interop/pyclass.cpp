#include "ombrix/interop/pyclass.hpp"

namespace ombrix::interop {

PyClass::PyClass(const py::module_& module, const char* name, const char* doc, py::tuple bases) {
  py::dict body;
  body["__module__"] = module.attr("__name__");
  body["__qualname__"] = name;
  body["__doc__"] = doc;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  cls_ = type(name, bases, body);
  py::setattr(module, name, cls_);
}

void PyClass::plain_method(const py::cpp_function& method) {
  py::handle function = py::detail::get_function(method);
  if (!function || !PyCFunction_Check(function.ptr())) return;
  py::handle record = PyCFunction_GET_SELF(function.ptr());
  if (!record) return;
  py::detail::function_record* rec = py::detail::function_record_ptr_from_PyObject(record.ptr());
  for (; rec != nullptr; rec = rec->next) rec->is_constructor = false;
}

PyClass& PyClass::attr(const char* name, py::handle value) {
  py::setattr(cls_, name, value);
  return *this;
}

}  // namespace ombrix::interop
