// HDRSlicing: weak regions from the highest-density intervals of a kernel density estimate.
// For one feature, the intervals of twenty coverage levels and the bands each cuts off from the
// one before are tested and the weak ones merged; for two, the second feature is searched so
// inside each bin of the first. The density is evaluated natively, once on its grid for every
// level; the roots between grid points come from scipy's brentq.

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/core/density.hpp"
#include "ombrix/core/edges.hpp"
#include "ombrix/core/intervals.hpp"
#include "ombrix/core/rows.hpp"
#include "ombrix/diagnoser/histogram.hpp"
#include "ombrix/diagnoser/region_plots.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::frailscan {

using interop::truthy;

namespace {

constexpr const char* kHdrDoc = R"(High Density Regions based slicing for analyzing 1D or 2D numerical features.

Example
-------
>>> slicer = HDRSlicing(estimator=estimator, threshold_ratio=1.3)
>>> slicer.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
)";

// Ends the messages of the input and prediction checks that `fit` runs.
constexpr const char* kWho = "the density slicer";

/// `kde_subsample_size` as a number of rows to draw; ValueError unless it is a positive integer.
std::size_t sample_count(py::handle self) {
  // PyNumber_Index takes Python and numpy integers alike and returns a new reference, which
  // reinterpret_steal owns. A null result means a Python error is already set, so it is rethrown
  // as it is.
  py::object size = py::reinterpret_steal<py::object>(PyNumber_Index(py::object(self.attr("kde_subsample_size")).ptr()));
  if (!size) throw py::error_already_set();
  const long long value = size.cast<long long>();
  // Tested while the value is still signed: cast to size_t first, -1 would turn into a huge row
  // count.
  if (value < 1)
    throw py::value_error("kde_subsample_size must be a positive number of rows, not " + std::to_string(value) + ".");
  return static_cast<std::size_t>(value);
}

using diagnoser::doubles_array;

py::object column_of(py::handle x, py::handle j) {
  return interop::columns_at(x, j);
}

/// The larger of `a` and `b`, `a` on ties (Python's max(a, b)).
py::object larger(py::object a, py::object b) { return b > a ? b : a; }
/// The smaller of `a` and `b`, `a` on ties (Python's min(a, b)).
py::object smaller(py::object a, py::object b) { return b < a ? b : a; }

// ---- Highest-density intervals ----

