// The WeakSpot and Overfit tabs: one row of slicing controls whose every change asks the engine
// again, with what the engine shows landing in the tab's output areas.

#include "checkupdeck.hpp"

#include <string>
#include <utility>
#include <vector>

#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::checkupdeck {


namespace {

using Approaches = std::vector<std::pair<const char*, const char*>>;  // shown text, method code

// The Min Sample default: the number of test rows over 50, rounded half to even, at most 20.
py::object min_sample_default(py::handle self) {
  // Needs a registered model whose pipeline has a `te_idx` with a shape; the first dimension is
  // taken as the row count.
  py::object pipeline = self.attr("experiment").attr("registered_pipeline")[self.attr("reg_model_name")];
  py::object n = pipeline.attr("te_idx").attr("shape")[py::int_(0)];
  // The division is Python's true division, so the fraction survives until rounding: 125 rows give
  // 2.5 and then 2, while 175 give 3.5 and then 4.
  py::object r = ns["np"].attr("round")(n / py::int_(50));
  // NumPy's rounding yields a float, which is turned into an int for the integer text box. With
  // 400 rows the default is 8, and from 975 rows on it is 20. Very small sets can give 0, which
  // the box accepts as its minimum.
  return r < py::int_(20) ? py::int_(r) : py::int_(20);
}

// Where a column of the control row holds its widgets: from the top, or pushed to the bottom.
enum class Align { Top, Bottom };

// The controls of both tabs, keyed as the callbacks' parameters, and their row.
struct SlicingControls {
  // Can be handed to more than one `interactive_output`, which makes several areas follow the same
  // widgets.
  py::dict mapping;
  py::object row;
};

// Builds the widgets and wires no callback; the caller connects `mapping` to its output areas.
// Only the shown texts of `approaches` are used here, while translation to method codes happens in
// `slicing_callback`. The feature list must not be empty, because its first entry is preselected.
SlicingControls slicing_controls(py::handle self, const Approaches& approaches, py::object sup_value) {
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::dict initial = interop::initial_style();
  py::list approach_options;
  for (const auto& approach : approaches) approach_options.append(approach.first);
  py::object feature_lis = self.attr("feature_lis");
  // Puts a "None" entry ahead of the features, so that the second feature is optional and starts
  // unselected.
  py::list second_options;
  second_options.append("None");
  for (py::handle name : feature_lis) second_options.append(name);

  // The initial method is fixed, so every list passed as `approaches` must contain "Histogram
  // slicing"; the Dropdown raises an error for a value outside its options.
  py::object method = widgets.attr("Dropdown")(py::arg("options") = approach_options,
                                               py::arg("value") = "Histogram slicing", py::arg("disabled") = false,
                                               py::arg("layout") = interop::layout_width(ns, "auto"));
  py::object feature_0 = widgets.attr("Dropdown")(py::arg("options") = feature_lis,
                                                  py::arg("value") = feature_lis[py::int_(0)],
                                                  py::arg("disabled") = false,
                                                  py::arg("layout") = interop::layout_width(ns, "auto"));
  py::object feature_1 = widgets.attr("Dropdown")(py::arg("options") = second_options, py::arg("value") = "None",
                                                  py::arg("disabled") = false,
                                                  py::arg("layout") = interop::layout_width(ns, "auto"));
  py::object thres = widgets.attr("BoundedFloatText")(py::arg("value") = 1.2, py::arg("min") = 0, py::arg("max") = 100,
                                                      py::arg("step") = 0.1, py::arg("disabled") = false,
                                                      py::arg("layout") = interop::layout_width(ns, "auto"),
                                                      py::arg("style") = initial);
  // Typed values are clamped to 0 through 10000. The default from `min_sample_default` is at most
  // 20, well inside that range.
  py::object sup = widgets.attr("BoundedIntText")(py::arg("value") = sup_value, py::arg("min") = 0,
                                                  py::arg("max") = 10000, py::arg("disabled") = false,
                                                  py::arg("layout") = interop::layout_width(ns, "auto"),
                                                  py::arg("style") = initial);
  // Columns with two widgets start at the top. The Min Sample label and box stand alone in their
  // columns, so they are pushed to the bottom to line up with the second line, next to Method and
  // Threshold.
  auto column = [&](py::tuple children, const char* width, Align align) {
    py::object layout =
        align == Align::Bottom
            ? widgets.attr("Layout")(py::arg("width") = width, py::arg("justify_content") = "flex-end")
            : interop::layout(ns, py::dict(py::arg("width") = py::str(width)));
    return widgets.attr("VBox")(children, py::arg("layout") = layout);
  };
  auto label = [&](const char* text) { return widgets.attr("HTML")(text); };
  py::object row = widgets.attr("HBox")(py::make_tuple(
      column(py::make_tuple(label("Feature 1:"), label("Method:")), "70px", Align::Top),
      column(py::make_tuple(feature_0, method), "20%", Align::Top), om.attr("margin_right")("10px"),
      column(py::make_tuple(label("Feature 2:"), label("Threshold:")), "70px", Align::Top),
      column(py::make_tuple(feature_1, thres), "20%", Align::Top), om.attr("margin_right")("10px"),
      column(py::make_tuple(label("Min Sample:")), "80px", Align::Bottom),
      column(py::make_tuple(sup), "20%", Align::Bottom)));
  // `interactive_output` passes these entries as keyword arguments, so each key must be spelled
  // exactly like a parameter named in `slicing_callback`.
  py::dict mapping;
  mapping["feature1"] = feature_0;
  mapping["feature2"] = feature_1;
  mapping["approach"] = method;
  mapping["threshold"] = thres;
  mapping["support"] = sup;
  return {mapping, row};
}

// A callback that hands the five control values to the engine operation `operation`.
py::cpp_function slicing_callback(py::object self, const char* name, const char* operation, Approaches lookup) {
  // Copied into a string that the callback owns. The entries of `lookup` are still pointers to
  // text, even though the vector itself is copied, so they must come from string literals.
  std::string op = operation;
  return py::cpp_function(
      [self, op, lookup](py::object feature1, py::object feature2, py::object approach, py::object threshold,
                         py::object support) {
        py::object fidx2 = feature2;
        // A second feature equal to the first adds no second dimension, so it is treated like
        // "None". Choosing "age" twice sends fidx1 as "age" and fidx2 as None, which is the same
        // request as "age" with "None".
        if (interop::equals_text(feature2, "None") || feature2.equal(feature1)) fidx2 = py::none();
        // Stays None if no entry matches the shown text. With a match the engine gets the code:
        // "Ensemble slicing" becomes "xgb" where the lookup has that entry.
        py::object method = py::none();
        for (const auto& entry : lookup) {
          if (interop::equals_text(approach, entry.first)) {
            method = py::str(entry.second);
            break;
          }
        }
        // The operation is looked up by name on each call, and its return value is dropped, since
        // the output area captures what the engine displays. The operations used by the two tabs
        // must all accept these keyword names.
        self.attr("experiment").attr(op.c_str())(self.attr("reg_model_name"), py::arg("fidx1") = feature1,
                                                 py::arg("fidx2") = fidx2, py::arg("method") = method,
                                                 py::arg("threshold_ratio") = threshold, py::arg("min_support") = support);
      },
      py::name(name), py::arg("feature1"), py::arg("feature2"), py::arg("approach"), py::arg("threshold"),
      py::arg("support"));
}

}  // namespace

