// Plain Python classes whose methods are C++ functions.
#pragma once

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
    py::cpp_function method(std::forward<Func>(f), py::name(name), py::is_method(cls_), extra...);
    plain_method(method);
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
  // pybind11 takes functions named `__init__` for constructors of its own instances; these
  // classes' instances are plain objects, so the method is marked as an ordinary one.
  static void plain_method(const py::cpp_function& method);

  py::object cls_;
};

}  // namespace ombrix::interop
