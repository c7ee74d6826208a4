#include "ombrix/interop/pyclass.hpp"

namespace ombrix::interop {

namespace {

// The body of every `__init__`: the function it was made for, called as it is called.
PyObject* call_through(PyObject* method, PyObject* args, PyObject* kwargs) { return PyObject_Call(method, args, kwargs); }

PyMethodDef init_def = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_through)),
                        METH_VARARGS | METH_KEYWORDS, "Initialize self."};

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

py::object PyClass::plain_init(const py::object& method) {
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&init_def, method.ptr(), nullptr));
  if (!function) throw py::error_already_set();
  py::object bound = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!bound) throw py::error_already_set();
  return bound;
}

}  // namespace ombrix::interop
