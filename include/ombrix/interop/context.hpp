// Entering a Python context manager from C++, as a `with` statement does.
#pragma once

#include <functional>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// Runs `body` as the block of `with manager:`.
///
/// `__enter__` and `__exit__` are looked up on the manager's type. An exception raised by the
/// body is handed to `__exit__` with its type, value and traceback; it ends there when `__exit__`
/// returns a true value (an `Output` area inside a kernel shows it and swallows it) and is raised
/// again otherwise. A body that completes calls `__exit__(None, None, None)`.
/// Returns true when the body ran to its end.
bool with_context(py::handle manager, const std::function<void()>& body);

}  // namespace ombrix::interop
