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

void PyClass::rename_function(const py::cpp_function& method, const char* name) {
  // A method is an instance-method object around the built-in function.
  PyObject* function = PyInstanceMethod_Check(method.ptr()) ? PyInstanceMethod_GET_FUNCTION(method.ptr()) : method.ptr();
  reinterpret_cast<PyCFunctionObject*>(function)->m_ml->ml_name = name;
}

PyClass& PyClass::attr(const char* name, py::handle value) {
  py::setattr(cls_, name, value);
  return *this;
}

}  // namespace ombrix::interop
