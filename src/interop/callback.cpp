/*
 * Wraps a bound C++ function in a partial object whose signature lists the given parameter names,
 * for callers that inspect a callback.
 */
#include "ombrix/interop/callback.hpp"

namespace ombrix::interop {

py::object named_callback(const py::cpp_function& fn, std::initializer_list<const char*> names) {
  py::module_ inspect = py::module_::import("inspect");
  py::object parameter = inspect.attr("Parameter");
  py::list parameters;
  for (const char* name : names) parameters.append(parameter(name, parameter.attr("POSITIONAL_OR_KEYWORD")));
  // A partial object takes attributes, and `inspect.signature` reads `__signature__` first.
  py::object callback = py::module_::import("functools").attr("partial")(fn);
  callback.attr("__signature__") = inspect.attr("Signature")(parameters);
  // A partial has no `__name__` of its own, so reading it would raise without this.
  callback.attr("__name__") = fn.attr("__name__");
  return callback;
}

}  // namespace ombrix::interop
