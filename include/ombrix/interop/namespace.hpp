// A module's own namespace: the imports it binds and the names it looks up at call time.
#pragma once

#include <initializer_list>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// A handle on one extension module's namespace, kept for the life of the process.
///
/// Module code reads its imported names through it at call time (`ns["pd"]`), so a name
/// that a caller rebinds on the module (`module.pd = stub`) is what the next call sees.
class Namespace {
 public:
  /// Binds to `module`; called once, first thing in the module's initialisation.
  void bind(const py::module_& module);

  /// The module attribute `name`, looked up now.
  py::object operator[](const char* name) const;

  /// `import <module>` or `import <module> as <alias>`: binds the imported module as `alias`.
  void import_as(const char* module, const char* alias) const;

  /// `from <module> import <name>, ...`: binds each name under its own name.
  void import_from(const char* module, std::initializer_list<const char*> names) const;

  /// `from <module> import <name> as <alias>`.
  void import_from_as(const char* module, const char* name, const char* alias) const;

  /// As `import_as`, but binds nothing when the module cannot be imported; returns whether it bound.
  bool import_as_if_available(const char* module, const char* alias) const;

  /// The builtin `name` as module code sees it, looked up now: the module's own binding when it
  /// has one (as a Python module's global shadows a builtin), else the builtins module's.
  py::object builtin(const char* name) const;

  /// Binds `value` as the module attribute `name`.
  void set(const char* name, py::handle value) const;

 private:
  // A strong reference that is never released: modules outlive every call into them.
  PyObject* module_ = nullptr;
};

}  // namespace ombrix::interop
