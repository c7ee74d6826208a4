// HistogramSlicing: weak intervals from equal-width (or per-value) bins of one feature, and weak
// boxes from the same slicing of a second feature inside each bin of the first.

#include "frailscan.hpp"

namespace ombrix::frailscan {

namespace {

constexpr const char* kHistogramDoc = "Histogram based slicing for analyzing 1D or 2D numerical features.";

}  // namespace

void define_histogram_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass(m, "HistogramSlicing", kHistogramDoc, py::make_tuple(base))
      .def(
          "__init__",
          [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                 py::object threshold, py::object min_support, py::object n_bins, py::object score_config) {
            init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
            self.attr("n_bins") = n_bins;
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.3,
          py::arg("threshold") = py::none(), py::arg("min_support") = 30, py::arg("n_bins") = 10,
          py::arg("score_config") = py::none());
}

}  // namespace ombrix::frailscan
