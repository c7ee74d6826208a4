// The importance row: feature importance on the left, effect importance (or the network's own
// chart of its local linear models) on the right, drawn once when the panel is built.

#include "insightdeck.hpp"
#include "ombrix/interop/context.hpp"
#include "ombrix/interop/panel.hpp"

namespace ombrix::insightdeck {

namespace {

// Draws two charts side by side into Output widgets that are created first and filled while the
// panel is built. The experiment supplies both results for the registered model name, and each is
// read by position: item 0 gives the bar labels, item 1 their heights. No callback is attached, so
// a later change of model shows only when the panel is built again.
void vi_interpret(py::handle interp, const char* title) {
  ns["PlotHBar"]().attr("plot")(py::arg("X") = interp[py::int_(0)], py::arg("height") = interp[py::int_(1)],
                                py::arg("title") = title);
}

}  // namespace

py::object vi_panel(py::object self, py::object space_layout) {
  py::object widgets = ns["widgets"];
  py::object widget_size = self.attr("widget_size");
  // Each call makes a separate layout object, so resizing one output later does not resize the
  // other.
  auto sized = [&] { return interop::layout(ns, py::dict(py::arg("width") = widget_size)); };
  py::object vi_output = widgets.attr("Output")(py::arg("layout") = sized());
  py::object ei_output = widgets.attr("Output")(py::arg("layout") = sized());

  py::object experiment = self.attr("experiment");
  py::object name = self.attr("reg_model_name");
  py::object interp_vi = experiment.attr("interpret_vi")(name);
  py::object interp_ei = experiment.attr("interpret_ei")(name);

  interop::with_context(vi_output, [&] {
    const bool relu = family_of(estimator_class(self)) == Family::ReluDnn;
    vi_interpret(interp_vi, relu ? "LLM Feature Importance" : "Feature Importance");
  });
  // None means that there is no effect importance to chart. The stored result then draws its own
  // plot, so it must have a pc_plot method.
  if (!interp_ei.is_none()) {
    interop::with_context(ei_output, [&] { vi_interpret(interp_ei, "Effect Importance"); });
  } else {
    interop::with_context(ei_output, [&] {
      model_entry(self, "res_inter")
          .attr("pc_plot")(py::arg("figsize") = py::make_tuple(8, 6), py::arg("xlabel_rotation") = 90);
      ns["plt"].attr("show")();
    });
  }

  py::object vi_out = widgets.attr("HBox")(
      py::make_tuple(vi_output, ns["OmWidget"].attr("margin_right")("30px"), ei_output, space_layout),
      py::arg("layout") = interop::layout(
          ns, py::dict(py::arg("justify_content") = self.attr("space_style"), py::arg("height") = widget_size)));
  return widgets.attr("VBox")(py::make_tuple(vi_out));
}

}  // namespace ombrix::insightdeck
