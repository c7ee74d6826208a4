// Plain Python classes whose methods are C++ functions.
#pragma once

#include <cstring>
#include <utility>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// A Python class built with `type(name, bases, namespace)` in a module, with C++ methods.
///
/// Instances are ordinary Python objects: state lives in the instance `__dict__`, subclasses
/// override methods, and methods reach each other through `self`, so overrides hold.
class PyClass {
 public:
  /// `class <name>(<bases>)` with docstring `doc`, bound as the module attribute `name`.
  PyClass(const py::module_& module, const char* name, const char* doc, py::tuple bases = py::tuple());

  /// Adds a method; its first C++ parameter is `self` (a `py::object`). `__init__` is an
  /// ordinary method here: it receives the plain instance that `type()` made.
  template <typename Func, typename... Extra>
  PyClass& def(const char* name, Func&& f, const Extra&... extra) {
    // pybind11 takes a function named `__init__` for a constructor of its own objects, so that
    // one is made under another name and called through a plain method named `__init__`.
    const bool init = std::strcmp(name, "__init__") == 0;
    py::cpp_function method(std::forward<Func>(f), py::name(init ? "init" : name), py::is_method(cls_), extra...);
    py::setattr(cls_, name, init ? plain_init(method) : method);
    return *this;
  }

  /// Adds a static method.
  template <typename Func, typename... Extra>
  PyClass& def_static(const char* name, Func&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<Func>(f), py::name(name), py::scope(cls_), extra...);
    py::setattr(cls_, name, py::staticmethod(fn));
    return *this;
  }

  /// The class object.
  const py::object& type() const { return cls_; }

 private:
  // A method named `__init__` that calls `method` with the arguments it is given.
  static py::object plain_init(const py::object& method);

  py::object cls_;
};

}  // namespace ombrix::interop
