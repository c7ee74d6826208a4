// The Resilience tab: the engine's worst-sample result for an immutable feature, and its test,
// worst and psi views along a plot feature at a worst-sample ratio.

#include "checkupdeck.hpp"

#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::checkupdeck {


namespace {

// A single view of the stored result, of one plot type.
py::cpp_function single_view(py::object self, const char* name, const char* plot_type) {
  // `plot_type` is captured as a bare pointer, so callers must pass text that outlives the
  // callback, as the string literals below do. The unused `sample_feature` has to remain a
  // parameter: it is in the widget mapping, which makes a change of the immutable feature redraw
  // this view too.
  return py::cpp_function(
      [self, plot_type](py::object /*sample_feature*/, py::object show_feature, py::object alpha) {
        py::object resil = interop::stored_result(ns, self, "resil");
        // Without a stored result the view stays blank instead of failing.
        if (resil.is_none()) return;
        resil.attr("show_single_separated")(py::arg("alpha") = alpha, py::arg("x_feature_name") = show_feature,
                                            py::arg("plot_density") = true, py::arg("plot_type") = plot_type);
      },
      py::name(name), py::arg("sample_feature"), py::arg("show_feature"), py::arg("alpha"));
}

}  // namespace

// Builds one callback that runs the engine and three that only draw from the result it stores
// under "resil". Changing the immutable feature triggers a new run and then redraws the three
// views; changing the plot feature or the ratio redraws the views from the stored result, without
// a new run.
py::object resilience_panel(py::object self) {
  if (!has_features(self)) return interop::notice_box(ns, interop::kNoFeatures);
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::cpp_function resilience_single_test = single_view(self, "resilience_single_test", "test");
  py::cpp_function resilience_single_worst = single_view(self, "resilience_single_worst", "worst");
  py::cpp_function resilience_psi = single_view(self, "resilience_psi", "psi");
  py::cpp_function resilience(
      [self](py::object sample_feature) {
        // The dropdown entry "None" is plain text, while the engine is given a real Python None
        // when no feature is held immutable. Other entries pass through unchanged.
        py::object immutable = interop::equals_text(sample_feature, "None") ? py::none() : sample_feature;
        // No dependent views are passed here, unlike in the Reliability tab: the three views watch
        // the `sample_feature` widget themselves.
        py::object resil = interop::store_run(ns, self, {"resil"}, [&] {
          return self.attr("experiment").attr("get_resilience")(self.attr("reg_model_name"), immutable);
        });
        resil.attr("show")();
      },
      py::name("resilience"), py::arg("sample_feature"));

  py::object feature_lis = self.attr("feature_lis");
  // "None" is put in front of the features because a Dropdown rejects a value that is not among
  // its options, and it is the initial value below.
  py::list sample_options;
  sample_options.append("None");
  for (py::handle name : feature_lis) sample_options.append(name);
  auto dropdown = [&](py::object options, py::object value) {
    return widgets.attr("Dropdown")(py::arg("options") = options, py::arg("value") = value, py::arg("disabled") = false,
                                    py::arg("layout") = interop::layout_width(ns, "15%"));
  };
  py::object sample_feature = dropdown(sample_options, py::str("None"));
  // Taking the first feature relies on the empty-list check at the top.
  py::object show_feature = dropdown(feature_lis, feature_lis[py::int_(0)]);
  py::list ratios = interop::worst_ratios(ns);
  // The first ratio is the initial choice, so the list must have at least one entry.
  py::object alpha_widgets = dropdown(ratios, ratios[0]);
  py::object level_label = widgets.attr("HTML")("Worst Sample Ratio:");
  py::object sample_f_label = widgets.attr("HTML")("Immutable Feature:");
  py::object show_f_label = widgets.attr("HTML")("Plot Feature:");
  py::object resilience_widget = widgets.attr("HBox")(
      py::make_tuple(sample_f_label, sample_feature, om.attr("margin_right")("10px"), show_f_label, show_feature,
                     om.attr("margin_right")("10px"), level_label, alpha_widgets));

  py::object interactive_output = widgets.attr("interactive_output");
  // One mapping serves all three views, and its keys must match the parameter names declared in
  // `single_view`.
  py::dict single(py::arg("sample_feature") = sample_feature, py::arg("show_feature") = show_feature,
                  py::arg("alpha") = alpha_widgets);
  // This area must be created before the three below. Creation calls `resilience` once, so "resil"
  // is stored by the time the views first draw. It also registers this callback first on the
  // `sample_feature` widget, and observers are called in that order: a change stores the new
  // result before the views read it. In another order they would draw the previous result.
  py::object resilience_interactive = interactive_output(resilience, py::dict(py::arg("sample_feature") = sample_feature));
  py::object resilience_test = interactive_output(resilience_single_test, single);
  py::object resilience_worst = interactive_output(resilience_single_worst, single);
  py::object resilience_all_psi = interactive_output(resilience_psi, single);

  // The position on screen is independent of the creation order above, so widgets can be moved
  // here without affecting which callback runs first.
  py::object resilience_right = widgets.attr("VBox")(py::make_tuple(resilience_all_psi, resilience_interactive));
  py::object resilience_left = widgets.attr("VBox")(py::make_tuple(resilience_test, resilience_worst));
  py::object resilience_out = interop::side_by_side(
      ns, self, resilience_left, "30px", resilience_right,
      widgets.attr("Layout")(py::arg("justify_content") = "space-between"));
  py::object root = widgets.attr("Box")(
      py::make_tuple(resilience_widget, om.attr("margin_top")("20px"), resilience_out),
      py::arg("layout") = widgets.attr("Layout")(py::arg("display") = "flex", py::arg("flex_flow") = "column",
                                                 py::arg("justify_content") = "space-between",
                                                 py::arg("width") = "100%"));
  return interop::with_class(root, "fix-img");
}

}  // namespace ombrix::checkupdeck
