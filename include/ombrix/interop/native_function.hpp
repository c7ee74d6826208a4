// C++ functions that Python's tools read like Python functions: their signature (names and
// defaults) and docstring show in `inspect.signature`, `help()` and IPython's inspector.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include <pybind11/pybind11.h>

namespace ombrix::interop {

namespace py = pybind11;

/// What a binding declares about a callable besides its body: its parameters in order (a null
/// default marks a required one) and its docstring (null: none).
struct Declared {
  struct Parameter {
    std::string name;
    py::object default_value;
  };
  std::vector<Parameter> parameters;
  const char* doc = nullptr;
};

namespace detail {

inline void take(Declared& declared, const py::arg_v& a) { declared.parameters.push_back({a.name, a.value}); }
inline void take(Declared& declared, const py::arg& a) { declared.parameters.push_back({a.name, py::object()}); }
inline void take(Declared& declared, const char* doc) { declared.doc = doc; }
// Any other pybind11 option (a return policy, keep_alive, ...) declares nothing shown.
template <typename T>
void take(Declared&, const T&) {}

template <typename F>
struct arity : arity<decltype(&F::operator())> {};
template <typename R, typename... A>
struct arity<R (*)(A...)> : std::integral_constant<std::size_t, sizeof...(A)> {};
template <typename C, typename R, typename... A>
struct arity<R (C::*)(A...)> : std::integral_constant<std::size_t, sizeof...(A)> {};
template <typename C, typename R, typename... A>
struct arity<R (C::*)(A...) const> : std::integral_constant<std::size_t, sizeof...(A)> {};

}  // namespace detail

/// The parameters and the docstring among the pybind11 options of one `def`.
template <typename... Extra>
Declared declared(const Extra&... extra) {
  Declared result;
  (detail::take(result, extra), ...);
  return result;
}

/// Whether `f` names the parameters it takes after its first `implicit` ones (`self`): pybind11
/// would show unnamed ones as arg0, arg1, ...
template <typename Func, typename... Extra>
constexpr bool names_its_parameters(std::size_t implicit) {
  constexpr std::size_t named = (std::size_t{0} + ... + std::is_base_of_v<py::arg, Extra>);
  return named > 0 || detail::arity<std::decay_t<Func>>::value == implicit;
}

/// A Python callable that calls `target` with the arguments it is given and shows `declared`:
/// `__signature__` (an `inspect.Signature` holding the default objects themselves), `__doc__`,
/// `__name__`, `__qualname__` and `__module__`. As a class attribute it binds to instances as a
/// Python function does, so the same object serves as method, static method or function.
py::object native_function(const py::object& target, const char* name, const std::string& qualname,
                           const py::object& module_name, const Declared& declared);

/// Binds `f` as the function `name` of `module`, its signature and docstring taken from the
/// `py::arg` list and the text among `extra`.
template <typename Func, typename... Extra>
void def_function(const py::module_& module, const char* name, Func&& f, const Extra&... extra) {
  static_assert(names_its_parameters<Func, Extra...>(0), "name every parameter with py::arg");
  py::cpp_function target(std::forward<Func>(f), py::name(name), py::scope(module), extra...);
  py::setattr(module, name, native_function(target, name, name, module.attr("__name__"), declared(extra...)));
}

}  // namespace ombrix::interop
