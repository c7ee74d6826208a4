// HistogramDetector: overfit or underfit regions from equal-width (or per-value) bins of one
// feature whose mean gap passes the threshold, and boxes from the same slicing of a second
// feature inside each bin of the first. The slicing methods are the weak-spot slicer's, reading
// the gap in place of a score.

#include "gapprobe.hpp"
#include "ombrix/diagnoser/histogram.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kHistogramDoc = "Histogram based overfit and underfit detector for analyzing 1D or 2D features.";

void fit(py::object self, py::object x, py::object y, py::object fnames) {
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("detected_region") = py::list();
  diagnoser::bin_count(self);
  py::list fidx = slicing_positions(self, x, fnames);
  require_gap_input(self, x, y, fidx, "the histogram detector");
  diagnoser::slice_histogram(self, x, y, py::object(), fidx, "detected_region");
}

}  // namespace

void define_histogram_detector(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "HistogramDetector", kHistogramDoc, py::make_tuple(base));
  cls.def(
      "__init__",
      [base](py::object self, py::object estimator, py::object feature_names, py::object mode,
             py::object threshold_ratio, py::object threshold, py::object n_neighbors, py::object n_bins,
             py::object min_support, py::object score_config) {
        init_detector(base, self, estimator, feature_names, mode, threshold_ratio, threshold, n_neighbors,
                      min_support, score_config);
        self.attr("n_bins") = n_bins;
      },
      py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("mode") = "Overfit",
      py::arg("threshold_ratio") = 1.3, py::arg("threshold") = py::none(), py::arg("n_neighbors") = 1,
      py::arg("n_bins") = 10, py::arg("min_support") = 30, py::arg("score_config") = py::none());
  diagnoser::define_histogram_methods(cls, ns, false);
  cls.def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"),
          "Find the regions of the features `fnames` in x where the per-sample gaps `y` pass the threshold, and "
          "keep them in `detected_region`; return None.")
      .def(
          "global_visualize",
          [](py::object self, py::object figsize, py::object, py::object) {
            return diagnoser::histogram_region_plot(ns, self, figsize, region_plot(self));
          },
          py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000, py::arg("plot_response") = false,
          "Draw the regions of the last `analyze` over the bins, or return a text when it found none; `grid` and "
          "`plot_response` are not used.");
}

}  // namespace ombrix::gapprobe
