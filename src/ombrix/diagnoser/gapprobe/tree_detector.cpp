// TreeDetector: overfit or underfit regions from the leaves of one shallow regression tree
// fitted to the per-sample gap over one or two features.

#include "gapprobe.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kTreeDoc = "Tree based overfit and underfit detector for analyzing 1D or 2D features.";

}  // namespace

void define_tree_detector(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "TreeDetector", kTreeDoc, py::make_tuple(base));
  cls.def(
      "__init__",
      [base](py::object self, py::object estimator, py::object feature_names, py::object mode,
             py::object threshold_ratio, py::object threshold, py::object n_neighbors, py::object max_depth,
             py::object min_support, py::object score_config) {
        base.attr("__init__")(self, py::arg("estimator") = estimator, py::arg("feature_names") = feature_names,
                              py::arg("mode") = mode, py::arg("n_neighbors") = n_neighbors,
                              py::arg("threshold_ratio") = threshold_ratio, py::arg("threshold") = threshold,
                              py::arg("min_support") = min_support, py::arg("score_config") = score_config);
        self.attr("max_depth") = max_depth;
        self.attr("tree_estimator") =
            ns["DecisionTreeRegressor"](py::arg("max_depth") = max_depth, py::arg("min_samples_leaf") = min_support);
      },
      py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("mode") = "Overfit",
      py::arg("threshold_ratio") = 1.3, py::arg("threshold") = py::none(), py::arg("n_neighbors") = 1,
      py::arg("max_depth") = 3, py::arg("min_support") = 30, py::arg("score_config") = py::none());
}

}  // namespace ombrix::gapprobe
