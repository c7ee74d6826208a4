// TreeDetector: overfit or underfit regions from the leaves of one shallow regression tree
// fitted to the per-sample gap over one or two features. `dfs` walks the tree lazily through the
// instance; the leaves past the threshold become regions bounded by the data's range.

#include "gapprobe.hpp"
#include "ombrix/diagnoser/leaf_walk.hpp"
#include "ombrix/interop/indexing.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kTreeDoc = "Tree based overfit and underfit detector for analyzing 1D or 2D features.";
constexpr const char* kTooManyFeatures = "Only Support at most two slicing features.";

void fit(py::object self, py::object x, py::object y, py::object fnames) {
  self.attr("x") = x;
  self.attr("y") = y;
  py::list fidx = slicing_positions(self, x, fnames);
  self.attr("fidx") = fidx;
  if (fidx.empty() || fidx.size() > 2) throw py::value_error(kTooManyFeatures);
  require_gap_input(self, x, y, fidx, "the tree detector");
  // In the tree, feature 0 is the column fidx[0] and feature 1 the column fidx[1].
  py::object tree_estimator = self.attr("tree_estimator");
  tree_estimator.attr("fit")(interop::columns_at(x, fidx), y);
  py::list rules(self.attr("dfs")(tree_estimator.attr("tree_"), 0, py::dict()));
  self.attr("rule_list") = rules;
  self.attr("detected_region") = py::list();
  self.attr("detected_region") = diagnoser::leaf_regions(ns, self, rules, x, fidx);
}

}  // namespace

void define_tree_detector(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "TreeDetector", kTreeDoc, py::make_tuple(base));
  cls.def(
         "__init__",
         [base](py::object self, py::object estimator, py::object feature_names, py::object mode,
                py::object threshold_ratio, py::object threshold, py::object n_neighbors, py::object max_depth,
                py::object min_support, py::object score_config) {
           init_detector(base, self, estimator, feature_names, mode, threshold_ratio, threshold, n_neighbors,
                         min_support, score_config);
           self.attr("max_depth") = max_depth;
           self.attr("tree_estimator") = ns["DecisionTreeRegressor"](
               py::arg("max_depth") = max_depth, py::arg("min_samples_leaf") = diagnoser::tree_leaf_size(min_support));
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("mode") = kMode,
         py::arg("threshold_ratio") = kThresholdRatio, py::arg("threshold") = py::none(), py::arg("n_neighbors") = kNeighbors,
         py::arg("max_depth") = 3, py::arg("min_support") = kMinSupport, py::arg("score_config") = py::none());
  diagnoser::define_tree_dfs(cls);
  cls.def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"),
          "Fit the tree on the features `fnames` of x and the per-sample gaps `y`, and keep the leaves that pass "
          "the threshold in `detected_region`; return None.");
}

}  // namespace ombrix::gapprobe
