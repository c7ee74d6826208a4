/*
 * Lets C++ code read, set and import names in the globals of one Python module. Lookups go to the
 * module object each time, so a name rebound from Python is seen by the next one. `bind` must run
 * first, because the other methods all work through `module_`.
 */
#include "ombrix/interop/namespace.hpp"

namespace ombrix::interop {

void Namespace::bind(const py::module_& module) {
  module_ = module.ptr();
  // Holds a reference of its own, so the module outlives the caller's handle.
  Py_INCREF(module_);
}

py::object Namespace::operator[](const char* name) const { return py::handle(module_).attr(name); }

py::object Namespace::builtin(const char* name) const {
  // A module global shadows the builtin, as in Python. Null means either absent or failed, hence
  // the PyErr_Occurred check.
  PyObject* own = PyDict_GetItemWithError(PyModule_GetDict(module_), py::str(name).ptr());  // borrowed
  if (own != nullptr) return py::reinterpret_borrow<py::object>(own);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::module_::import("builtins").attr(name);
}

void Namespace::set(const char* name, py::handle value) const { py::setattr(py::handle(module_), name, value); }

void Namespace::import_as(const char* module, const char* alias) const {
  set(alias, py::module_::import(module));
}

void Namespace::import_from(const char* module, std::initializer_list<const char*> names) const {
  py::module_ source = py::module_::import(module);
  for (const char* name : names) {
    py::object value;
    try {
      value = source.attr(name);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_AttributeError)) throw;
      // A name missing from a module imported with `from` is an ImportError, as in Python.
      py::object submodule;
      // A package may not have loaded its submodule yet: for module "a" and name "b" this imports
      // "a.b".
      try {
        submodule = py::module_::import((std::string(module) + "." + name).c_str());
      } catch (py::error_already_set&) {
        throw py::import_error(std::string("cannot import name '") + name + "' from '" + module + "'");
      }
      value = submodule;
    }
    set(name, value);
  }
}

void Namespace::import_from_as(const char* module, const char* name, const char* alias) const {
  import_from(module, {name});
  // With equal names the binding is already right, and the delete below would remove it.
  if (std::string_view(name) != alias) {
    set(alias, (*this)[name]);
    py::delattr(py::handle(module_), name);
  }
}

bool Namespace::import_as_if_available(const char* module, const char* alias) const {
  try {
    import_as(module, alias);
    return true;
  } catch (py::error_already_set& e) {
    // ModuleNotFoundError is an ImportError too; other errors raised while the module loads still
    // propagate.
    if (!e.matches(PyExc_ImportError)) throw;
    return false;
  }
}

}  // namespace ombrix::interop
