// BaseDetector: the settings both gap detectors share, the scoring set-up with the mode's sign,
// and the analysis: per-sample scores, the nearest-neighbour gap of every test sample, the
// threshold, the detector's own slicing of the gap, and the regions re-scored on training and
// test rows and kept when their own gap passes the threshold. Its figure draws the leaf rules
// of the tree detector.

#include <string>

#include "gapprobe.hpp"
#include "ombrix/core/gaps.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/input_checks.hpp"
#include "ombrix/diagnoser/region_report.hpp"
#include "ombrix/diagnoser/scoring.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kBaseDoc = "Base Overfit and Underfit Detector class for analyzing 1D or 2D numerical features.";
// Passed to the input checks as the name of the step that needs the data, for use in their
// refusals.
constexpr const char* kAnalysis = "the gap analysis";

// pybind11 pairs these parameters with the `py::arg` names by position. As they are all
// `py::object`, a change of order here must be repeated in `define_base_detector`, or settings
// would be swapped without a compile error.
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
  // Has to run before `_sign` is read below, and before `per_sample_scores` can call `scoring`.
  diagnoser::set_up_scoring(ns, self, estimator, score_config);
  // An estimator of neither kind leaves no sign to flip: AttributeError here.
  py::object sign = self.attr("_sign");
  const bool overfit = interop::is_text(mode, "Overfit");
  // Overfit keeps the sign from the scoring set-up and any other mode reverses it: 1 stays 1 for
  // "Overfit" and becomes -1 for "Underfit". `analyze` therefore needs no branch on the mode.
  self.attr("_sign") = sign * py::int_(overfit ? 1 : -1);
  diagnoser::store_threshold_ratio(self, threshold_ratio);
}

// gap_i = test_score[i] - the mean training score of row i's neighbours, natively for flat
// float64 or int64 scores, else as numpy reads it.
py::object per_sample_gap(py::handle test_score, py::handle train_score, py::handle indices) {
  // Without `forcecast` only lossless conversions are accepted, so float positions are not cut to
  // integers. A failed conversion gives an empty array rather than an exception, and the numpy
  // path below then works on the original `indices`.
  auto positions = py::array_t<std::int64_t, py::array::c_style>::ensure(indices);
  if (!positions) PyErr_Clear();
  const auto rows = static_cast<py::ssize_t>(py::len(test_score));
  // The native loop takes its row count from `positions` and reads a test score for each row, so
  // both counts must agree before raw memory is read. In numpy, a single row of neighbours would
  // be broadcast over all the test rows instead.
  if (positions && (positions.ndim() != 2 || positions.shape(0) != rows))
    throw py::value_error("The neighbour search gave positions of shape " +
                          py::str(py::tuple(positions.attr("shape"))).cast<std::string>() + " for " +
                          std::to_string(rows) + " test rows: one row of neighbours per test row is needed.");
  // `positions` is tested before its shape is read, because it may be empty. Zero neighbours per
  // row have no mean and are left to numpy.
  const bool native = diagnoser::viewable(test_score) && diagnoser::viewable(train_score) && positions &&
                      positions.shape(1) > 0;
  if (!native) {
    // Indexing with a two-dimensional array gives scores of the same shape, averaged along each
    // row. Training scores [1, 2, 4] at [[0, 2], [1, 1]] give [[1, 4], [2, 2]], means 2.5 and 2;
    // test scores [3, 2] then have gaps 0.5 and 0.
    py::object neighbour_scores = py::reinterpret_borrow<py::object>(train_score)[indices];
    return py::reinterpret_borrow<py::object>(test_score) - neighbour_scores.attr("mean")(py::arg("axis") = 1);
  }
  const core::Values test = diagnoser::view_of(py::reinterpret_borrow<py::array>(test_score));
  const core::Values train = diagnoser::view_of(py::reinterpret_borrow<py::array>(train_score));
  // Holds a pointer into `positions`, which must stay alive until the loop has ended.
  const core::Neighbours neighbours{positions.data(), static_cast<std::size_t>(positions.shape(0)),
                                    static_cast<std::size_t>(positions.shape(1))};
  // Creating the array needs the interpreter lock, so it is allocated and its pointer taken before
  // the lock is released.
  py::array_t<double> gap(static_cast<py::ssize_t>(neighbours.rows));
  double* out = gap.mutable_data();
  std::size_t done = 0;
  {
    // No Python object may be touched inside this block. The lock is taken back at the closing
    // brace, before the result is checked.
    py::gil_scoped_release unlocked;
    done = core::neighbour_gaps(test, train, neighbours, out);
  }
  // `done` counts the rows finished, which makes it the index of the first row that failed: 3 out
  // of 5 means rows 0 to 2 were computed and row 3 has a bad position.
  if (done < neighbours.rows)
    throw py::index_error("the neighbours of test row " + std::to_string(done) + " lie outside the " +
                          std::to_string(train.size) + " training rows");
  return std::move(gap);
}

