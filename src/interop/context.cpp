#include "ombrix/interop/context.hpp"

namespace ombrix::interop {

namespace {

// Calls `exit(manager, type, value, traceback)` for the pending error and tells whether the
// manager suppressed it.
bool exit_with_error(const py::object& exit, py::handle manager, py::error_already_set& error) {
  // An error raised from C++ has no traceback yet: the manager gets None, as for any missing one.
  py::object trace = error.trace() ? py::reinterpret_borrow<py::object>(error.trace()) : py::none();
  py::object suppress = exit(manager, error.type(), error.value(), trace);
  return suppress.ptr() != nullptr && PyObject_IsTrue(suppress.ptr()) == 1;
}

}  // namespace

bool with_context(py::handle manager, const std::function<void()>& body) {
  py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(manager));
  py::object exit = type.attr("__exit__");
  type.attr("__enter__")(manager);
  try {
    body();
  } catch (py::error_already_set& error) {
    if (!exit_with_error(exit, manager, error)) throw;
    return false;
  } catch (py::builtin_exception& cpp_error) {
    // A C++-side exception of a Python type: raise it as the Python exception it stands for,
    // so that the manager sees what a Python block would have raised.
    cpp_error.set_error();
    py::error_already_set error;
    if (!exit_with_error(exit, manager, error)) throw error;
    return false;
  }
  exit(manager, py::none(), py::none(), py::none());
  return true;
}

}  // namespace ombrix::interop
