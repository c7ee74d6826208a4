// The Reliability tab: the engine's conformal prediction for an expected coverage and, for a
// regressor, its view along one feature.

#include "checkupdeck.hpp"

#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::checkupdeck {


// Builds the widgets for a conformal prediction run and wires them to two callbacks. A change of
// coverage or depth calls the engine through `store_run` under the key "relia"; the feature
// callback only reads that result and plots it, so a new feature or bin count starts no engine
// run. A regressor gets both areas side by side, other models only the first. The callbacks are
// linked by a shared slot that is filled after they exist, and the run has to be wired before the
// feature view.
py::object reliability_panel(py::object self) {
  // The drop-down below takes element 0 of `feature_lis`, which an empty list lacks. It is built
  // for classifiers too, so the check comes before the split by model kind.
  if (!has_features(self)) return interop::notice_box(ns, interop::kNoFeatures);
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::dict initial = interop::initial_style();

  // Holds `self` by value because widget events call it after this function has returned. The
  // result is looked up at each draw, so the plot follows the stored run, and nothing is drawn
  // while there is none.
  auto draw_feature = [self](py::object feature_name, py::object bins) {
    py::object relia = interop::stored_result(ns, self, "relia");
    if (!relia.is_none()) relia.attr("reliability").attr("plot_feature")(feature_name, bins);
  };
  // Empty for now. `feature_view` shares this pointer, so the area assigned in the regressor
  // branch reaches the callback that already holds a copy; for other models the slot stays empty.
  interop::AreaSlot feature_area = std::make_shared<py::object>();
  py::object feature_lis = self.attr("feature_lis");
  py::object show_feature = widgets.attr("Dropdown")(py::arg("options") = feature_lis,
                                                     py::arg("value") = feature_lis[py::int_(0)],
                                                     py::arg("disabled") = false,
                                                     py::arg("layout") = interop::layout_width(ns, "10%"));
  // The bounded widgets clamp what is typed: a coverage of 1.2 becomes 1. Captures are by
  // reference, so this helper must not be kept beyond the function.
  auto bounded = [&](const char* kind, py::object value, py::object min, py::object max, py::object step) {
    return widgets.attr(kind)(py::arg("value") = value, py::arg("min") = min, py::arg("max") = max,
                              py::arg("step") = step, py::arg("disabled") = false, py::arg("style") = initial,
                              py::arg("layout") = interop::layout_width(ns, "10%"));
  };
  py::object sig_level = bounded("BoundedFloatText", py::float_(0.9), py::int_(0), py::int_(1), py::float_(0.01));
  py::object depth_box = bounded("BoundedIntText", py::int_(7), py::int_(1), py::int_(100), py::int_(1));
  py::object bins = bounded("BoundedIntText", py::int_(10), py::int_(1), py::int_(100), py::int_(1));
  // Reads both widgets when it runs, not now, so a redraw uses the feature and bin count chosen at
  // that moment.
  interop::Dependent feature_view{feature_area, [draw_feature, show_feature, bins] {
                                    draw_feature(show_feature.attr("value"), bins.attr("value"));
                                  }};

  py::cpp_function reliability(
      [self, feature_view](py::object alpha, py::object depth) {
        // A coverage that the test rows cannot calibrate is the user's to change: a notice says how.
        interop::notice_when_refused(ns, [&] {
          // The control holds the coverage while the engine takes its complement: 0.9 is passed on
          // as an alpha of about 0.1.
          py::object relia = interop::store_run(ns, self, {"relia"}, [&] {
            return interop::refusing([&] {
              return self.attr("experiment").attr("get_reliability")(
                  self.attr("reg_model_name"), py::arg("alpha") = py::int_(1) - alpha, py::arg("depth") = depth);
            });
          }, {feature_view});
          relia.attr("show")();
        });
      },
      py::name("reliability"), py::arg("alpha"), py::arg("depth"));
  py::cpp_function reliability_feature(draw_feature, py::name("reliability_feature"), py::arg("feature_name"),
                                       py::arg("bins"));

  py::object level_label = widgets.attr("HTML")("Expected Coverage:");
  py::object depth_label = widgets.attr("HTML")("Res-LGBM Depth:");
  py::object feature_label = widgets.attr("HTML")("Feature:");
  py::object bins_label = widgets.attr("HTML")("Bins:");
  py::object title = widgets.attr("HTML")("<h4>Conformal Prediction:</h4>");

  // interactive_output passes values by keyword, so these keys must equal the callback's argument
  // names.
  py::dict first(py::arg("alpha") = sig_level, py::arg("depth") = depth_box);
  py::object controls;
  py::object results;
  if (interop::truthy(ns["is_regressor"](diagnosed_estimator(self)))) {
    controls = widgets.attr("HBox")(
        py::make_tuple(level_label, sig_level, om.attr("margin_right")("10px"), depth_label, depth_box,
                       om.attr("margin_right")("10px"), feature_label, show_feature, om.attr("margin_right")("10px"),
                       bins_label, bins),
        py::arg("layout") = interop::layout_width(ns, "100%"));
    // interactive_output calls its function once on creation, so this line makes the first run.
    // The feature area is created after it so that its own first draw can find a stored result; in
    // the reverse order there might be none yet.
    py::object reliability_interactive = widgets.attr("interactive_output")(reliability, first);
    py::object reliability_single = widgets.attr("interactive_output")(
        reliability_feature, py::dict(py::arg("feature_name") = show_feature, py::arg("bins") = bins));
    *feature_area = reliability_single;
    results = interop::side_by_side(
        ns, self, reliability_interactive, "30px", reliability_single,
        widgets.attr("Layout")(py::arg("width") = "100%", py::arg("justify_content") = "space-between"));
  } else {
    controls = widgets.attr("HBox")(py::make_tuple(level_label, sig_level),
                                    py::arg("layout") = interop::layout_width(ns, "100%"));
    // The depth box is not displayed in this branch but still supplies its value through `first`,
    // so runs here use its initial depth of 7.
    results = widgets.attr("Box")(py::make_tuple(widgets.attr("interactive_output")(reliability, first)),
                                  py::arg("layout") = interop::layout(ns, py::dict(py::arg("width") = self.attr("widget_size"))));
  }
  interop::with_class(results, "fix-img");
  return widgets.attr("VBox")(py::make_tuple(title, controls, om.attr("margin_top")("10px"), results),
                              py::arg("layout") = interop::layout_width(ns, "100%"));
}

}  // namespace ombrix::checkupdeck
