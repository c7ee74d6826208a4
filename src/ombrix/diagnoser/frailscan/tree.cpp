// TreeSlicing: weak regions from the leaves of a shallow decision tree fitted to the scores.
// Placeholder: the constructor only.

#include "frailscan.hpp"

namespace ombrix::frailscan {

void define_tree_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass(m, "TreeSlicing", "Tree based slicing for analyzing 1D or 2D features.", py::make_tuple(base))
      .def(
          "__init__",
          [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                 py::object threshold, py::object max_depth, py::object min_support, py::object score_config) {
            base.attr("__init__")(self, py::arg("estimator") = estimator, py::arg("feature_names") = feature_names,
                                  py::arg("threshold_ratio") = threshold_ratio, py::arg("threshold") = threshold,
                                  py::arg("min_support") = min_support, py::arg("score_config") = score_config);
            self.attr("max_depth") = max_depth;
            py::object kind;
            if (ns["is_regressor"](self.attr("estimator")).cast<bool>()) kind = ns["DecisionTreeRegressor"];
            else if (ns["is_classifier"](self.attr("estimator")).cast<bool>()) kind = ns["DecisionTreeClassifier"];
            if (kind) self.attr("tree_estimator") = kind(py::arg("max_depth") = max_depth,
                                                        py::arg("min_samples_leaf") = min_support);
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.3,
          py::arg("threshold") = py::none(), py::arg("max_depth") = 3, py::arg("min_support") = 30,
          py::arg("score_config") = py::none());
}

}  // namespace ombrix::frailscan
