// Plain Python classes whose methods are C++ functions.
#pragma once

#include <string_view>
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

  /// Adds a method; its first C++ parameter is `self` (a `py::object`). `__init__` is one too.
  template <typename Func, typename... Extra>
  PyClass& def(const char* name, Func&& f, const Extra&... extra) {
    // pybind11 runs a function named "__init__" as the constructor of a class of its own, which
    // these classes are not: that one is made under another name and then takes its own.
    const bool init = std::string_view(name) == "__init__";
    py::cpp_function method(std::forward<Func>(f), py::name(init ? "init" : name), py::is_method(cls_), extra...);
    if (init) rename_function(method, "__init__");
    py::setattr(cls_, name, method);
    return *this;
  }

  /// Adds a static method.
  template <typename Func, typename... Extra>
  PyClass& def_static(const char* name, Func&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<Func>(f), py::name(name), py::scope(cls_), extra...);
    py::setattr(cls_, name, py::staticmethod(fn));
    return *this;
  }

  /// Sets a class attribute.
  PyClass& attr(const char* name, py::handle value);

  /// The class object.
  const py::object& type() const { return cls_; }

 private:
  /// Sets the `__name__` of a method made by `def` to `name`, a text that outlives it.
  static void rename_function(const py::cpp_function& method, const char* name);

  py::object cls_;
};

}  // namespace ombrix::interop
