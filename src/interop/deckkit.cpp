/*
 * Builds notebook panels from ipywidgets and keeps computed results as attributes of self for
 * later views to draw from. store_run is the centre: it runs a computation, saves its parts under
 * given names, and on failure removes them and puts a notice in the dependent views. stored_result
 * is the reading side and shows the same notice when the attribute is absent. tabbed_panel builds
 * its tabs up front behind a progress bar, while robustness_tab links a computing view to one that
 * only redraws.
 */
#include "ombrix/interop/deckkit.hpp"

#include <string>

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::interop {

namespace {

constexpr const char* kFailedRun = "The run failed, so there is no result to show.";



// After a failed run: the stored result goes, and the views that draw from it say so.
void forget(const Namespace& ns, py::handle self, const std::vector<const char*>& names,
            const std::vector<Dependent>& dependents) {
  // The attribute may be absent already, as when the first run fails, and delattr would then
  // raise.
  for (const char* name : names)
    if (py::hasattr(self, name)) py::delattr(self, name);
  // The slot may be null or still hold no widget if the panel is not fully built; there is nothing
  // to write into then.
  for (const Dependent& view : dependents)
    if (view.area && *view.area) show_notice(ns, *view.area, "error", kFailedRun);
}

}  // namespace

void bind_unused_panel_imports(const Namespace& ns) {
  try {
    ns.import_from("turtle", {"width"});
  } catch (py::error_already_set& e) {
    // A Python built without Tk has no turtle graphics; nothing in the panels draws with them.
    if (!e.matches(PyExc_ImportError)) throw;
  }
  ns.import_from("ombrix.dashboard.css", {"css_class"});
  ns.import_from("ombrix.dashboard.util", {"is_colab"});
  ns.import_from("IPython.display", {"Javascript", "HTML"});
}

// Has to run before side_by_side, which reads both attributes. Two boxes and the spacer take 2 *
// 45 + 1 = 91% of the row, or 2 * 36 + 18 = 90% on colab, which leaves room for the gap.
void set_platform_widths(py::handle self) {
  const bool colab = equals_text(self.attr("platform"), "colab");
  self.attr("widget_size") = colab ? "36%" : "45%";
  self.attr("space_size") = colab ? "18%" : "1%";
}

// Five multiples of the step, starting at 0: step 0.01 gives 0, 0.01, 0.02, 0.03 and 0.04.
// Rounding removes float residue, as 3 * 0.1 would otherwise read 0.30000000000000004.
py::list noise_levels(const Namespace& ns, py::handle step) {
  py::object round = ns["np"].attr("round");
  py::object value = py::reinterpret_borrow<py::object>(step);
  py::list levels;
  for (int i = 0; i < 5; ++i) levels.append(round(py::int_(i) * value, 5));
  return levels;
}

// The ratios 0.1 to 0.9, rounded for the same reason as the noise levels.
py::list worst_ratios(const Namespace& ns) {
  py::object round = ns["np"].attr("round");
  py::list ratios;
  for (int k = 1; k <= 9; ++k) ratios.append(round(py::int_(k) * py::float_(0.1), 2));
  return ratios;
}

py::object side_by_side(const Namespace& ns, py::handle self, py::handle left, const char* gap, py::handle right,
                        py::object row_layout) {
  py::object widgets = ns["widgets"];
  py::object widget_size = self.attr("widget_size");
  py::list children;
  children.append(widgets.attr("Box")(py::make_tuple(left), py::arg("layout") = layout(ns, py::dict(py::arg("width") = widget_size))));
  children.append(ns["OmWidget"].attr("margin_right")(gap));
  children.append(widgets.attr("Box")(py::make_tuple(right), py::arg("layout") = layout(ns, py::dict(py::arg("width") = widget_size))));
  children.append(widgets.attr("Box")(py::arg("layout") = layout(ns, py::dict(py::arg("width") = self.attr("space_size")))));
  return widgets.attr("HBox")(children, py::arg("layout") = row_layout);
}

py::object notice_box(const Namespace& ns, const char* text) {
  py::object message = ns["widgets"].attr("HTML")(notice("warn", text));
  return ns["widgets"].attr("Box")(py::make_tuple(message));
}

// names must not be empty. With one name the result is stored whole; with more it is unpacked like
// a Python tuple assignment, and its length has to match. The result is also returned, so the
// caller can draw from it at once.
py::object store_run(const Namespace& ns, py::handle self, const std::vector<const char*>& names,
                     const std::function<py::object()>& compute, const std::vector<Dependent>& dependents) {
  // The first name stands for all of them, since they are set and removed together. It is absent
  // after a failed run and before the first one.
  const bool had_failed = !py::hasattr(self, names.front());
  py::object result;
  std::vector<py::object> items;
  try {
    result = compute();
    if (names.size() == 1) {
      items.push_back(result);
    } else {
      for (py::handle item : result) items.push_back(py::reinterpret_borrow<py::object>(item));
      if (items.size() != names.size()) {
        const std::string expected = std::to_string(names.size());
        // Two items for three names give "not enough values to unpack (expected 3, got 2)", as
        // Python would say. Thrown inside the try, so a wrong count is handled as a failed run
        // too.
        throw py::value_error(items.size() > names.size()
                                  ? "too many values to unpack (expected " + expected + ")"
                                  : "not enough values to unpack (expected " + expected + ", got " +
                                        std::to_string(items.size()) + ")");
      }
    }
  } catch (...) {
    forget(ns, self, names, dependents);
    throw;
  }
  // Attributes are set only after the computation and the count check have succeeded, so a bad run
  // never leaves a mix of old and new parts.
  for (std::size_t i = 0; i < names.size(); ++i) py::setattr(self, names[i], items[i]);
  // After a failure the dependent views show the notice, which this redraw replaces. If a result
  // was already there, they are not redrawn from here.
  if (had_failed) {
    for (const Dependent& view : dependents) {
      if (!view.area || !*view.area) continue;
      redraw(ns, *view.area, view.redraw);
    }
  }
  return result;
}

// Turns a Python ValueError, subclasses included, into Refused with its message, for
// notice_when_refused to show. Other Python errors pass through unchanged.
py::object refusing(const std::function<py::object()>& call) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_ValueError)) throw;
    throw Refused{py::str(error.value()).cast<std::string>()};
  }
}

