// BaseDetector: the settings both gap detectors share, the scoring set-up with the mode's sign,
// and the analysis: per-sample scores, the nearest-neighbour gap of every test sample, the
// threshold, the detector's own slicing of the gap, and the regions re-scored on training and
// test rows and kept when their own gap passes the threshold.

#include <string>

#include "gapprobe.hpp"
#include "ombrix/core/gaps.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kBaseDoc = "Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.";

void base_init(py::object self, py::object estimator, py::object feature_names, py::object mode,
               py::object threshold_ratio, py::object threshold, py::object n_neighbors, py::object min_support,
               py::object score_config) {
  self.attr("mode") = mode;
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("threshold") = threshold;
  self.attr("n_neighbors") = n_neighbors;
  self.attr("min_support") = min_support;
  self.attr("score_config") = score_config;
  set_up_scoring(self, estimator, score_config);
  // An estimator of neither kind leaves no sign to flip: AttributeError here.
  py::object sign = self.attr("_sign");
  const bool overfit = PyUnicode_Check(mode.ptr()) && mode.cast<std::string>() == "Overfit";
  sign = sign * py::int_(overfit ? 1 : -1);
  self.attr("_sign") = sign;
  if (sign > py::int_(0) && threshold_ratio > py::int_(0)) threshold_ratio = py::int_(1) / threshold_ratio;
  self.attr("threshold_ratio") = threshold_ratio;
}

// gap_i = test_score[i] - the mean training score of row i's neighbours, natively for flat
// float64 or int64 scores, else as numpy reads it.
py::object per_sample_gap(py::handle test_score, py::handle train_score, py::handle indices) {
  py::object np = ns["np"];
  auto positions = py::array_t<std::int64_t, py::array::c_style>::ensure(indices);
  const bool native = viewable(test_score) && viewable(train_score) && positions && positions.ndim() == 2 &&
                      positions.shape(0) == py::len(test_score) && positions.shape(1) > 0;
  if (!native) {
    PyErr_Clear();
    py::object neighbour_scores = py::reinterpret_borrow<py::object>(train_score)[indices];
    return py::reinterpret_borrow<py::object>(test_score) - neighbour_scores.attr("mean")(py::arg("axis") = 1);
  }
  const core::Values test = view_of(py::reinterpret_borrow<py::array>(test_score));
  const core::Values train = view_of(py::reinterpret_borrow<py::array>(train_score));
  const core::Neighbours neighbours{positions.data(), static_cast<std::size_t>(positions.shape(0)),
                                    static_cast<std::size_t>(positions.shape(1))};
  py::array_t<double> gap(static_cast<py::ssize_t>(neighbours.rows));
  double* out = gap.mutable_data();
  std::size_t done = 0;
  {
    py::gil_scoped_release unlocked;
    done = core::neighbour_gaps(test, train, neighbours, out);
  }
  if (done < neighbours.rows)
    throw py::index_error("the neighbours of test row " + std::to_string(done) + " lie outside the " +
                          std::to_string(train.size) + " training rows");
  return std::move(gap);
}

py::object analyze(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                   py::object fnames) {
  py::object np = ns["np"];
  py::list result;
  self.attr("detected_region_stats") = py::list();
  py::object estimator = self.attr("estimator");
  py::object scoring = self.attr("scoring");
  self.attr("test_score") = scoring(np.attr("ravel")(test_y), np.attr("ravel")(estimator.attr("predict")(test_x)));
  self.attr("train_score") =
      scoring(np.attr("ravel")(train_y), np.attr("ravel")(estimator.attr("predict")(train_x)));
  py::object neigh = ns["NearestNeighbors"](py::arg("n_neighbors") = self.attr("n_neighbors"));
  self.attr("neigh") = neigh;
  neigh.attr("fit")(train_x);
  py::object indices = neigh.attr("kneighbors")(test_x)[py::int_(1)];
  py::object train_score = self.attr("train_score");
  py::object gap = per_sample_gap(self.attr("test_score"), train_score, indices);
  if (self.attr("threshold").is_none())
    self.attr("threshold") = (py::object(self.attr("threshold_ratio")) - py::int_(1)) * mean_score(train_score);
  self.attr("fit")(test_x, gap, fnames);

  py::object s = self.attr("score_name");
  const py::object test_key = py::str("test_") + s, train_key = py::str("train_") + s;
  py::object sign = self.attr("_sign");
  py::object cut = sign * self.attr("threshold");
  py::object regions = self.attr("detected_region");
  for (py::handle item : regions) {
    py::dict record = rescore_region(self, item, train_x, train_y, test_x, test_y);
    py::object region_gap = py::object(record[test_key]) - py::object(record[train_key]);
    // A region without training rows has a NaN gap, which never passes.
    if (!(sign * region_gap <= cut)) continue;
    record["Gap"] = region_gap;
    result.append(record);
  }
  if (py::len(result) == 0) return no_regions(self);
  py::list stats = by_gap(result);
  self.attr("detected_region_stats") = stats;
  return region_table(self, stats);
}

}  // namespace

py::str no_regions(py::handle self) {
  return py::str("No ") + py::str(self.attr("mode")) + py::str(" regions detected.");
}

std::string regions_title(py::handle self) { return py::str(self.attr("mode")).cast<std::string>() + " Regions"; }

py::object define_base_detector(const py::module_& m) {
  make_scorers();
  interop::PyClass cls(m, "BaseDetector", kBaseDoc);
  cls.def("__init__", base_init, py::arg("estimator"), py::arg("feature_names") = py::none(),
          py::arg("mode") = "Overfit", py::arg("threshold_ratio") = 1.3, py::arg("threshold") = py::none(),
          py::arg("n_neighbors") = 1, py::arg("min_support") = 30, py::arg("score_config") = py::none());
  cls.def("analyze", analyze, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
          py::arg("fnames"));
  return cls.type();
}

}  // namespace ombrix::gapprobe
