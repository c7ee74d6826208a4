// HistogramSlicing: weak intervals from equal-width (or per-value) bins of one feature, and weak
// boxes from the same slicing of a second feature inside each bin of the first.
//
// `fit1d`, `fit2d`, `evaluate_slice` and `get_index` call each other through the instance, so
// a subclass may replace any of them. `fit` takes one fused native pass instead when none is
// replaced and the default scoring runs; that pass gives the same records, edges and bin
// statistics.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/interop/values.hpp"
#include "region_plots.hpp"

namespace ombrix::frailscan {

using interop::truthy;

namespace {

constexpr const char* kHistogramDoc = "Histogram based slicing for analyzing 1D or 2D numerical features.";

// The class object, for telling whether an instance's methods are still the class's own.
PyObject* histogram_class = nullptr;

py::dict region(py::handle lb1, py::handle ub1) {
  py::dict r;
  r["lb1"] = lb1;
  r["ub1"] = ub1;
  return r;
}

py::dict region(py::handle lb1, py::handle ub1, py::handle lb2, py::handle ub2) {
  py::dict r = region(lb1, ub1);
  r["lb2"] = lb2;
  r["ub2"] = ub2;
  return r;
}

bool one_feature(py::handle self) { return py::len(self.attr("fidx")) == 1; }

std::size_t bins_of(py::handle self) {
  py::object n_bins = py::reinterpret_steal<py::object>(PyNumber_Index(py::object(self.attr("n_bins")).ptr()));
  if (!n_bins) throw py::error_already_set();
  const long long value = n_bins.cast<long long>();
  if (value < 0) throw py::value_error("Number of samples, " + std::to_string(value + 1) + ", must be non-negative.");
  return static_cast<std::size_t>(value);
}

// The smallest and largest value of a column, as numpy reduces them (NaN propagates).
std::pair<double, double> range_of(const core::Values& v) {
  if (v.size == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
  double lo = v[0], hi = v[0];
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    if (std::isnan(x)) return {x, x};
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  return {lo, hi};
}

py::array edge_array(const std::vector<double>& edges) {
  return py::array_t<double>(static_cast<py::ssize_t>(edges.size()), edges.data());
}

// The edge rule over a column; columns that are not finite take numpy's own route.
py::array bin_edges(const py::array& column, std::size_t n_bins) {
  const core::Values v = view_of(column);
  core::ColumnSummary summary;
  {
    py::gil_scoped_release unlocked;
    summary = core::summarize(v, n_bins);
  }
  if (summary.finite) return edge_array(core::bin_edges(summary, n_bins));
  py::object np = ns["np"];
  py::array u = np.attr("unique")(column);
  const py::ssize_t k = py::len(u);
  if (k > static_cast<py::ssize_t>(n_bins))
    return np.attr("linspace")(column.attr("min")(), column.attr("max")(), n_bins + 1);
  if (k < 2) return np.attr("array")(py::list());
  auto at = [&u](py::ssize_t j) { return py::object(u[py::int_(j)]); };
  py::list edges;
  edges.append(at(0) - (at(1) - at(0)) / py::int_(2));
  for (py::ssize_t j = 0; j + 1 < k; ++j) edges.append((at(j) + at(j + 1)) / py::int_(2));
  edges.append(at(k - 1) + (at(k - 1) - at(k - 2)) / py::int_(2));
  return np.attr("array")(edges);
}

py::object get_index(py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2, py::object ub2,
                     py::object right) {
  const bool one = one_feature(self);
  const double lb = py::float_(one ? lb1 : lb2), ub = py::float_(one ? ub1 : ub2);
  const bool closed = truthy(right);
  py::array column = float_column(x);
  const core::Values v = view_of(column);
  std::vector<std::int64_t> rows;
  {
    py::gil_scoped_release unlocked;
    core::select_rows(v, lb, ub, closed, rows);
  }
  return positions_array(rows);
}

py::list evaluate_slice(py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
                        py::object lb2, py::object ub2, py::object right) {
  py::object idx = self.attr("get_index")(x, lb1, ub1, lb2, ub2, right);
  py::list flagged;
  if (py::len(idx) == 0) return flagged;
  py::object score = mean_score(self.attr("scoring")(y[idx], pred[idx]));
  if (is_weak(self, score)) flagged.append(one_feature(self) ? region(lb1, ub1) : region(lb1, ub1, lb2, ub2));
  return flagged;
}

py::tuple fit1d(py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
                py::object lb2, py::object ub2) {
  py::array column = float_column(x);
  const auto [lbold, ubold] = range_of(view_of(column));
  py::array edges = bin_edges(column, bins_of(self));
  const py::ssize_t n_edges = py::len(edges);
  const bool one = one_feature(self);
  py::list flagged;
  py::object evaluate = self.attr("evaluate_slice");
  for (py::ssize_t i = 0; i + 1 < n_edges; ++i) {
    py::float_ lo(edges[py::int_(i)]), hi(edges[py::int_(i + 1)]);
    if (one) lb1 = lo, ub1 = hi;
    else lb2 = lo, ub2 = hi;
    const bool right = ubold == hi.cast<double>();
    for (py::handle item : evaluate(column, y, pred, lb1, ub1, lb2, ub2, py::arg("right") = right))
      flagged.append(item);
  }
  if (py::len(flagged) == 0) return py::make_tuple(py::list(), edges);

  std::vector<core::Interval> pairs;
  for (py::handle item : flagged)
    pairs.push_back({py::float_(item[one ? "lb1" : "lb2"]), py::float_(item[one ? "ub1" : "ub2"])});
  py::list kept;
  py::object index = self.attr("get_index");
  for (const core::Interval& run : core::merge_intervals(std::move(pairs))) {
    py::float_ lb(run.lb), ub(run.ub);
    py::float_ lb_clipped(lbold > run.lb ? lbold : run.lb), ub_clipped(ubold < run.ub ? ubold : run.ub);
    const bool right = ubold == run.ub;
    const bool first_feature = lb2.is_none();
    py::object rows = first_feature ? index(column, lb, ub, lb2, ub2, py::arg("right") = right)
                                    : index(column, lb1, ub1, lb, ub, py::arg("right") = right);
    if (!(py::object(self.attr("min_support")) <= py::int_(py::len(rows)))) continue;
    kept.append(first_feature ? region(lb_clipped, ub_clipped) : region(lb1, ub1, lb_clipped, ub_clipped));
  }
  return py::make_tuple(kept, edges);
}

py::dict bin_record(double lb1, double ub1, double lb2, double ub2, std::size_t support) {
  py::dict r;
  r["lb1"] = lb1;
  r["ub1"] = ub1;
  r["lb2"] = lb2;
  r["ub2"] = ub2;
  r["support"] = support;
  return r;
}

double percentile(const core::Values& v, double score, bool weak) {
  py::gil_scoped_release unlocked;
  return core::percentile_of(v, score, weak);
}

py::tuple fit2d(py::object self, py::object x, py::object y, py::object pred) {
  py::object fidx = self.attr("fidx");
  py::array first = float_column(column_of(x, fidx[py::int_(0)]));
  py::array second = float_column(column_of(x, fidx[py::int_(1)]));
  const auto [lo, hi] = range_of(view_of(first));
  py::array edges = bin_edges(first, bins_of(self));
  py::list regions;
  const py::ssize_t n_edges = py::len(edges);
  if (n_edges == 0) return py::make_tuple(regions, edges, edges.attr("copy")());
  py::list stats;
  self.attr("bin_stats") = stats;
  const std::vector<double> e = edges.cast<std::vector<double>>();
  const std::vector<double> inner(e.begin() + 1, e.end() - (e.size() > 1 ? 1 : 0));
  std::vector<std::int32_t> bins(static_cast<std::size_t>(first.size()));
  const core::Values c0 = view_of(first);
  {
    py::gil_scoped_release unlocked;
    core::digitize(c0, inner, bins.data());
  }
  const core::Values c1 = view_of(second);
  std::vector<std::vector<std::int64_t>> rows_of(e.size() - 1);
  for (std::size_t i = 0; i < bins.size(); ++i) rows_of[static_cast<std::size_t>(bins[i])].push_back(static_cast<std::int64_t>(i));
  for (std::size_t b = 0; b + 1 < e.size(); ++b) {
    const std::vector<std::int64_t>& rows = rows_of[b];
    const double lo1 = lo > e[b] ? lo : e[b], hi1 = hi < e[b + 1] ? hi : e[b + 1];
    if (rows.empty()) {
      stats.append(bin_record(lo1, hi1, NAN, NAN, 0));
      continue;
    }
    std::vector<double> values(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) values[k] = c1[static_cast<std::size_t>(rows[k])];
    const core::Values v{reinterpret_cast<const char*>(values.data()), sizeof(double), values.size(),
                         core::Values::Float64};
    const auto [lb2, ub2] = range_of(v);
    stats.append(bin_record(lo1, hi1, lb2, ub2, rows.size()));
    py::array loc = positions_array(rows);
    py::array bin_values = edge_array(values);
    py::tuple found = self.attr("fit1d")(bin_values, y[loc], pred[loc], py::arg("lb1") = lo1, py::arg("ub1") = hi1);
    for (py::handle r : found[0]) {
      const double r_ub2 = py::float_(r["ub2"]);
      r["lb2q"] = percentile(v, py::float_(r["lb2"]), false);
      r["ub2q"] = percentile(v, r_ub2, ub2 == r_ub2);
      regions.append(r);
    }
  }
  return py::make_tuple(regions, edges, edges.attr("copy")());
}

// Whether `self` still has the class's own slicing methods and the default scoring.
bool takes_fused_path(py::handle self) {
  py::handle cls = histogram_class;
  py::handle type = py::type::handle_of(self);
  py::object dict = py::reinterpret_borrow<py::object>(self).attr("__dict__");
  for (const char* name : {"fit1d", "fit2d", "evaluate_slice", "get_index"}) {
    if (dict.contains(name) || !type.attr(name).is(cls.attr(name))) return false;
  }
  py::object scoring = self.attr("scoring");
  return scoring.is(squared_error_scorer()) || scoring.is(correctness_scorer());
}

// A Python number as a double, or false for anything else.
bool plain_number(py::handle value, double* out) {
  if (!PyFloat_Check(value.ptr()) && !(PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()))) return false;
  *out = PyFloat_AsDouble(value.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

// Sets `threshold` to `threshold_ratio` times numpy's mean of all scores while it is None.
void settle_threshold(py::handle self, double mean) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  if (obj.attr("threshold").is_none())
    obj.attr("threshold") = py::object(obj.attr("threshold_ratio")) * ns["np"].attr("float64")(mean);
}


// Builds a native slicer from `args` and slices it, both with the GIL released; the threshold
// is derived from the slicer's pass first when `derive` is set, then read into `settings`.
// Nothing when the threshold is not a plain number or the slice is not exact.
template <typename Slicer, typename... Args>
auto native_slice(py::handle self, bool derive, core::SliceSettings& settings, const Args&... args)
    -> std::optional<decltype(std::declval<const Slicer&>().slice(settings))> {
  std::optional<Slicer> slicer;
  {
    py::gil_scoped_release unlocked;
    slicer.emplace(args...);
  }
  if (derive) settle_threshold(self, slicer->mean());
  if (!plain_number(self.attr("threshold"), &settings.threshold)) return std::nullopt;
  decltype(slicer->slice(settings)) slice;
  {
    py::gil_scoped_release unlocked;
    slice = slicer->slice(settings);
  }
  if (!slice.exact) return std::nullopt;
  return slice;
}

// The fused pass over the fit data, which also derives the threshold from its scores when
// `derive` is set; false, with no result written, when it cannot give exactly what the
// method-by-method route gives.
bool fit_fused(py::object self, py::object x, const core::Scores& s, bool derive) {
  if (!py::isinstance<py::array>(x)) return false;
  py::array matrix = py::reinterpret_borrow<py::array>(x);
  if (matrix.ndim() != 2 || !matrix.dtype().equal(py::dtype::of<double>()) ||
      static_cast<std::size_t>(matrix.shape(0)) != s.size())
    return false;
  double n_bins = 0;
  core::SliceSettings settings;
  py::object fidx = self.attr("fidx");
  if (py::len(fidx) == 0 || !PyLong_Check(py::object(self.attr("n_bins")).ptr()) ||
      !plain_number(self.attr("n_bins"), &n_bins) || n_bins < 0 || !plain_number(self.attr("_sign"), &settings.sign) ||
      !plain_number(self.attr("min_support"), &settings.min_support))
    return false;
  const auto bins = static_cast<std::size_t>(n_bins);
  const py::array first = column_of(matrix, fidx[py::int_(0)]);  // views of the matrix, kept while read
  if (py::len(fidx) == 1) {
    const auto slice = native_slice<core::Slicer1d>(self, derive, settings, view_of(first), s, bins);
    if (!slice) return false;
    py::list regions;
    for (const core::Region1d& r : slice->regions) regions.append(region(py::float_(r.lb), py::float_(r.ub)));
    self.attr("weak_region") = regions;
    self.attr("bins1d") = edge_array(slice->edges);
    return true;
  }
  const py::array second = column_of(matrix, fidx[py::int_(1)]);
  const auto slice = native_slice<core::Slicer2d>(self, derive, settings, view_of(first), view_of(second), s, bins);
  if (!slice) return false;
  if (!slice->edges.empty()) {
    py::list stats;
    for (const core::BinStats& b : slice->bins) stats.append(bin_record(b.lb1, b.ub1, b.lb2, b.ub2, b.support));
    self.attr("bin_stats") = stats;
  }
  py::list regions;
  for (const core::Region2d& r : slice->regions) {
    py::dict record = region(py::float_(r.lb1), py::float_(r.ub1), py::float_(r.lb2), py::float_(r.ub2));
    record["lb2q"] = r.lb2q;
    record["ub2q"] = r.ub2q;
    regions.append(record);
  }
  self.attr("weak_region") = regions;
  self.attr("bins1d") = edge_array(slice->edges);
  self.attr("bins2d") = edge_array(slice->edges);
  return true;
}

// The default scores of `label` and `pred` as the core computes them row by row; false when
// the arrays are not flat float64 or int64 arrays of one length.
bool default_scores(py::handle self, py::handle label, py::handle pred, std::vector<py::array>& keep,
                    core::Scores* scores) {
  py::object np = ns["np"];
  py::object a = np.attr("ravel")(label), b = np.attr("ravel")(pred);
  if (!viewable(a) || !viewable(b) || py::len(a) != py::len(b)) return false;
  keep = {py::reinterpret_borrow<py::array>(a), py::reinterpret_borrow<py::array>(b)};
  const bool squared = py::object(self.attr("scoring")).is(squared_error_scorer());
  *scores = {squared ? core::Scores::SquaredError : core::Scores::Match, view_of(keep[0]), view_of(keep[1])};
  return true;
}

void fit(py::object self, py::object x, py::object y, py::object fnames) {
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("weak_region") = py::list();
  py::object pred = self.attr("estimator").attr("predict")(x);
  bool fused = takes_fused_path(self);
  // The fused pass scores rows itself, as the default scorers do; other scores are computed
  // once here.
  std::vector<py::array> keep;
  core::Scores scores;
  py::object computed;
  const bool scored_natively = fused && default_scores(self, y, pred, keep, &scores);
  if ((fused && !scored_natively) || (!fused && self.attr("threshold").is_none())) {
    computed = self.attr("scoring")(y, pred);
    if (fused && viewable(computed)) scores = core::Scores::given(view_of(py::reinterpret_borrow<py::array>(computed)));
    else fused = false;
  }
  // A threshold still to be derived from natively scored rows comes from the fused pass, which
  // reads them anyway; it is in place before anything below can fail, as if derived first.
  const bool deferred = scored_natively && self.attr("threshold").is_none();
  auto derive_now = [&] {
    if (!deferred || !self.attr("threshold").is_none()) return;
    double mean = 0;
    {
      py::gil_scoped_release unlocked;
      mean = core::mean_of(scores);
    }
    settle_threshold(self, mean);
  };
  if (!deferred && self.attr("threshold").is_none()) derive_threshold(self, computed);
  try {
    self.attr("feature_names") = settle_feature_names(self.attr("feature_names"), x);
    self.attr("fidx") = first_positions(self.attr("feature_names"), fnames);
  } catch (...) {
    derive_now();
    throw;
  }
  if (fused && fit_fused(self, x, scores, deferred)) return;
  derive_now();
  py::object fidx = self.attr("fidx");
  if (py::len(fidx) == 1) {
    py::tuple result = self.attr("fit1d")(column_of(x, fidx[py::int_(0)]), y, pred);
    self.attr("weak_region") = result[0];
    self.attr("bins1d") = result[1];
  } else {
    py::tuple result = self.attr("fit2d")(x, y, pred);
    self.attr("weak_region") = result[0];
    self.attr("bins1d") = result[1];
    self.attr("bins2d") = result[2];
  }
}

}  // namespace

void define_histogram_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "HistogramSlicing", kHistogramDoc, py::make_tuple(base));
  histogram_class = cls.type().ptr();
  cls.def(
         "__init__",
         [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                py::object threshold, py::object min_support, py::object n_bins, py::object score_config) {
           init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
           self.attr("n_bins") = n_bins;
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.3,
         py::arg("threshold") = py::none(), py::arg("min_support") = 30, py::arg("n_bins") = 10,
         py::arg("score_config") = py::none())
      .def("get_index", get_index, py::arg("x"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = py::none(),
           py::arg("ub2") = py::none(), py::arg("right") = false)
      .def("evaluate_slice", evaluate_slice, py::arg("x"), py::arg("y"), py::arg("pred"), py::arg("lb1"),
           py::arg("ub1"), py::arg("lb2") = py::none(), py::arg("ub2") = py::none(), py::arg("right") = false)
      .def("fit1d", fit1d, py::arg("x"), py::arg("y"), py::arg("pred"), py::arg("lb1") = py::none(),
           py::arg("ub1") = py::none(), py::arg("lb2") = py::none(), py::arg("ub2") = py::none())
      .def("fit2d", fit2d, py::arg("x"), py::arg("y"), py::arg("pred"))
      .def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"))
      .def(
          "global_visualize",
          [](py::object self, py::object figsize, py::object, py::object) {
            return histogram_region_plot(self, figsize, kWeakRegionPlot);
          },
          py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000, py::arg("plot_response") = false);
}

}  // namespace ombrix::frailscan