void notice_when_refused(const Namespace& ns, const std::function<void()>& body) {
  try {
    body();
  } catch (const Refused& refused) {
    // The text may quote user data such as column names, so it is escaped before it becomes HTML.
    display(ns, widget(ns, "HTML")(notice("error", escape_html(refused.text))));
  }
}

// None means that the notice has been displayed, so callers test for it and draw nothing.
py::object stored_result(const Namespace& ns, py::handle self, const char* name) {
  if (py::hasattr(self, name)) return self.attr(name);
  display(ns, widget(ns, "HTML")(notice("error", kFailedRun)));
  return py::none();
}

// Each tab is a label and the name of a method of self. The methods run one after another before
// the switcher exists, so changing tabs later only shows finished widgets. The progress line is
// displayed directly, while the finished panel is returned for the caller to display.
py::object tabbed_panel(const Namespace& ns, py::handle self,
                        const std::vector<std::pair<const char*, const char*>>& tabs, const FrameStyle& style) {
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::list names;
  for (const auto& tab : tabs) names.append(tab.first);

  py::object pro = style.description_width == DescriptionWidth::Initial
                       ? widgets.attr("IntProgress")(py::arg("min") = 0, py::arg("max") = tabs.size(),
                                                     py::arg("description") = style.description,
                                                     py::arg("style") = initial_style())
                       : widgets.attr("IntProgress")(py::arg("min") = 0, py::arg("max") = tabs.size(),
                                                     py::arg("description") = style.description);
  pro.attr("value") = 0;
  py::object progress_out = widgets.attr("Output")();
  py::object captain_out = widgets.attr("Output")();
  py::object line = widgets.attr("HBox")(py::make_tuple(progress_out, om.attr("margin_right")("5px"), captain_out),
                                         py::arg("layout") = widgets.attr("Layout")(py::arg("align_items") = "center"));
  if (style.line == ProgressLine::NoMargin) {
    ns["display"](with_class(line, "no-margin"));
  } else {
    ns["display"](widgets.attr("VBox")(py::make_tuple(om.attr("margin_top")("5px"), line)));
  }
  // Inside the Output widget's context, display writes into that widget, which lets the bar be
  // cleared separately at the end.
  with_context(progress_out, [&] { ns["display"](pro); });

  py::dict built;
  for (const auto& tab : tabs) {
    redraw(ns, captain_out, [&] {
      display(ns, widgets.attr("HTML")(std::string("<p>Calculating ") + tab.first + style.stage_dots + "</p>"));
    });
    // The label is the key, so two tabs with the same label would leave only the later one.
    built[tab.first] = self.attr(tab.second)();
    pro.attr("value") = py::object(pro.attr("value")) + py::int_(1);
  }

  py::object toggle_buttons = widgets.attr("ToggleButtons")(py::arg("options") = names, py::arg("description") = "",
                                                            py::arg("disabled") = false, py::arg("button_style") = "");
  if (style.switcher_class) with_class(toggle_buttons, style.switcher_class);
  // The callback outlives this function, so it captures by value. built is a handle, which keeps
  // the dict and its widgets alive.
  py::cpp_function show_tab(
      [ns, built](py::object toggle) {
        py::object show_int = ns["widgets"].attr("Box")(py::make_tuple(built[toggle]));
        ns["display"](with_class(show_int, "inner-padding"));
      },
      py::arg("toggle"));
  // interactive_output calls show_tab straight away for the selected tab, so built has to be
  // filled by now. The dict key must match the callback's argument name.
  py::object inter_out = widgets.attr("interactive_output")(show_tab, py::dict(py::arg("toggle") = toggle_buttons));
  progress_out.attr("clear_output")();
  captain_out.attr("clear_output")();
  return widgets.attr("VBox")(py::make_tuple(toggle_buttons, inter_out));
}

