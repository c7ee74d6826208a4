/*
 * Builds notebook widgets and draws into output areas, looking up `widgets`, `display` and
 * `clear_output` in the Namespace it is given, which must hold them by then. Drawing goes through
 * `redraw`, which clears the area and runs a body inside its context; the notice functions supply
 * bodies that display HTML.
 */
#include "ombrix/interop/panel.hpp"

#include "ombrix/interop/context.hpp"

namespace ombrix::interop {

py::object widget(const Namespace& ns, const char* kind) { return ns["widgets"].attr(kind); }

py::object layout(const Namespace& ns, const py::dict& layout) { return widget(ns, "Layout")(**layout); }

py::object layout_width(const Namespace& ns, const char* width) {
  py::dict l;
  l["width"] = width;
  return layout(ns, l);
}

py::dict initial_style() {
  py::dict style;
  style["description_width"] = "initial";
  return style;
}

py::object with_class(py::object widget, const char* css_class) {
  widget.attr("add_class")(css_class);
  return widget;
}

py::object action_button(const Namespace& ns, const char* description, py::handle layout, const char* icon) {
  py::dict kwargs;
  kwargs["description"] = description;
  kwargs["button_style"] = "danger";
  // A None layout or null icon is left out of the call, so the widget keeps its own default.
  if (!layout.is_none()) kwargs["layout"] = layout;
  if (icon != nullptr) kwargs["icon"] = icon;
  return with_class(widget(ns, "Button")(**kwargs), "obtn");
}

void display(const Namespace& ns, py::handle obj) { ns["display"](obj); }

bool redraw(const Namespace& ns, py::handle area, const std::function<void()>& body) {
  return with_context(area, [&] {
    ns["clear_output"]();
    body();
  });
}

bool show_notice(const Namespace& ns, py::handle area, std::string_view kind, std::string_view text, Quote quote) {
  return redraw(ns, area, [&] { display(ns, widget(ns, "HTML")(notice(kind, text, quote))); });
}

bool show_notices(const Namespace& ns, py::handle area, const Notices& notices, Quote quote) {
  return redraw(ns, area, [&] {
    // The loop sits inside one redraw, since a show_notice for each entry would clear the one
    // before.
    for (const auto& [kind, text] : notices) display(ns, widget(ns, "HTML")(notice(kind, text, quote)));
  });
}

}  // namespace ombrix::interop