py::dict hdr(py::object self, py::object x, py::object prob, py::object bandwidth) {
  // For each coverage level, the cut is the density height that the given percentage of the
  // sampled values reach or exceed, and the interval ends are the points where the density curve
  // crosses that height. A curve with several peaks can cross more than twice, so an entry may
  // hold more than two end points.
  py::object np = ns["np"];
  // One setting serves twice: as the number of values drawn and as the number of grid points the
  // density is evaluated on.
  const std::size_t size = sample_count(self);
  // A private generator seeded like the global one draws the same values and leaves the
  // caller's random state alone.
  py::object generator = np.attr("random").attr("RandomState")(self.attr("random_state"));
  // This estimator is kept for `global_visualize`, which draws its curve; the intervals below come
  // from the native density with the same bandwidth. Each call replaces `kde`.
  py::object kde = ns["KernelDensity"](py::arg("kernel") = "gaussian", py::arg("bandwidth") = bandwidth);
  kde.attr("fit")(x.attr("reshape")(-1, 1));
  self.attr("kde") = kde;
  // `choice` draws with replacement by default, so the size may exceed the number of rows.
  py::array subx = float_column(generator.attr("choice")(x.attr("ravel")(), py::int_(size)));

  py::array values = float_column(x);
  const double h = py::float_(bandwidth);
  const double lo = py::float_(x.attr("min")()), hi = py::float_(x.attr("max")());
  const core::Values v = view_of(values), sub = view_of(subx);
  std::vector<double> fx(sub.size), grid, on_grid(size);
  std::vector<double> drawn(sub.size);
  for (std::size_t i = 0; i < sub.size; ++i) drawn[i] = sub[i];
  // Shared ownership lets the Python callable below hold the density for as long as it lives
  // itself.
  auto density = std::make_shared<core::GaussianDensity>(v, h);
  {
    // Only C++ buffers may be touched in this block, since the interpreter lock is released.
    py::gil_scoped_release unlocked;
    density->at(drawn.data(), drawn.size(), fx.data());
    // The grid reaches five bandwidths past the data on both sides, where the density has nearly
    // died out, so that crossings beyond the extreme values are still bracketed. With data from 0
    // to 10 and a bandwidth of 1 it runs from -5 to 15.
    grid = core::linspace(lo - 5 * h, hi + 5 * h, size);
    density->at(grid.data(), grid.size(), on_grid.data());
  }
  py::array fx_array = doubles_array(fx);
  // Zero where the density equals `falpha`. The height comes in through brentq's `args`, so one
  // callable serves every level.
  py::object func = py::cpp_function([density](double point, double falpha) { return density->at(point) - falpha; },
                                     py::arg("x"), py::arg("falpha"));
  py::object brentq = ns["scipy"].attr("optimize").attr("brentq");
  py::object round = ns.builtin("round");

  py::dict results;
  py::list falpha_list;
  for (py::handle p : prob) {
    // Level 0 would put the cut at the highest sampled density and enclose nothing.
    if (py::reinterpret_borrow<py::object>(p).equal(py::int_(0))) continue;
    const double level = py::float_(py::reinterpret_borrow<py::object>(p));
    // Level 95 takes the 0.05 quantile of the sampled densities: about 95 percent of the drawn
    // values lie at least that high.
    py::object falpha = np.attr("quantile")(fx_array, 1 - level / 100);
    py::object rounded = round(falpha, 5);
    // Levels whose cuts agree to five decimals, such as 0.123451 and 0.123454, give one entry,
    // under the level met first. The result can therefore have fewer keys than `prob`.
    if (falpha_list.contains(rounded)) continue;
    falpha_list.append(rounded);
    const double cut = py::float_(falpha);
    std::vector<double> above(on_grid);
    // Shifted down by the cut, the grid densities change sign where the curve crosses it.
    for (double& d : above) d -= cut;
    const core::CutPoints points = core::cut_points(above);
    std::vector<double> roots;
    if (points.below) {
      // A narrow interval around the peak's grid point stands in for the crossings. Its half-width
      // makes a box of height `cut` hold the level's share: level 5 with a cut of 0.1 gives w =
      // 0.25, and 0.5 * 0.1 = 0.05.
      const double c = grid[points.peak], w = level / cut / 200;
      roots = {c - w, c + w};
    } else {
      // A grid point lying exactly on the cut is a root already; only the brackets need brentq,
      // which demands opposite signs at its two ends.
      for (std::size_t i : points.zeros) roots.push_back(grid[i]);
      for (std::size_t i : points.brackets)
        roots.push_back(py::float_(brentq(func, grid[i], grid[i + 1], py::arg("args") = py::make_tuple(falpha))));
    }
    // The grid extends past the data, so roots found out there are brought back to the data's
    // range.
    core::clip(roots, lo, hi);
    // Keyed by the caller's own level object, in the order of `prob`; `fit1d` relies on that
    // order.
    results[p] = doubles_array(roots);
  }
  return results;
}

// ---- Density slicing of one feature ----