// Builds two linked views: the left one computes and stores the robustness result whenever the
// feature or step changes, and the right one draws that stored result for the chosen noise level
// without computing again.
py::object robustness_tab(const Namespace& ns, py::handle self_handle, const RobustTab& tab) {
  py::object self = py::reinterpret_borrow<py::object>(self_handle);
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::dict style = initial_style();
  py::object numer = self.attr("numer_feature_lis");

  py::list perturb_options;
  perturb_options.append("All Features");
  for (py::handle name : numer) perturb_options.append(name);
  py::object perturb = widgets.attr("Dropdown")(py::arg("options") = perturb_options, py::arg("value") = "All Features",
                                                py::arg("disabled") = false, py::arg("style") = style,
                                                py::arg("layout") = layout_width(ns, "20%"));
  // Both forms end up 20% wide: either the field carries the width itself, or the Box put around
  // it below does.
  py::object step_box =
      tab.step_in_box
          ? widgets.attr("BoundedFloatText")(py::arg("value") = 0.01, py::arg("min") = 0, py::arg("max") = 100,
                                             py::arg("step") = 0.01, py::arg("disabled") = false, py::arg("style") = style)
          : widgets.attr("BoundedFloatText")(py::arg("value") = 0.01, py::arg("min") = 0, py::arg("max") = 100,
                                             py::arg("step") = 0.01, py::arg("disabled") = false, py::arg("style") = style,
                                             py::arg("layout") = layout_width(ns, "20%"));
  py::list levels = noise_levels(ns, step_box.attr("value"));
  py::object level = widgets.attr("Dropdown")(py::arg("options") = levels, py::arg("value") = levels[0],
                                              py::arg("disabled") = false, py::arg("style") = style,
                                              py::arg("layout") = layout_width(ns, "20%"));

  const char* result = tab.result;
  // Kept by the widget callbacks after this function returns, hence the captures by value. result
  // is a bare pointer, so the name it points to must live as long as the panel.
  auto draw_level = [self, result, ns](py::object std_) {
    py::object stored = stored_result(ns, self, result);
    if (!stored.is_none()) stored.attr("plot_resilience")(py::arg("std_") = std_);
  };
  // Shared and empty at first, because robust needs the slot before the right-hand widget exists.
  // It is filled once resi_out is made, and store_run skips it until then.
  AreaSlot resi_area = std::make_shared<py::object>();
  Dependent resi_view{resi_area, [draw_level, level] { draw_level(level.attr("value")); }};
  std::function<py::object()> models = tab.models;
  py::cpp_function robust(
      [self, ns, result, models, level, resi_view](py::object feature, py::object step) {
        py::list features;
        py::object chosen = self.attr("numer_feature_lis");
        if (!equals_text(feature, "All Features")) {
          features.append(feature);
          chosen = features;
        }
        // models() is called inside the computation, so an error in it counts as a failed run as
        // well.
        py::object stored = store_run(
            ns, self, {result}, [&] { return self.attr("experiment").attr("get_robust")(models(), chosen, step); },
            {resi_view});
        stored.attr("plot_robust")();
        // 0 is the first entry of the old and the new list alike, so the selection is valid on
        // both sides of the change of options. The result is stored by now, so a redraw set off
        // here finds the new one.
        level.attr("value") = 0;
        level.attr("options") = noise_levels(ns, step);
      },
      py::name(tab.robust_name), py::arg("feature"), py::arg(tab.step_keyword));
  py::cpp_function per_level([draw_level](py::object std_) { draw_level(std_); }, py::name(tab.resilience_name),
                             py::arg("std_"));

  py::dict robust_controls;
  robust_controls["feature"] = perturb;
  // interactive_output passes the controls by keyword, so this key has to be the name given to
  // robust's second argument.
  robust_controls[tab.step_keyword] = step_box;
  // Has to come before resi_out: creating it runs robust once, which stores the result that the
  // first drawing of per_level reads. In the other order, a fresh panel would open with the
  // failure notice.
  py::object robust_out = widgets.attr("interactive_output")(robust, robust_controls);
  py::object resi_out = widgets.attr("interactive_output")(per_level, py::dict(py::arg("std_") = level));
  *resi_area = resi_out;

  py::object step_cell = tab.step_in_box
                             ? widgets.attr("Box")(py::make_tuple(step_box), py::arg("layout") = layout_width(ns, "20%"))
                             : step_box;
  py::object controls = widgets.attr("HBox")(py::make_tuple(
      widgets.attr("HTML")("Perturb:"), perturb, om.attr("margin_right")("10px"), widgets.attr("HTML")("Noise Step:"),
      step_cell, om.attr("margin_right")("10px"), widgets.attr("HTML")("Noise Level:"), level));
  py::object results = with_class(
      side_by_side(ns, self, robust_out, "30px", resi_out,
                   widgets.attr("Layout")(py::arg("justify_content") = "space-between")),
      "fix-img");
  return widgets.attr("VBox")(py::make_tuple(controls, om.attr("margin_top")("10px"), results),
                              py::arg("layout") = layout_width(ns, "100%"));
}

}  // namespace ombrix::interop
