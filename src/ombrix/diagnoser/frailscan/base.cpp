// BaseSlicing: the scoring set-up and threshold every slicer shares, the train-versus-test
// region report, the single-region view and the overview plot of rule-based regions.

#include "frailscan.hpp"
#include "ombrix/diagnoser/region_report.hpp"

namespace ombrix::frailscan {

// Both plot methods receive this description. Its first text is the attribute name under which
// `analyze` stores its sorted records, so the two must change together.
const diagnoser::RegionPlot kWeakRegionPlot{"weak_region_stats", "Weak Regions", kNoWeakRegions, "", 0.55, -1.0};

namespace {

constexpr const char* kBaseDoc =
    "Base slice class for analyzing 1D or 2D numerical features.\n\n"
    "The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
    "1 / threshold_ratio * test set performance (for classification)";

constexpr const char* kReport = "the region report";

// Keeps the arguments under their own names because later steps read them back from `self`.
// `threshold` may still be None here; `score_rows` settles it once scores exist.
void base_init(py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
               py::object threshold, py::object min_support, py::object score_config) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("threshold") = threshold;
  self.attr("min_support") = min_support;
  self.attr("score_config") = score_config;
  diagnoser::set_up_scoring(ns, self, estimator, score_config);
  diagnoser::store_threshold_ratio(self, threshold_ratio);
}

// Regions are found on the test rows alone, then rescored on both sets. This class binds no `fit`:
// the derived slicer must supply one that leaves its regions in `weak_region`.
py::object analyze(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                   py::object fnames) {
  // Cleared before any check, so a call that fails or finds nothing leaves an empty list, not the
  // regions of an earlier call.
  self.attr("weak_region_stats") = py::list();
  // The shape checks come first because the label checks below count the rows of these arrays.
  diagnoser::require_two_dimensional(ns, train_x, "train_x");
  diagnoser::require_two_dimensional(ns, test_x, "test_x");
  diagnoser::require_one_per_row(ns, train_y, diagnoser::row_count(train_x), "The training labels");
  diagnoser::require_one_per_row(ns, test_y, diagnoser::row_count(test_x), "The test labels");
  // `fit` checks the test rows before it asks the model; the report scores the training rows too.
  diagnoser::require_finite_values(ns, train_y, "The training labels", kReport);
  // The names settled here serve this check only and are not stored; `slicing_positions` stores
  // them when `fit` reaches it through `score_rows`.
  diagnoser::require_finite_named_columns(ns, settle_feature_names(self.attr("feature_names"), train_x), train_x,
                                          fnames, kReport, " in the training data", diagnoser::Checked::NamedColumns);
  // Called as a Python attribute so that the derived class's method runs. `weak_region` may be
  // read only afterwards, since `fit` replaces it.
  self.attr("fit")(test_x, test_y, fnames);
  py::list records = diagnoser::rescore_regions(ns, self, self.attr("weak_region"), train_x, train_y, test_x, test_y);
  if (records.empty()) return py::str(kNoWeakRegions);
  // Written into the record dicts in place, ahead of the sort that orders them by gap.
  for (py::handle record : records) record["Gap"] = diagnoser::region_gap(self, record);
  py::list stats = diagnoser::sorted_by_gap(records);
  self.attr("weak_region_stats") = stats;
  return diagnoser::region_table(ns, self, stats);
}

}  // namespace

// Calls the base constructor unbound, with `self` passed by hand. A derived constructor runs it
// before reading attributes such as `estimator`.
void init_slicer(const py::object& base, py::handle self, py::handle estimator, py::handle feature_names,
                 py::handle threshold_ratio, py::handle threshold, py::handle min_support, py::handle score_config) {
  base.attr("__init__")(self, py::arg("estimator") = estimator, py::arg("feature_names") = feature_names,
                        py::arg("threshold_ratio") = threshold_ratio, py::arg("threshold") = threshold,
                        py::arg("min_support") = min_support, py::arg("score_config") = score_config);
}

// Also changes the slicer: the settled feature names replace the stored ones before `fnames` is
// looked up among them.
py::list slicing_positions(py::handle self, py::handle x, py::handle fnames) {
  diagnoser::require_two_dimensional(ns, x, "x");
  self.attr("feature_names") = settle_feature_names(self.attr("feature_names"), x);
  return diagnoser::slicing_positions(ns, self.attr("feature_names"), x, fnames);
}

// The shared first half of a `fit`. Besides returning positions and scores, it leaves `x`, `y`,
// `scores` and `fidx` on the slicer, where later steps such as the ensemble's `combine_rules` read
// them.
ScoredRows score_rows(py::handle self, py::handle x, py::handle y, py::handle fnames, const char* who) {
  py::object np = ns["np"];
  self.attr("x") = x;
  self.attr("y") = y;
  py::list fidx = slicing_positions(self, x, fnames);
  // Runs before the model is asked to predict, so unsuitable input is reported under the slicer's
  // name in `who`.
  require_slicing_input(self, x, y, fidx, who);
  py::object pred = self.attr("estimator").attr("predict")(x);
  require_predictions(pred, x, who);
  // Both sides are flattened so they pair row by row: subtracting a (3,) prediction from a (3, 1)
  // label column would broadcast to 3 x 3 values instead of three.
  py::object scores = self.attr("scoring")(np.attr("ravel")(y), np.attr("ravel")(pred));
  self.attr("scores") = scores;
  // Needs the scores, and must precede the search for weak cells, which converts `threshold` to a
  // float and would fail on None.
  settle_threshold(self, scores);
  self.attr("fidx") = fidx;
  return {fidx, scores};
}

// Returns the Python type so that other slicers can inherit from it and call its constructor
// through `init_slicer`.
py::object define_base_slicing(const py::module_& m) {
  interop::PyClass cls(m, "BaseSlicing", kBaseDoc);
  cls.def("__init__", base_init, py::arg("estimator"), py::arg("feature_names") = py::none(),
          py::arg("threshold_ratio") = kThresholdRatio, py::arg("threshold") = py::none(),
          py::arg("min_support") = kMinSupport, py::arg("score_config") = py::none());
  cls.def("analyze", analyze, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
          py::arg("fnames"),
          "Find the weak regions of the features `fnames` on the test data and return their report on both "
          "sets: a DataFrame, or a text when no region is weak.");
  cls.def(
      "local_visualize",
      [](py::object self, py::object region_id, py::object figsize) {
        return diagnoser::region_box_plot(ns, self, region_id, figsize, kWeakRegionPlot);
      },
      py::arg("region_id"), py::arg("figsize") = py::make_tuple(6, 3),
      "Draw box plots of the training and test scores of weak region `region_id` of the last `analyze`.");
  cls.def(
      "global_visualize",
      [](py::object self, py::object figsize, py::object grid, py::object plot_response) {
        return diagnoser::rule_region_plot(ns, self, figsize, grid, plot_response, kWeakRegionPlot);
      },
      py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000, py::arg("plot_response") = false,
      "Draw the weak regions of the last `analyze` over their features, or return a text when it found none.");
  return cls.type();
}

}  // namespace ombrix::frailscan