py::list fit1d(py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
               py::object lb2, py::object ub2) {
  // Searches the values `x` of one feature. With one slicing feature the bounds tried go into lb1
  // and ub1; with two, lb1 and ub1 hold the first feature's bin and the search fills lb2 and ub2.
  // The records returned carry bounds only, not scores.
  py::object np = ns["np"];
  py::list weak_region;
  py::object lbold = x.attr("min")(), ubold = x.attr("max")();
  // A practically constant feature has nothing to slice, and its bandwidth, a tenth of the range,
  // would vanish too.
  if (ubold - lbold < py::float_(1e-07)) return weak_region;
  // The levels 5, 10, ..., 100 reversed, widest first: the bands below are cut between an interval
  // and the wider one before it.
  py::object levels = np.attr("linspace")(5, 100, 20)[py::slice(py::none(), py::none(), py::int_(-1))];
  py::object hdr_dict =
      self.attr("hdr")(x, py::arg("prob") = levels, py::arg("bandwidth") = py::float_(0.1) * (ubold - lbold));
  const bool one = py::len(self.attr("fidx")) == 1;
  py::object evaluate = self.attr("evaluate_slice");
  for (py::handle item : hdr_dict.attr("values")()) {
    // Intervals with other than two end points are passed over. lbold and ubold then stay put, so
    // the next band starts from the last interval that was used.
    if (py::len(item) != 2) continue;
    py::object a = item[py::int_(0)], b = item[py::int_(1)];
    // The interval itself, then the bands it leaves to its left and right. After 0 to 10, an
    // interval from 2 to 7 tests 2 to 7, 0 to 2 and 7 to 10.
    const py::object slices[3][2] = {{a, b}, {lbold, a}, {b, ubold}};
    for (const auto& slice : slices) {
      (one ? lb1 : lb2) = slice[0];
      (one ? ub1 : ub2) = slice[1];
      // Compared with the enclosing interval's upper end, so the right-hand band always sets it.
      // On the first pass that end is the feature's maximum.
      py::bool_ right(ubold.equal(one ? ub1 : ub2));
      weak_region.attr("extend")(evaluate(x, y, pred, lb1, ub1, lb2, ub2, py::arg("right") = right));
    }
    // Moved inward only after all three slices are tested, since the bands need the old ends.
    lbold = a;
    ubold = b;
  }
  if (weak_region.empty()) return weak_region;

  // The weak slices' bounds on the searched feature, sorted by lower bound and merged.
  std::vector<core::Interval> intervals;
  // Read from the keys of the searched feature; in the two-feature case lb1 and ub1 are the same
  // bin in every record.
  for (py::handle region : weak_region)
    intervals.push_back({py::float_(region[one ? "lb1" : "lb2"]), py::float_(region[one ? "ub1" : "ub2"])});
  // Weak slices of different levels often nest: 2 to 7 and 3 to 5 become one region, 2 to 7.
  const std::vector<core::Interval> merged = core::merge_intervals(intervals);

  py::object get_index = self.attr("get_index");
  py::object min_support = self.attr("min_support");
  // Taken afresh from `x`, because lbold and ubold have been narrowed by the loop.
  py::object xmin = x.attr("min")(), xmax = x.attr("max")();
  // With two slicing features the loop above has filled lb2, so None here means the first feature
  // was searched.
  const bool one_form = lb2.is_none();
  py::list kept;
  for (const core::Interval& interval : merged) {
    py::object lb = py::float_(interval.lb), ub = py::float_(interval.ub);
    py::bool_ right(xmax.equal(ub));
    py::object rows = one_form ? get_index(x, lb, ub, lb2, ub2, py::arg("right") = right)
                               : get_index(x, lb1, ub1, lb, ub, py::arg("right") = right);
    // Support is counted again on the merged bounds; a region with exactly `min_support` rows
    // stays.
    if (!(min_support <= py::int_(py::len(rows)))) continue;
    py::dict record;
    if (one_form) {
      record["lb1"] = larger(lb, xmin);
      record["ub1"] = smaller(ub, xmax);
    } else {
      record["lb1"] = lb1;
      record["ub1"] = ub1;
      record["lb2"] = larger(lb, xmin);
      record["ub2"] = smaller(ub, xmax);
    }
    kept.append(record);
  }
  return kept;
}

// ---- Density slicing of two features ----

/// The first feature's bin edges: equal-width over its range with more than `n_bins` distinct
/// values, else one bin around each value; none for a single value.
std::vector<double> first_feature_edges(const py::array& column, std::size_t n_bins) {
  // No rows means no edges, which `fit2d` answers with an empty list.
  if (column.size() == 0) return {};
  return core::bin_edges(core::summarize(view_of(column), n_bins), n_bins);
}

