// Plain Python classes whose methods are C++ functions.
#pragma once

#include <cstring>
#include <utility>
#include <pybind11/pybind11.h>

#include "ombrix/interop/native_function.hpp"

namespace ombrix::interop {

namespace py = pybind11;

/// A Python class built with `type(name, bases, namespace)` in a module, with C++ methods.
///
/// Instances are ordinary Python objects: state lives in the instance `__dict__`, subclasses
/// override methods, and methods reach each other through `self`, so overrides hold. Every
/// method shows the signature of its `py::arg` list and its docstring (`native_function`); the
/// class's signature is that of its `__init__`, as for a class written in Python.
class PyClass {
 public:
  /// `class <name>(<bases>)` with docstring `doc`, bound as the module attribute `name`.
  PyClass(const py::module_& module, const char* name, const char* doc, py::tuple bases = py::tuple());

  /// Adds a method; its first C++ parameter is `self` (a `py::object`), the others are named by
  /// `py::arg` in `extra`, which may also hold the docstring. `__init__` is an ordinary method
  /// here: it receives the plain instance that `type()` made.
  template <typename Func, typename... Extra>
  PyClass& def(const char* name, Func&& f, const Extra&... extra) {
    static_assert(names_its_parameters<Func, Extra...>(1), "name every parameter after self with py::arg");
    // pybind11 takes a function named `__init__` for a constructor of its own objects.
    const bool init = std::strcmp(name, "__init__") == 0;
    py::cpp_function method(std::forward<Func>(f), py::name(init ? "init" : name), py::is_method(cls_), extra...);
    add_method(name, method, declared(extra...));
    return *this;
  }

  /// Adds a static method.
  template <typename Func, typename... Extra>
  PyClass& def_static(const char* name, Func&& f, const Extra&... extra) {
    static_assert(names_its_parameters<Func, Extra...>(0), "name every parameter with py::arg");
    py::cpp_function fn(std::forward<Func>(f), py::name(name), py::scope(cls_), extra...);
    add_static(name, fn, declared(extra...));
    return *this;
  }

  /// The class object.
  const py::object& type() const { return cls_; }

 private:
  void add_method(const char* name, const py::object& method, Declared declared);
  void add_static(const char* name, const py::object& fn, const Declared& declared);
  py::object native(const char* name, const py::object& target, const Declared& declared) const;

  py::object cls_;
};

}  // namespace ombrix::interop
