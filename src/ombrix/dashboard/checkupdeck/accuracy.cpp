// The Accuracy tab: the model's score table and accuracy figure, then its residuals along a feature.

#include "checkupdeck.hpp"

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::checkupdeck {

using interop::with_class;

namespace {

// The levels of a categorical feature in code order, when the residuals name them, else None.
py::object residual_levels(py::handle res) {
  py::object record = py::reinterpret_borrow<py::object>(res);
  return record.contains("levels") ? py::object(record["levels"]) : py::object(py::none());
}

// A categorical axis lists its levels in code order, not in the order the samples meet them.
void order_levels(py::handle ax, py::handle levels) {
  if (!levels.is_none()) ax.attr("xaxis").attr("update_units")(ns["np"].attr("asarray")(levels));
}

// One scatter plot of residual against feature value, with a line at zero.
void draw_regressor_residuals(py::handle res, py::handle feature) {
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = py::make_tuple(8, 6));
  order_levels(plt.attr("gca")(), residual_levels(res));
  plt.attr("scatter")(res["x"], res["residual"]);
  plt.attr("title")(feature, py::arg("fontsize") = 15);
  plt.attr("axhline")(py::arg("y") = 0, py::arg("color") = "black", py::arg("linestyle") = "-");
  plt.attr("tight_layout")();
  plt.attr("show")();
}

// Feature values are in the user's units, so the horizontal range is the data's own; the
// residual magnitudes stay within [0, 1], on square axes.
void residual_axes(int position, py::handle x, py::handle y, const char* title, py::handle feature,
                   py::handle levels) {
  py::object ax = ns["plt"].attr("subplot")(position);
  ax.attr("set_box_aspect")(1);
  order_levels(ax, levels);
  ax.attr("scatter")(x, y);
  ax.attr("set_ylim")(py::make_tuple(0, 1));
  ax.attr("set_title")(title, py::arg("fontsize") = 15);
  ax.attr("set_xlabel")(feature, py::arg("fontsize") = 12);
  ax.attr("set_ylabel")("Residual", py::arg("fontsize") = 12);
}

// Two square plots split by the true label: residual magnitudes of the samples labelled 0 on the
// left, residuals of those labelled 1 on the right, each at the sample's own feature value.
void draw_classifier_residuals(py::handle res, py::handle feature) {
  py::object np = ns["np"];
  py::object x = np.attr("asarray")(res["x"]);
  py::object residual = np.attr("asarray")(res["residual"]);
  py::object positive = np.attr("asarray")(res["y"]).attr("__eq__")(1);
  py::object negative = positive.attr("__invert__")();
  py::object levels = residual_levels(res);
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = py::make_tuple(12, 6));
  residual_axes(121, x[negative], np.attr("abs")(residual[negative]), "True response : 0", feature, levels);
  residual_axes(122, x[positive], residual[positive], "True response : 1", feature, levels);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

}  // namespace

py::object residual_panel(py::object self) {
  if (!has_features(self)) return interop::notice_box(ns, interop::kNoFeatures);
  py::object widgets = ns["widgets"];
  py::cpp_function residual(
      [self](py::object feature) {
        py::object res = self.attr("experiment").attr("get_residual")(feature, self.attr("reg_model_name"));
        if (interop::truthy(ns["is_regressor"](diagnosed_estimator(self))))
          draw_regressor_residuals(res, feature);
        else
          draw_classifier_residuals(res, feature);
      },
      py::name("residual"), py::arg("feature"));
  py::object feature_lis = self.attr("feature_lis");
  py::object res_feature_0 = widgets.attr("Dropdown")(py::arg("options") = feature_lis,
                                                      py::arg("value") = feature_lis[py::int_(0)],
                                                      py::arg("disabled") = false);
  py::object label = widgets.attr("HTML")("<p>Feature:</p>");
  py::object res_ui0 = widgets.attr("HBox")(py::make_tuple(label, res_feature_0),
                                            py::arg("layout") = widgets.attr("Layout")(py::arg("align_items") = "center"));
  py::object res_out0 = widgets.attr("interactive_output")(residual, py::dict(py::arg("feature") = res_feature_0));
  py::object res_out0b = widgets.attr("Box")(py::make_tuple(res_out0));
  py::object res_name = widgets.attr("HTML")("<h4>Residual Plot:</h4>");
  return widgets.attr("VBox")(py::make_tuple(res_name, res_ui0, ns["OmWidget"].attr("margin_top")("5px"), res_out0b));
}

py::object performance_panel(py::object self) {
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::object model_accuracy = self.attr("experiment").attr("get_accuracy")(self.attr("reg_model_name"));
  model_accuracy.attr("get_scoring")();
  model_accuracy.attr("get_metric")();
  py::object plot_widget = with_class(widgets.attr("Output")(), "fix-img");
  interop::with_context(plot_widget, [&] {
    py::list columns;
    columns.append(" ");
    for (py::handle name : model_accuracy.attr("metrics_list")) columns.append(name);
    py::object table = ns["pd"].attr("DataFrame")(model_accuracy.attr("scoring"), py::arg("columns") = columns);
    ns["display"](widgets.attr("VBox")(
        py::make_tuple(om.attr("table_without_row_number")(table, py::arg("prefix") = ""), om.attr("margin_top")("10px"))));
    model_accuracy.attr("show")();
  });
  py::object residual_view = self.attr("residual_panel")();
  py::object plot_width = py::str(interop::equals_text(self.attr("platform"), "colab") ? "70%" : "100%");
  py::object root = widgets.attr("VBox")(
      py::make_tuple(widgets.attr("Box")(py::make_tuple(plot_widget), py::arg("layout") = interop::layout(ns, py::dict(py::arg("width") = plot_width))),
                     om.attr("divider")(),
                     widgets.attr("Box")(py::make_tuple(residual_view), py::arg("layout") = interop::layout_width(ns, "66%"))),
      py::arg("layout") = interop::layout_width(ns, "100%"));
  return with_class(root, "fix-img");
}

}  // namespace ombrix::checkupdeck
