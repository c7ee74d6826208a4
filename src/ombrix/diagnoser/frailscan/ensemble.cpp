// EnsembleTreeSlicing: weak regions from the leaf rules of a boosted ensemble of depth-2 trees.
// Only the constructor is built so far; fitting arrives with the ensemble slicing.

#include "frailscan.hpp"

namespace ombrix::frailscan {

void define_ensemble_tree_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass(m, "EnsembleTreeSlicing", "Ensemble tree based slicing for analyzing 1D or 2D features.",
                   py::make_tuple(base))
      .def(
          "__init__",
          [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                 py::object threshold, py::object n_estimators, py::object min_support, py::object score_config) {
            init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
            self.attr("n_estimators") = n_estimators;
            py::object kind = by_estimator_kind(self.attr("estimator"), "XGBRegressor", "XGBClassifier");
            if (kind) self.attr("tree_estimator") = kind(py::arg("n_estimators") = n_estimators, py::arg("max_depth") = 2);
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.3,
          py::arg("threshold") = py::none(), py::arg("n_estimators") = 50, py::arg("min_support") = 30,
          py::arg("score_config") = py::none())
      .def(
          "fit",
          [](py::object, py::object, py::object, py::object) {
            raise_not_implemented("EnsembleTreeSlicing.fit is not available yet: use the \"histogram\" or \"tree\" method.");
          },
          py::arg("x"), py::arg("y"), py::arg("fnames"));
}

}  // namespace ombrix::frailscan
