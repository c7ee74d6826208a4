// The four comparison tabs: each asks the engine once for all chosen models and draws the
// models side by side.

#include <string>

#include "versusdeck.hpp"

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::versusdeck {


namespace {

// Turns the panel's current model choice into plots inside ipywidgets outputs, reaching the engine
// through the panel's `experiment`. The accuracy tab plots once while it is built, and the
// robustness tab hands its settings to a shared builder. The reliability and resilience tabs work
// with pairs of callbacks: the left one runs the engine and keeps the result under names on the
// panel, the right one reads that result back instead of running again. The left output must
// therefore be created before the right one, since both listen to the same control.
py::object space_between() { return ns["widgets"].attr("Layout")(py::arg("justify_content") = "space-between"); }

// The empirical coverage of each model as bars, against a dashed red line at the expected coverage.
void draw_coverage(py::handle self, py::handle alpha) {
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = py::make_tuple(8, 6));
  plt.attr("bar")(ns["np"].attr("array")(self.attr("reg_model_name")), self.attr("coverage"));
  // `alpha` is the expected coverage itself here: at the default 0.9 the line lies at 0.9,
  // although the engine was asked with 1 - 0.9.
  plt.attr("axhline")(alpha, py::arg("color") = "red", py::arg("linestyle") = "dashed");
  plt.attr("title")("Empirical Coverage");
  plt.attr("tight_layout")();
  plt.attr("show")();
}

// The band widths: one bar per classifier, else a box of the per-sample widths per model.
void draw_band_widths(py::handle self, py::handle names) {
  py::object plt = ns["plt"];
  py::object width = self.attr("width");
  // Names and widths pair up by position: a result that does not pair them has nothing to draw.
  const py::ssize_t named = py::len(names), measured = py::len(width);
  // An empty result is refused along with an unequal one, because the first name is read below to
  // pick the kind of plot. Three names with two widths raise ValueError, and so do zero names with
  // zero widths.
  if (named == 0 || named != measured)
    throw py::value_error("The reliability result holds " + std::to_string(named) + " model names and " +
                          std::to_string(measured) + " band widths; one of each per model is needed.");
  // The first model's estimator decides for the whole plot, so the models compared are taken to be
  // of one kind.
  py::object first = self.attr("experiment").attr("registered_pipeline")[names[py::int_(0)]].attr("estimator");
  if (interop::truthy(ns["is_classifier"](first))) {
    plt.attr("figure")(py::arg("figsize") = py::make_tuple(8, 6));
    // In this branch each `width[i]` is a single bar height; in the one below it is a sequence of
    // per-sample widths.
    plt.attr("bar")(ns["np"].attr("array")(names), width);
    plt.attr("title")("Average Band Width");
    plt.attr("tight_layout")();
    plt.attr("show")();
    return;
  }
  // seaborn groups long-form data by a column, so each sample gets a row that repeats its model's
  // name: two models with 100 widths each give 200 rows and two boxes. The models may differ in
  // their number of widths.
  py::list rows;
  for (py::ssize_t i = 0; i < measured; ++i)
    for (py::handle v : width[py::int_(i)]) rows.append(py::make_tuple(names[py::int_(i)], v));
  py::list columns;
  columns.append("Model Name");
  columns.append("Band Width");
  py::object res = ns["pd"].attr("DataFrame")(rows, py::arg("columns") = columns);
  plt.attr("figure")(py::arg("figsize") = py::make_tuple(8, 6));
  ns["sns"].attr("boxplot")(py::arg("x") = "Model Name", py::arg("y") = "Band Width", py::arg("data") = res,
                            py::arg("width") = 0.5);
  plt.attr("title")("Band Width", py::arg("fontsize") = 15);
  plt.attr("xlabel")("Model Name", py::arg("fontsize") = 12);
  plt.attr("ylabel")("Band Width", py::arg("fontsize") = 12);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

}  // namespace

py::object accuracy_panel(py::object self) {
  py::object widgets = ns["widgets"];
  py::object acc_out = widgets.attr("Output")();
  py::object acc_out2 = widgets.attr("Output")();
  py::list model_real_list = chosen_models(self);
  // One engine call serves both plots, and each is drawn within its own Output so that the figures
  // land side by side in the tab. No callback is attached: a later change of the models shows only
  // when the tab is built again.
  py::object acc = self.attr("experiment").attr("get_accuracy")(model_real_list);
  interop::with_context(acc_out, [&] { acc.attr("plot_metric1")(); });
  interop::with_context(acc_out2, [&] { acc.attr("plot_metric2")(); });
  py::object acc_out_all = interop::side_by_side(ns, self, acc_out, "30px", acc_out2, space_between());
  py::object accuracy_all = widgets.attr("VBox")(py::make_tuple(ns["OmWidget"].attr("margin_top")("5px"), acc_out_all),
                                                 py::arg("layout") = interop::layout_width(ns, "100%"));
  return interop::with_class(accuracy_all, "fix-img");
}

py::object robustness_panel(py::object self) {
  interop::RobustTab tab;
  // A function rather than a list, so the selection is read when the shared tab asks for it and
  // not when the tab is built. Holding `self` by value keeps the panel alive as long as the
  // function.
  tab.models = [self] { return py::object(chosen_models(self)); };
  tab.result = "rob";
  tab.robust_name = "show_robust";
  tab.step_keyword = "alpha_step";
  tab.resilience_name = "show_rob_resilience";
  tab.step_in_box = false;
  return interop::robustness_tab(ns, self, tab);
}

py::object reliability_panel(py::object self) {
  py::object widgets = ns["widgets"];
  // interactive_output passes each control's value by keyword, so the argument name here must
  // equal the key `alpha` in the dict given with it below.
  py::cpp_function reliability(
      [self](py::object alpha) {
        // A coverage that the test rows cannot calibrate is the user's to change: a notice says how.
        interop::notice_when_refused(ns, [&] {
          // The run has to precede draw_coverage, which reads `reg_model_name` and `coverage` back
          // from the panel; `width` is kept for draw_band_widths in the second callback.
          interop::store_run(ns, self, {"reg_model_name", "coverage", "width"}, [&] {
            return interop::refusing([&] {
              // The control holds a coverage and the engine takes its complement: 0.9 becomes
              // about 0.1, and 1 becomes 0. The chosen models are read anew at each call.
              return self.attr("experiment").attr("get_reliability")(chosen_models(self),
                                                                     py::arg("alpha") = py::int_(1) - alpha);
            });
          });
          draw_coverage(self, alpha);
        });
      },
      py::name("reliability"), py::arg("alpha"));
  // The value is ignored, but the parameter has to stay: listening to `alpha` is what redraws the
  // widths after each new run.
  py::cpp_function reliability2(
      [self](py::object /*alpha*/) {
        py::object names = interop::stored_result(ns, self, "reg_model_name");
        if (!names.is_none()) draw_band_widths(self, names);
      },
      py::name("reliability2"), py::arg("alpha"));
  // The widget clamps typed values to 0 to 1, which keeps the 1 - alpha sent to the engine within
  // 0 to 1 as well.
  py::object sig_level = widgets.attr("BoundedFloatText")(
      py::arg("value") = 0.9, py::arg("min") = 0, py::arg("max") = 1, py::arg("step") = 0.01, py::arg("disabled") = false,
      py::arg("style") = interop::initial_style(),
      py::arg("layout") = interop::layout_width(ns, "40%"));
  py::object level_label = widgets.attr("HTML")("Expected Coverage (1-alpha):");
  py::object reliability_widget = widgets.attr("HBox")(py::make_tuple(level_label, sig_level),
                                                       py::arg("layout") = interop::layout_width(ns, "50%"));
  // interactive_output calls its function once on creation and again on each change, with
  // listeners served in the order they were added. Created first, `out1` has made its run before
  // `out2` looks for a result; swapped, the widths could lag one run behind the coverage.
  py::object out1 = widgets.attr("interactive_output")(reliability, py::dict(py::arg("alpha") = sig_level));
  py::object out2 = widgets.attr("interactive_output")(reliability2, py::dict(py::arg("alpha") = sig_level));
  py::object out = interop::side_by_side(ns, self, out1, "30px", out2, space_between());
  py::object reliability_all =
      widgets.attr("VBox")(py::make_tuple(reliability_widget, ns["OmWidget"].attr("margin_top")("10px"), out),
                           py::arg("layout") = interop::layout_width(ns, "100%"));
  return interop::with_class(reliability_all, "fix-img");
}

py::object resilience_panel(py::object self) {
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::list feature_options;
  // A Dropdown's initial value must be one of its options, so the text "None" heads the list;
  // show_resilience turns it into a Python None for the engine.
  feature_options.append("None");
  for (py::handle name : self.attr("feature_lis")) feature_options.append(name);
  py::object resilience_feature = widgets.attr("Dropdown")(
      py::arg("options") = feature_options, py::arg("value") = "None", py::arg("disabled") = false,
      py::arg("style") = interop::initial_style(),
      py::arg("layout") = interop::layout_width(ns, "20%"));
  py::list ratios = interop::worst_ratios(ns);
  // Preselecting `ratios[0]` requires a list with at least one entry.
  py::object alpha_widgets = widgets.attr("Dropdown")(py::arg("options") = ratios, py::arg("value") = ratios[0],
                                                      py::arg("disabled") = false,
                                                      py::arg("layout") = interop::layout_width(ns, "20%"));
  py::object level_label = widgets.attr("HTML")("Worst Sample Ratio:");
  py::cpp_function show_resilience(
      [self](py::object sample_feature) {
        py::object immutable = interop::equals_text(sample_feature, "None") ? py::none() : sample_feature;
        // The result object is kept as `resil` for resilience_psi, so changing the ratio alone
        // redraws the right plot without another engine run.
        py::object resil = interop::store_run(ns, self, {"resil"}, [&] {
          return self.attr("experiment").attr("get_resilience")(chosen_models(self), immutable);
        });
        resil.attr("show")();
      },
      py::name("show_resilience"), py::arg("sample_feature"));
  // `sample_feature` is taken but not used: it makes a new feature redraw this plot from the new
  // result, while a new `alpha` redraws it from the stored one.
  py::cpp_function resilience_psi(
      [self](py::object /*sample_feature*/, py::object alpha) {
        py::object resil = interop::stored_result(ns, self, "resil");
        if (resil.is_none()) return;
        resil.attr("show_single_separated")(py::arg("alpha") = alpha, py::arg("x_feature_name") = "None",
                                            py::arg("plot_density") = true, py::arg("plot_type") = "psi");
      },
      py::name("resilience_psi"), py::arg("sample_feature"), py::arg("alpha"));
  // Has to be created before `psi_out`, so that a change of the feature first replaces `resil` and
  // only then redraws the plot that reads it.
  py::object resilience_out =
      widgets.attr("interactive_output")(show_resilience, py::dict(py::arg("sample_feature") = resilience_feature));
  py::object psi_out = widgets.attr("interactive_output")(
      resilience_psi, py::dict(py::arg("sample_feature") = resilience_feature, py::arg("alpha") = alpha_widgets));
  py::object resilience_feature_label = widgets.attr("HTML")("Immutable Feature:");
  py::object resilience_widget = widgets.attr("HBox")(
      py::make_tuple(resilience_feature_label, om.attr("margin_right")("5px"), resilience_feature,
                     om.attr("margin_right")("5px"), level_label, om.attr("margin_right")("10px"), alpha_widgets));
  py::object results = interop::with_class(
      interop::side_by_side(ns, self, resilience_out, "30px", psi_out, space_between()), "fix-img");
  return widgets.attr("VBox")(py::make_tuple(resilience_widget, om.attr("margin_top")("10px"), results),
                              py::arg("layout") = interop::layout_width(ns, "100%"));
}

}  // namespace ombrix::versusdeck