// `scoring` of the flattened labels against the flattened prediction of `x`.
py::object per_sample_scores(py::handle self, py::handle x, py::handle y) {
  py::object np = ns["np"];
  py::object pred = self.attr("estimator").attr("predict")(x);
  // Checked before flattening, which would hide a wrong shape.
  diagnoser::require_predictions(ns, pred, x, kAnalysis);
  // Flattening both sides prevents broadcasting: labels of shape (3, 1) against predictions of
  // shape (3,) would give 9 scores instead of 3.
  return self.attr("scoring")(np.attr("ravel")(y), np.attr("ravel")(pred));
}

// One side of the data, before the model is asked: labels one per row and finite, and every
// column finite, the slicing columns first, as the neighbour search reads them all.
void require_side(py::handle names, py::handle x, py::handle y, py::handle fnames, const char* labels,
                  const char* where) {
  diagnoser::require_finite_per_row(ns, y, diagnoser::row_count(x), labels, kAnalysis);
  diagnoser::require_finite_named_columns(ns, names, x, fnames, kAnalysis, where,
                                         diagnoser::Checked::EveryColumn);
}

py::object analyze(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                   py::object fnames) {
  py::list result;
  // Cleared first, so that an analysis that throws or finds nothing leaves no regions of an
  // earlier one for `global_visualize` to draw.
  self.attr("detected_region_stats") = py::list();
  // Shapes come first, as the row counts and column lookups below rely on them. Both sides are
  // checked in full before the estimator is asked to predict.
  diagnoser::require_two_dimensional(ns, train_x, "train_x");
  diagnoser::require_two_dimensional(ns, test_x, "test_x");
  diagnoser::require_one_per_row(ns, train_y, diagnoser::row_count(train_x), "The training labels");
  diagnoser::require_one_per_row(ns, test_y, diagnoser::row_count(test_x), "The test labels");
  py::list names = diagnoser::settle_feature_names(self.attr("feature_names"), train_x);
  require_side(names, train_x, train_y, fnames, "The training labels", " in the training data");
  require_side(names, test_x, test_y, fnames, "The test labels", " in the test data");
  self.attr("test_score") = per_sample_scores(self, test_x, test_y);
  self.attr("train_score") = per_sample_scores(self, train_x, train_y);
  py::object neigh = ns["NearestNeighbors"](py::arg("n_neighbors") = self.attr("n_neighbors"));
  self.attr("neigh") = neigh;
  // The search uses all columns of `train_x`, not just `fnames`, so two rows alike in the sliced
  // feature may still be far apart.
  neigh.attr("fit")(train_x);
  // `kneighbors` returns distances and positions; item 1 is the positions, which index the
  // training rows.
  py::object indices = neigh.attr("kneighbors")(test_x)[py::int_(1)];
  py::object train_score = self.attr("train_score");
  py::object gap = per_sample_gap(self.attr("test_score"), train_score, indices);
  // Must come before `fit`, which compares the gaps with the threshold.
  diagnoser::settle_threshold(ns, self, train_score, diagnoser::ThresholdOf::Gap);
  // The base class binds no `fit`: this reaches the subclass's method, which slices the test rows
  // by their gap and fills `detected_region`.
  self.attr("fit")(test_x, gap, fnames);

  // A second filter: slicing judged a region by its neighbour gaps, whereas here it is scored on
  // the training and test rows that fall inside it. A region may pass the first and fail the
  // second.
  py::list records =
      diagnoser::rescore_regions(ns, self, self.attr("detected_region"), train_x, train_y, test_x, test_y);
  for (py::handle record : records) {
    py::object region_gap = diagnoser::region_gap(self, record);
    // A region without training rows has a NaN gap, which never passes.
    if (!diagnoser::passes(self, region_gap)) continue;
    // `record` is a borrowed handle to the dict inside `records`, so the entry is added in place
    // and the same dict goes into `result`.
    record["Gap"] = region_gap;
    result.append(record);
  }
  if (py::len(result) == 0) return no_regions(self);
  py::list stats = diagnoser::sorted_by_gap(result);
  self.attr("detected_region_stats") = stats;
  return diagnoser::region_table(ns, self, stats);
}

}  // namespace

