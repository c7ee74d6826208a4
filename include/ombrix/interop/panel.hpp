// Idioms every panel repeats: widgets made through the module's `widgets`, action buttons, and
// output areas redrawn with the module's own `display` and `clear_output`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <pybind11/pybind11.h>

#include "ombrix/interop/html.hpp"
#include "ombrix/interop/namespace.hpp"

namespace ombrix::interop {

namespace py = pybind11;

/// The ipywidgets class `kind`, looked up through the module's name `widgets` at call time.
py::object widget(const Namespace& ns, const char* kind);

/// `widgets.Layout(**layout)`.
py::object layout(const Namespace& ns, const py::dict& layout);

/// `widgets.Layout(width=width)`.
py::object layout_width(const Namespace& ns, const char* width);

/// The style `{"description_width": "initial"}`: a description as wide as its text.
py::dict initial_style();

/// `widget.add_class(css_class)`; returns the widget.
py::object with_class(py::object widget, const char* css_class);

/// An action button: `widgets.Button(description=, button_style="danger", [layout=], [icon=])`
/// with the style-sheet class `obtn`; `layout` None keeps the toolkit's default.
py::object action_button(const Namespace& ns, const char* description, py::handle layout = py::none(),
                         const char* icon = nullptr);

/// `display(obj)` through the module's name `display`, looked up now.
void display(const Namespace& ns, py::handle obj);

/// Inside `area` as `with area:`, the module's `clear_output()` then `body`. An error of the body
/// stays in the area when the area keeps it (as a kernel's `Output` does); returns whether the
/// body ran to its end.
bool redraw(const Namespace& ns, py::handle area, const std::function<void()>& body);

/// `redraw` of `area` with one `widgets.HTML` of the notice paragraph `notice(kind, text, quote)`.
bool show_notice(const Namespace& ns, py::handle area, std::string_view kind, std::string_view text,
                 Quote quote = Quote::Single);

/// Notices shown together, each a kind ("info", "warn", "error") and its text.
using Notices = std::vector<std::pair<std::string, std::string>>;

/// `redraw` of `area` with one `widgets.HTML` per notice, in order.
bool show_notices(const Namespace& ns, py::handle area, const Notices& notices, Quote quote = Quote::Single);

}  // namespace ombrix::interop