// Bins the first feature, then runs `fit1d` on the second feature's values within each bin. The
// edges and per-bin records stay on the instance for `global_visualize`.
py::list fit2d(py::object self, py::object x, py::object y, py::object pred) {
  py::object np = ns["np"];
  py::object fidx = self.attr("fidx");
  py::object first = column_of(x, fidx[py::int_(0)]);
  py::object second_index = fidx[py::int_(1)];
  py::list result;
  py::array column = float_column(first);
  const std::vector<double> edges = first_feature_edges(column, diagnoser::bin_count(self));
  if (edges.empty()) return result;
  self.attr("bins") = doubles_array(edges);
  // The instance and this function share one list, so the records appended below show up in
  // `bin_stats`.
  py::list bin_stats;
  self.attr("bin_stats") = bin_stats;

  const core::Values v = view_of(column);
  // Only the inner edges separate bins: edges 0, 1, 2, 3 leave 1 and 2, which split the values
  // into bins 0 to 2, with both extremes inside the outer bins.
  const std::vector<double> inner(edges.begin() + 1, edges.end() - 1);
  const std::size_t n_bins = edges.size() - 1;
  std::vector<std::int32_t> bin(v.size);
  core::digitize(v, inner, bin.data());
  std::vector<std::vector<std::int64_t>> members;
  for (std::size_t i = 0; i < n_bins; ++i) members.push_back(core::rows_in_bin(bin, static_cast<std::int32_t>(i)));
  py::object colmin = np.attr("min")(first), colmax = np.attr("max")(first);
  py::object percentile = ns["scipy"].attr("stats").attr("percentileofscore");
  py::object fit_one = self.attr("fit1d");
  for (std::size_t i = 0; i < n_bins; ++i) {
    py::dict stats;
    // Outer edges can lie beyond the data, so they are clipped: an edge of -0.5 with a smallest
    // value of 0 gives lb1 = 0.
    py::object lb1 = larger(colmin, py::float_(edges[i])), ub1 = smaller(colmax, py::float_(edges[i + 1]));
    stats["lb1"] = lb1;
    stats["ub1"] = ub1;
    // An empty bin still gets a record, keeping `bin_stats` in step with the bins, but it must
    // skip the search: min and max of an empty array raise.
    if (members[i].empty()) {
      stats["lb2"] = np.attr("nan");
      stats["ub2"] = np.attr("nan");
      stats["support"] = 0;
      bin_stats.append(stats);
      continue;
    }
    py::array loc = positions_array(members[i]);
    py::object second = x[py::make_tuple(loc, second_index)];
    py::object second_max = second.attr("max")();
    stats["lb2"] = second.attr("min")();
    stats["ub2"] = second_max;
    stats["support"] = members[i].size();
    bin_stats.append(stats);
    // Labels and predictions are picked by the same positions as the values, so rows stay aligned
    // and the model is not asked again. lb2 and ub2 are left at None for the search to fill.
    py::list regions = fit_one(second, y[loc], pred[loc], py::arg("lb1") = lb1, py::arg("ub1") = ub1);
    for (py::handle region : regions) {
      region["lb2q"] = percentile(second, region["lb2"], py::arg("kind") = "strict");
      // Percentiles are relative to this bin's rows. "strict" counts values below the bound,
      // "weak" also those equal to it, so a region reaching the maximum ends at 100. For values 1,
      // 2, 3, 4 and a region from 2 to 4, lb2q is 25 and ub2q 100, where "strict" would give 75.
      const char* kind = second_max.equal(region["ub2"]) ? "weak" : "strict";
      region["ub2q"] = percentile(second, region["ub2"], py::arg("kind") = kind);
      result.append(region);
    }
  }
  return result;
}

// Checks settings and data before the model predicts, then scores, settles the threshold and
// searches. The searches go through the instance's attributes, so a subclass may replace `fit1d`
// or `fit2d`.
void fit(py::object self, py::object x, py::object y, py::object fnames) {
  self.attr("x") = x;
  self.attr("y") = y;
  // Cleared first, so that a refusal below leaves no regions from an earlier fit.
  self.attr("weak_region") = py::list();
  py::list fidx = slicing_positions(self, x, fnames);
  // Called for its check alone, so a bad setting fails before the model is run; the bin count
  // matters only when the first feature is binned.
  sample_count(self);
  if (fidx.size() != 1) diagnoser::bin_count(self);
  require_slicing_input(self, x, y, fidx, kWho);
  py::object pred = self.attr("estimator").attr("predict")(x);
  require_predictions(pred, x, kWho);
  // A threshold that is already set is kept, and the scoring is then skipped.
  if (self.attr("threshold").is_none()) settle_threshold(self, self.attr("scoring")(y, pred));
  // Must be stored before the search: `fit1d` reads its length to decide which pair of bounds to
  // fill.
  self.attr("fidx") = fidx;
  if (fidx.size() == 1)
    self.attr("weak_region") = self.attr("fit1d")(column_of(x, fidx[0]), y, pred);
  else
    self.attr("weak_region") = self.attr("fit2d")(x, y, pred);
}

// ---- Density region plot ----

