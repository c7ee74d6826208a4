// HistogramSlicing: weak intervals from equal-width (or per-value) bins of one feature, and weak
// boxes from the same slicing of a second feature inside each bin of the first. `fit` calls
// `fit1d` or `fit2d`, which call `evaluate_slice` and `get_index`, all through the instance.

#include "frailscan.hpp"
#include "ombrix/diagnoser/histogram.hpp"

namespace ombrix::frailscan {

namespace {

constexpr const char* kHistogramDoc = "Histogram based slicing for analyzing 1D or 2D numerical features.";
constexpr const char* kWho = "the histogram slicer";

// Resets `weak_region` before any check or model call, so a fit that throws cannot leave the
// regions of an earlier fit behind. By then `x` and `y` already hold the new data.
void fit(py::object self, py::object x, py::object y, py::object fnames) {
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("weak_region") = py::list();
  diagnoser::bin_count(self);
  py::list fidx = slicing_positions(self, x, fnames);
  // The input is checked before the model is asked, and the prediction before it reaches the
  // scoring or the slicing.
  require_slicing_input(self, x, y, fidx, kWho);
  py::object pred = self.attr("estimator").attr("predict")(x);
  require_predictions(pred, x, kWho);
  // Scoring runs here only while `threshold` is None. A threshold given by the caller is left as
  // it is, and the slicing works against that value.
  if (self.attr("threshold").is_none()) settle_threshold(self, self.attr("scoring")(y, pred));
  diagnoser::slice_histogram(self, x, y, pred, fidx, "weak_region");
}

}  // namespace

void define_histogram_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "HistogramSlicing", kHistogramDoc, py::make_tuple(base));
  cls.def(
      "__init__",
      [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
             py::object threshold, py::object min_support, py::object n_bins, py::object score_config) {
        // The base class's set-up takes the settings the slicers share. `n_bins` is not among
        // them, so it is stored on the instance separately, and it must be there before `fit`
        // calls `bin_count`.
        init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
        self.attr("n_bins") = n_bins;
      },
      py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = kThresholdRatio,
      py::arg("threshold") = py::none(), py::arg("min_support") = kMinSupport, py::arg("n_bins") = 10,
      py::arg("score_config") = py::none());
  // Puts the slicing methods on the class itself. Since `fit` reaches them through the instance, a
  // Python subclass that overrides one changes what `fit` does.
  diagnoser::define_histogram_methods(cls, ns, true);
  cls.def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"),
          "Find the weak regions of the features `fnames` in x and y and keep them in `weak_region`; return None.")
      .def(
          "global_visualize",
          [](py::object self, py::object figsize, py::object, py::object) {
            return diagnoser::histogram_region_plot(ns, self, figsize, kWeakRegionPlot);
          },
          py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000, py::arg("plot_response") = false,
          "Draw the weak regions of the last `analyze` over the bins, or return a text when it found none; "
          "`grid` and `plot_response` are not used.");
}

}  // namespace ombrix::frailscan
