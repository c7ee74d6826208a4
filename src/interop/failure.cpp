/*
 * Turns Python exceptions raised under C++ code into values and text, and decides which names may
 * stand for a model. `attempt` hands back a caught error, which `error_text` can render.
 * `unusable_model_name` is the test and `unusable_name_reason` the wording for a name it rejects.
 * `registering_quietly` filters on the sentence built by `replaced_model_text`, so the two must
 * change together.
 */
#include "ombrix/interop/failure.hpp"

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::interop {

namespace {

constexpr const char* kPlaceholders[] = {"Select Model", "Select Data", "None", "All Features"};

bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

}  // namespace

std::optional<py::error_already_set> attempt(const std::function<void()>& body) {
  try {
    body();
  } catch (py::error_already_set& error) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they keep propagating
    // instead of being returned.
    if (!error.matches(PyExc_Exception)) throw;
    return std::move(error);
  } catch (py::builtin_exception& cpp_error) {
    // A pybind11 exception such as py::value_error has set no Python error yet; error_already_set
    // needs one to fetch.
    cpp_error.set_error();
    return py::error_already_set();
  }
  return std::nullopt;
}

std::string error_text(const py::error_already_set& error) {
  std::string text = type_name(error.value());
  std::string message = py::str(error.value()).cast<std::string>();
  // ValueError("bad") gives "ValueError: bad"; without a message only the type name remains.
  if (!message.empty()) text += ": " + message;
  return text;
}

bool unusable_model_name(py::handle name) {
  // The None object passes as usable here; only the text "None" is a placeholder.
  if (!PyUnicode_Check(name.ptr())) return false;
  const std::string text = name.cast<std::string>();
  if (blank(text)) return true;
  for (const char* placeholder : kPlaceholders)
    if (text == placeholder) return true;
  return false;
}

std::string unusable_name_reason(py::handle name) {
  const std::string text = py::str(name).cast<std::string>();
  if (blank(text)) return "a model name cannot be empty or blank";
  return "\"" + text + "\" cannot name a model: the model drop-downs use it for no choice";
}

std::string replaced_model_text(py::handle name) {
  return py::str(name).cast<std::string>() + " was registered before: the new model replaces the earlier one";
}

void registering_quietly(const Namespace& ns, const std::function<void()>& body) {
  py::object warnings = ns["warnings"];
  with_context(warnings.attr("catch_warnings")(), [&] {
    // The text of `replaced_model_text`, whatever the name.
    warnings.attr("filterwarnings")("ignore", py::arg("message") = "(?s).* was registered before: the new model "
                                                                  "replaces the earlier one$",
                                    py::arg("category") = py::handle(PyExc_UserWarning));
    body();
  });
}

}  // namespace ombrix::interop