// Wires a single callback to the slicing controls. Creating the output area already calls the
// engine once with the initial values, so the tab opens with a histogram slicing of the first
// feature alone.
py::object weakspot_panel(py::object self) {
  if (!has_features(self)) return interop::notice_box(ns, interop::kNoFeatures);
  py::cpp_function bifea_input =
      slicing_callback(self, "bifea_input", "frailscan",
                       {{"Tree slicing", "tree"}, {"HDR slicing", "hdr"}, {"Ensemble slicing", "xgb"},
                        {"Histogram slicing", "histogram"}});
  // This list sets the order in the dropdown, and the one above translates the choice. They may
  // differ in order because matching is by text, but a text missing from the lookup would reach
  // the engine as None.
  SlicingControls controls = slicing_controls(
      self, {{"Histogram slicing", "histogram"}, {"HDR slicing", "hdr"}, {"Tree slicing", "tree"}, {"Ensemble slicing", "xgb"}},
      min_sample_default(self));
  py::object widgets = ns["widgets"];
  py::object bi_out0 = widgets.attr("interactive_output")(bifea_input, controls.mapping);
  return widgets.attr("VBox")(py::make_tuple(controls.row, ns["OmWidget"].attr("margin_top")("10px"), bi_out0),
                              py::arg("layout") = interop::layout_width(ns, "100%"));
}

// Wires two engine operations to one row of controls, so each change of a widget runs both
// analyses with identical settings.
py::object overfit_panel(py::object self) {
  // Has two methods where the WeakSpot tab has four. Its texts must agree with those offered in
  // the dropdown below.
  const Approaches lookup{{"Tree slicing", "tree"}, {"Histogram slicing", "histogram"}};
  py::cpp_function bifea_under = slicing_callback(self, "bifea_under", "underfitting_detection", lookup);
  py::cpp_function bifea_over = slicing_callback(self, "bifea_over", "overfitting_detection", lookup);
  // Computed ahead of the feature check, so the model's pipeline is read even when the tab turns
  // out to be a notice.
  py::object sup_value = min_sample_default(self);
  if (!has_features(self)) return interop::notice_box(ns, interop::kNoFeatures);
  SlicingControls controls =
      slicing_controls(self, {{"Histogram slicing", "histogram"}, {"Tree slicing", "tree"}}, sup_value);
  py::object widgets = ns["widgets"];
  // Created first, so the overfit analysis runs before the underfit one, both when the tab is
  // built and after each change. Each area replaces only its own content.
  py::object bi_out0 = widgets.attr("interactive_output")(bifea_over, controls.mapping);
  py::object bi_out1 = widgets.attr("interactive_output")(bifea_under, controls.mapping);
  return widgets.attr("VBox")(
      py::make_tuple(controls.row, ns["OmWidget"].attr("margin_top")("10px"),
                     widgets.attr("HTML")("<h4>Overfit Analysis:</h4>"), bi_out0,
                     widgets.attr("HTML")("<h4>Underfit Analysis:</h4>"), bi_out1),
      py::arg("layout") = interop::layout_width(ns, "100%"));
}

}  // namespace ombrix::checkupdeck