void init_detector(const py::object& base, py::handle self, py::handle estimator, py::handle feature_names,
                   py::handle mode, py::handle threshold_ratio, py::handle threshold, py::handle n_neighbors,
                   py::handle min_support, py::handle score_config) {
  // `__init__` is called on the class, not on an instance, so `self` is passed explicitly.
  // Keywords make the order here independent of the one in `base_init`.
  base.attr("__init__")(self, py::arg("estimator") = estimator, py::arg("feature_names") = feature_names,
                        py::arg("mode") = mode, py::arg("n_neighbors") = n_neighbors,
                        py::arg("threshold_ratio") = threshold_ratio, py::arg("threshold") = threshold,
                        py::arg("min_support") = min_support, py::arg("score_config") = score_config);
}

py::list slicing_positions(py::handle self, py::handle x, py::handle fnames) {
  diagnoser::require_two_dimensional(ns, x, "x");
  // Writes the settled names back to the instance. `require_gap_input` reads them from there, so a
  // detector's `fit` has to call this function first.
  self.attr("feature_names") = diagnoser::settle_feature_names(self.attr("feature_names"), x);
  return diagnoser::slicing_positions(ns, self.attr("feature_names"), x, fnames);
}

void require_gap_input(py::handle self, py::handle x, py::handle y, const py::list& positions, const char* who) {
  diagnoser::require_finite_per_row(ns, y, diagnoser::row_count(x), "The gaps", who);
  // Only the sliced columns are checked, because the slicing reads no others; `analyze` has
  // checked the rest for the neighbour search.
  diagnoser::require_finite_columns(ns, self.attr("feature_names"), x, positions, who);
}

py::str no_regions(py::handle self) {
  return py::str("No ") + py::str(self.attr("mode")) + py::str(" regions detected.");
}

diagnoser::RegionPlot region_plot(py::handle self) {
  const std::string mode = py::str(self.attr("mode"));
  // The second text repeats the wording of `no_regions`; change both together so that the plot and
  // the analysis give the same answer.
  return {"detected_region_stats", mode + " Regions", "No " + mode + " regions detected.", " Gap", 0.6, 0.0};
}

py::object define_base_detector(const py::module_& m) {
  interop::PyClass cls(m, "BaseDetector", kBaseDoc);
  cls.def("__init__", base_init, py::arg("estimator"), py::arg("feature_names") = py::none(),
          py::arg("mode") = kMode, py::arg("threshold_ratio") = kThresholdRatio, py::arg("threshold") = py::none(),
          py::arg("n_neighbors") = kNeighbors, py::arg("min_support") = kMinSupport, py::arg("score_config") = py::none());
  cls.def("analyze", analyze, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
          py::arg("fnames"),
          "Find the regions of the features `fnames` where the test error's gap to the nearest training samples "
          "passes the threshold, and return their report on both sets: a DataFrame, or a text when there is none.");
  // The tree detector inherits this method, while the histogram detector binds its own under the
  // same name. `region_plot` runs at call time and so uses the current `mode`.
  cls.def(
      "global_visualize",
      [](py::object self, py::object figsize, py::object grid, py::object plot_response) {
        return diagnoser::rule_region_plot(ns, self, figsize, grid, plot_response, region_plot(self));
      },
      py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000, py::arg("plot_response") = false,
      "Draw the regions of the last `analyze` over their features, or return a text when it found none.");
  // The detectors name this type as their base class and call its `__init__`, so it must be
  // defined before them.
  return cls.type();
}

}  // namespace ombrix::gapprobe
