// HDRSlicing: weak regions from the highest-density intervals of a kernel density estimate.
// Only the constructor is built so far; fitting arrives with the density slicing.

#include "frailscan.hpp"

namespace ombrix::frailscan {

void define_hdr_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass(m, "HDRSlicing", "High Density Regions based slicing for analyzing 1D or 2D numerical features.",
                   py::make_tuple(base))
      .def(
          "__init__",
          [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                 py::object threshold, py::object min_support, py::object n_bins, py::object kde_subsample_size,
                 py::object score_config, py::object random_state) {
            init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
            self.attr("n_bins") = n_bins;
            self.attr("random_state") = random_state;
            self.attr("kde_subsample_size") = kde_subsample_size;
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.3,
          py::arg("threshold") = py::none(), py::arg("min_support") = 30, py::arg("n_bins") = 10,
          py::arg("kde_subsample_size") = 500, py::arg("score_config") = py::none(), py::arg("random_state") = 0)
      .def(
          "fit",
          [](py::object, py::object, py::object, py::object) {
            raise_not_implemented("HDRSlicing.fit is not available yet: use the \"histogram\" or \"tree\" method.");
          },
          py::arg("x"), py::arg("y"), py::arg("fnames"));
}

}  // namespace ombrix::frailscan
