// HistogramDetector: overfit or underfit regions from equal-width (or per-value) bins of one
// feature whose mean gap passes the threshold, and boxes from the same slicing of a second
// feature inside each bin of the first.

#include "gapprobe.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kHistogramDoc = "Histogram based overfit and underfit detector for analyzing 1D or 2D features.";

}  // namespace

void define_histogram_detector(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "HistogramDetector", kHistogramDoc, py::make_tuple(base));
  cls.def(
      "__init__",
      [base](py::object self, py::object estimator, py::object feature_names, py::object mode,
             py::object threshold_ratio, py::object threshold, py::object n_neighbors, py::object n_bins,
             py::object min_support, py::object score_config) {
        base.attr("__init__")(self, py::arg("estimator") = estimator, py::arg("feature_names") = feature_names,
                              py::arg("mode") = mode, py::arg("threshold_ratio") = threshold_ratio,
                              py::arg("threshold") = threshold, py::arg("n_neighbors") = n_neighbors,
                              py::arg("min_support") = min_support, py::arg("score_config") = score_config);
        self.attr("n_bins") = n_bins;
      },
      py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("mode") = "Overfit",
      py::arg("threshold_ratio") = 1.3, py::arg("threshold") = py::none(), py::arg("n_neighbors") = 1,
      py::arg("n_bins") = 10, py::arg("min_support") = 30, py::arg("score_config") = py::none());
}

}  // namespace ombrix::gapprobe
