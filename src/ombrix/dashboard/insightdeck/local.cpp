// The local interpretation: the engine's exact explanation of one sample, chosen by its index.

#include <string>

#include "insightdeck.hpp"
#include "ombrix/interop/panel.hpp"

namespace ombrix::insightdeck {

// Builds a panel with an index box and a bar chart that explains the chosen sample.
// interactive_output runs the callback once at the start and again whenever the index changes;
// each run asks the experiment for a new explanation of the model registered at that moment and
// plots its four parts.
py::object interpret_local_panel(py::object self) {
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  // Indices run over the data set's rows, 0 to the last one; a box that went one further would
  // offer an index no sample has.
  const py::ssize_t rows = py::cast<py::ssize_t>(self.attr("experiment").attr("data").attr("x").attr("shape")[py::int_(0)]);
  py::object ex_index = widgets.attr("BoundedIntText")(
      py::arg("value") = 0, py::arg("min") = 0, py::arg("max") = rows > 0 ? rows - 1 : 0, py::arg("disabled") = false,
      py::arg("style") = interop::initial_style(), py::arg("layout") = interop::layout_width(ns, "50%"));

  py::cpp_function local_interpret(
      [self](py::object idx) {
        py::object result = self.attr("experiment").attr("local_interpret")(
            py::arg("reg_model_name") = self.attr("reg_model_name"), py::arg("sample_index") = idx);
        py::tuple items(result);
        const py::ssize_t count = py::len(items);
        // The count is checked before any part is used, with the messages Python gives for a
        // failed unpacking. A result of three parts ends in "expected 4, got 3" and nothing is
        // plotted.
        if (count != 4)
          throw py::value_error(count > 4 ? "too many values to unpack (expected 4)"
                                          : "not enough values to unpack (expected 4, got " + std::to_string(count) + ")");
        ns["PlotHBar"]().attr("plot")(py::arg("X") = items[py::int_(0)], py::arg("height") = items[py::int_(1)],
                                      py::arg("value") = items[py::int_(2)], py::arg("title") = items[py::int_(3)]);
      },
      py::name("_local_interpret"), py::arg("idx"));

  py::object local_name = widgets.attr("HTML")("<h4>Local Exact Interpretability:</h4>");
  py::object index_label = widgets.attr("HTML")("<p>Sample Index:</p>");
  py::object local_ui0 = widgets.attr("HBox")(
      py::make_tuple(index_label, om.attr("margin_right")("5px"), ex_index),
      py::arg("layout") = interop::layout(ns, py::dict(py::arg("width") = "50%", py::arg("align_items") = "center")));
  // The key idx must match the callback's argument name. With an empty data set the box stays at
  // 0, and this first run still asks for sample 0.
  py::object local_out0 = widgets.attr("interactive_output")(local_interpret, py::dict(py::arg("idx") = ex_index));
  return widgets.attr("VBox")(py::make_tuple(
      local_name, local_ui0, om.attr("margin_top")("5px"),
      widgets.attr("Box")(py::make_tuple(local_out0), py::arg("layout") = interop::layout_width(ns, "50%"))));
}

}  // namespace ombrix::insightdeck
