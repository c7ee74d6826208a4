/*
 * Creates a Python class at run time, publishes it on a module and fills it with methods wrapped
 * as native function objects. The wrappers take their module and qualified name from the finished
 * class, so the constructor's work comes first.
 */
#include "ombrix/interop/pyclass.hpp"

#include <string>

namespace ombrix::interop {

namespace {

// pybind11 wraps a method in an instance-method object; the function inside is what gets called.
py::object function_of(const py::object& method) {
  if (!PyInstanceMethod_Check(method.ptr())) return method;
  // The macro returns a borrowed reference, so the new object takes its own.
  return py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(method.ptr()));
}

}  // namespace

PyClass::PyClass(const py::module_& module, const char* name, const char* doc, py::tuple bases) {
  py::dict body;
  body["__module__"] = module.attr("__name__");
  body["__qualname__"] = name;
  body["__doc__"] = doc;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  cls_ = type(name, bases, body);
  py::setattr(module, name, cls_);
}

void PyClass::add_method(const char* name, const py::object& method, Declared declared) {
  // The null default marks `self` as required: a method declared with x and y shows `(self, x,
  // y)`.
  declared.parameters.insert(declared.parameters.begin(), {"self", py::object()});
  py::setattr(cls_, name, native(name, function_of(method), declared));
}

void PyClass::add_static(const char* name, const py::object& fn, const Declared& declared) {
  // Without staticmethod, access through an instance would pass that instance as first argument.
  py::setattr(cls_, name, py::staticmethod(native(name, fn, declared)));
}

py::object PyClass::native(const char* name, const py::object& target, const Declared& declared) const {
  const std::string qualname = cls_.attr("__qualname__").cast<std::string>() + "." + name;
  return native_function(target, name, qualname, cls_.attr("__module__"), declared);
}

}  // namespace ombrix::interop