py::object global_visualize(py::object self, py::object figsize, py::object grid, py::object /*plot_response*/) {
  if (py::len(self.attr("weak_region_stats")) == 0) return py::str(kNoWeakRegions);
  py::object np = ns["np"], plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  py::object fidx = self.attr("fidx"), x = self.attr("x");
  py::object c = fidx[py::int_(0)];
  py::object stats = self.attr("weak_region_stats");
  if (py::len(fidx) == 1) {
    // With one slicing feature, `fit` runs `hdr` on the whole column, so this is the density of
    // all its values.
    py::object kde = self.attr("kde");
    py::object x1 = x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::make_tuple(c))];
    py::object global_grid = np.attr("linspace")(x1.attr("min")(), x1.attr("max")(), grid)
                                 .attr("reshape")(-1, 1);
    // `score_samples` returns log densities, hence the exp.
    py::object curve = np.attr("exp")(kde.attr("score_samples")(global_grid));
    py::object min_density = curve.attr("min")();
    for (py::handle record : stats) {
      py::object grid_local = np.attr("linspace")(record["lb1"], record["ub1"], 50);
      py::object val_density = np.attr("exp")(kde.attr("score_samples")(grid_local.attr("reshape")(-1, 1)));
      py::list floor;
      // One floor value for each of the 50 points of `grid_local`; the two counts must change
      // together.
      for (int i = 0; i < 50; ++i) floor.append(min_density);
      plt.attr("fill_between")(grid_local, floor, val_density, py::arg("color") = "red");
    }
    plt.attr("plot")(global_grid, curve);
    plt.attr("ylabel")("Density");
  } else {
    // Two features are drawn as bands over the first one's bins, from what `fit2d` stored.
    const std::vector<double> bins = float_column(self.attr("bins")).cast<std::vector<double>>();
    py::object first = column_of(x, c);
    const double lo = py::float_(np.attr("min")(first)), hi = py::float_(np.attr("max")(first));
    diagnoser::bin_band_plot(ns, self.attr("bin_stats"), bins, "bins", stats, lo, hi);
  }
  plt.attr("xlabel")(self.attr("feature_names")[c]);
  diagnoser::shown_ticks(self, plt.attr("gca")().attr("xaxis"), c);
  plt.attr("title")("Weak Regions", py::arg("fontsize") = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
  return py::none();
}

}  // namespace

// The lambda holds its own reference to `base`, whose `__init__` runs before the density's own
// settings are stored.
void define_hdr_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "HDRSlicing", kHdrDoc, py::make_tuple(base));
  cls.def(
          "__init__",
          [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                 py::object threshold, py::object min_support, py::object n_bins, py::object kde_subsample_size,
                 py::object score_config, py::object random_state) {
            init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
            self.attr("n_bins") = n_bins;
            self.attr("random_state") = random_state;
            self.attr("kde_subsample_size") = kde_subsample_size;
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = kThresholdRatio,
          py::arg("threshold") = py::none(), py::arg("min_support") = kMinSupport, py::arg("n_bins") = 10,
          py::arg("kde_subsample_size") = 500, py::arg("score_config") = py::none(), py::arg("random_state") = 0)
      .def("hdr", hdr, py::arg("x"), py::arg("prob"), py::arg("bandwidth") = 0.1,
           "Return the highest-density intervals of the values `x` as a dict: coverage level of `prob` (in "
           "percent) -> interval end points.");
  // The slice test and membership are the histogram slicer's; the searches are the density's own.
  diagnoser::define_histogram_methods(cls, ns, diagnoser::Scored::FromPredictions);
  // The None defaults and keyword names are relied on inside: `fit` passes no bounds at all, and
  // `fit2d` passes lb1 and ub1 by name.
  cls.def("fit1d", fit1d, py::arg("x"), py::arg("y"), py::arg("pred"), py::arg("lb1") = py::none(),
           py::arg("ub1") = py::none(), py::arg("lb2") = py::none(), py::arg("ub2") = py::none(),
           "Return the list of weak slices among the highest-density intervals of the values `x`.")
      .def("fit2d", fit2d, py::arg("x"), py::arg("y"), py::arg("pred"),
           "Return the list of weak boxes: the density slicing of the second feature in each bin of the first.")
      .def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"),
           "Find the weak regions of the features `fnames` in x and y and keep them in `weak_region`; return None.")
      .def("global_visualize", global_visualize, py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000,
           py::arg("plot_response") = false,
           "Draw the density regions of the last `analyze`, or return a text when it found none.");
}

}  // namespace ombrix::frailscan
