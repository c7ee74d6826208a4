/*
 * Draws the regions found on one or two columns with matplotlib: as red bars or bands over a
 * histogram, as a score curve or coloured map over a grid, or as box plots of one region's scores.
 * The regions are read from the attribute of self that the style names, and a single entry in fidx
 * selects the one-column form. With no regions, the histogram, curve and map calls return the
 * style's text before a figure exists; otherwise a new pyplot figure is drawn and shown, and None
 * is returned. The curve and map share the grid selection, density strips and tick helpers.
 */
#include "ombrix/diagnoser/region_plots.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "ombrix/core/edges.hpp"
#include "ombrix/core/rows.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

using interop::truthy;

namespace {

using Doubles = std::vector<double>;

// Copies the column into C++ memory, so later steps do not depend on the Python object staying
// alive.
Doubles doubles_of(const interop::Namespace& ns, py::handle values) { return float_column(ns, values).cast<Doubles>(); }

// The result may point into v, so v has to stay alive and keep its size while the view is in use.
core::Values view(const Doubles& v) { return core::values_of(v.data(), v.size()); }

// The smallest and largest value; NaN for no values.
double min_of(const Doubles& v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
double max_of(const Doubles& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

// The number of grid points along each axis; ValueError for a negative number.
std::size_t grid_size(py::handle grid) {
  // PyNumber_Index accepts ints and int-like objects such as numpy integers, but refuses 10.5 with
  // a TypeError. It returns a new reference, hence the steal, or null with the Python error
  // pending.
  py::object count = py::reinterpret_steal<py::object>(PyNumber_Index(grid.ptr()));
  if (!count) throw py::error_already_set();
  const long long value = count.cast<long long>();
  // Tested before the cast below, since -1 as an unsigned size would become a huge count.
  if (value < 0) throw py::value_error("grid must be a non-negative number of points, not " + std::to_string(value) + ".");
  return static_cast<std::size_t>(value);
}

// The grid points p with lb <= p < ub, or lb <= p <= ub when ub is the column maximum.
std::vector<std::int64_t> grid_points(const Doubles& grid, double lb, double ub, double column_max) {
  // The last argument closes the upper end. For grid 0, 5, 10 and bounds 5 to 10, positions 1 and
  // 2 are returned if the column maximum is 10, but only 1 if it is 20.
  return core::rows_between(grid.data(), grid.size(), lb, ub, ub == column_max);
}

// Averages grid positions, not column values. NaN for no points is what tells the map code to
// leave out the label.
double mean_position(const std::vector<std::int64_t>& points) {
  if (points.empty()) return NAN;
  double sum = 0;
  for (std::int64_t p : points) sum += static_cast<double>(p);
  return sum / static_cast<double>(points.size());
}

// Density histogram of a column, as bin midpoints, densities and the bars' common width.
struct Strip {
  py::object density;
  py::array mids;
  double width;
};

// Takes ten bins, or as many as there are distinct values if that is fewer. Edges 0, 2, 4 give
// midpoints 1 and 3 and width 2; the first pair's distance serves for all bars because numpy
// spaces the edges evenly when bins is a count.
Strip density_strip(const interop::Namespace& ns, py::handle x, py::handle c) {
  py::object np = ns["np"];
  py::object one_column = interop::columns_at(x, py::make_tuple(c));
  const py::ssize_t distinct = py::len(np.attr("unique")(interop::columns_at(x, c)));
  py::tuple hist = np.attr("histogram")(one_column, py::arg("bins") = std::min<py::ssize_t>(10, distinct),
                                        py::arg("density") = true);
  const Doubles edges = doubles_of(ns, hist[1]);
  Doubles mids;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) mids.push_back((edges[i + 1] + edges[i]) / 2);
  // A single bar (one distinct value) is as wide as its bin.
  const double width = mids.size() > 1 ? mids[1] - mids[0] : edges[1] - edges[0];
  // With no owner passed, array_t copies the numbers, so the local vector may go away on return.
  return {hist[0], py::array_t<double>(static_cast<py::ssize_t>(mids.size()), mids.data()), width};
}

py::list empty_list() { return py::list(); }

// The curve shares only its x axis with the strip below it; the map also shares its y axis with
// the strip on its left.
enum class TickLabels { Bottom, BottomAndLeft };

// Tick labels left out along a shared axis: hidden on this axes only.
void hide_tick_labels(py::object ax, TickLabels hidden) {
  py::dict kw;
  kw["labelbottom"] = false;
  if (hidden == TickLabels::BottomAndLeft) kw["labelleft"] = false;
  ax.attr("tick_params")(**kw);
}

py::object name_at(py::handle self, py::handle c) { return self.attr("feature_names")[c]; }

}  // namespace

// shown_units is optional: if self lacks it or holds None, the ticks stay as matplotlib set them.
void shown_ticks(py::handle self, py::handle axis, py::handle column) {
  py::object shown = py::getattr(self, "shown_units", py::none());
  if (!shown.is_none()) shown.attr("ticks")(axis, column);
}

// Draws into the current pyplot figure: a blue band per bin, as high as its support, then a red
// band per region for the part of that height its second-column bounds take up. The caller passes
// the extremes of the first column's data as lo and hi.
void bin_band_plot(const interop::Namespace& ns, py::handle bin_stats, const std::vector<double>& edges,
                   const char* edges_name, py::handle stats, double lo, double hi) {
  // The inner range built below needs two edges at least; with one, its start would lie behind its
  // end.
  if (edges.size() < 2)
    throw py::value_error(std::string(edges_name) + " holds no bins of the first feature to draw the regions in.");
  py::object plt = ns["plt"];
  // Half a percent of the whole range is trimmed from both sides of a band so that neighbours stay
  // apart. Edges 0, 10, 20 give a gap of 0.1 and a first band from 0.1 to 9.9.
  const double gap = (max_of(edges) - min_of(edges)) * 0.005;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    py::object s = bin_stats[py::int_(i)]["support"];
    plt.attr("fill_between")(py::make_tuple(edges[i] + gap, edges[i + 1] - gap), py::make_tuple(0, 0),
                             py::make_tuple(s, s), py::arg("color") = "blue");
  }
  // Without the outer edges, a midpoint near either end still lands in the first or last bin, and
  // the index serves directly as a bin_stats key.
  const Doubles inner(edges.begin() + 1, edges.end() - 1);
  for (py::handle item : stats) {
    const double lb1 = py::float_(item["lb1"]), ub1 = py::float_(item["ub1"]);
    const Doubles mid{(lb1 + ub1) / 2};
    std::int32_t bin_idx = 0;
    core::digitize(view(mid), inner, &bin_idx);
    const double support = py::float_(bin_stats[py::int_(bin_idx)]["support"]);
    // The bounds are percentages of the bin's support: 25 and 75 in a bin with support 200 give a
    // red band from 50 to 150.
    const double low = py::float_(item["lb2q"]).cast<double>() * support / 100;
    const double up = py::float_(item["ub2q"]).cast<double>() * support / 100;
    // A region that begins or ends at the data's extreme is drawn to the outer edge, so it lines
    // up with the blue band even where the two differ. The test is exact equality, so lo and hi
    // must come from the same values as the bounds.
    const double lb = lb1 == lo ? edges.front() : lb1, ub = ub1 == hi ? edges.back() : ub1;
    plt.attr("fill_between")(py::make_tuple(lb + gap, ub - gap), py::make_tuple(low, low), py::make_tuple(up, up),
                             py::arg("color") = "red");
  }
}

// With one column, the histogram bars inside a region turn red; with two, bin_band_plot draws
// instead. Both draw on the figure opened here, so the labels and ticks set afterwards fit either.
py::object histogram_region_plot(const interop::Namespace& ns, py::handle self, py::handle figsize, const RegionPlot& style) {
  py::object stats = self.attr(style.regions);
  if (py::len(stats) == 0) return py::str(style.empty);
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  py::object fidx = self.attr("fidx");
  py::object x = self.attr("x");
  py::object bins1d = self.attr("bins1d");
  const Doubles e = doubles_of(ns, bins1d);
  py::object c = fidx[py::int_(0)];
  const Doubles first = doubles_of(ns, interop::columns_at(x, c));
  const double lo = min_of(first), hi = max_of(first);
  if (py::len(fidx) == 1) {
    py::object one_column = interop::columns_at(x, py::make_tuple(c));
    py::tuple drawn = plt.attr("hist")(one_column, py::arg("bins") = bins1d, py::arg("color") = "blue",
                                       py::arg("rwidth") = 0.9);
    py::object patches = drawn[2];
    // The stored edges with the outer two replaced by the data's extremes.
    Doubles bounds{lo};
    for (std::size_t i = 1; i + 1 < e.size(); ++i) bounds.push_back(e[i]);
    bounds.push_back(hi);
    for (py::handle item : stats) {
      const double lb1 = py::float_(item["lb1"]), ub1 = py::float_(item["ub1"]);
      // Bounds are looked up by exact value. If bounds holds 2, 10, 20, 27, a region from 10 to 27
      // gives positions 1 and 3, so bars 1 and 2 turn red: bar i spans entries i and i + 1. A
      // value that is not found raises the IndexError.
      const auto loc1 = std::find(bounds.begin(), bounds.end(), lb1) - bounds.begin();
      const auto loc2 = std::find(bounds.begin(), bounds.end(), ub1) - bounds.begin();
      if (loc1 == static_cast<std::ptrdiff_t>(bounds.size()) || loc2 == static_cast<std::ptrdiff_t>(bounds.size()))
        throw py::index_error("index 0 is out of bounds for axis 0 with size 0");
      for (auto idx = loc1; idx < loc2; ++idx) patches[py::int_(idx)].attr("set_facecolor")("red");
    }
    plt.attr("ylabel")("Counts");
  } else {
    bin_band_plot(ns, self.attr("bin_stats"), e, "bins1d", stats, lo, hi);
  }
  plt.attr("xlabel")(name_at(self, c));
  shown_ticks(self, plt.attr("gca")().attr("xaxis"), c);
  plt.attr("title")(style.title, py::arg("fontsize") = 15);
  plt.attr("tight_layout")();
  plt.attr("show")();
  return py::none();
}

namespace {

// The upper panel shows the rules as a step curve with the threshold as a dashed line and the
// region numbers in red; the lower one shows the column's density on the same x axis.
void rule_curve_figure(const interop::Namespace& ns, py::handle self, py::object fig, py::handle grid_arg, py::handle plot_response,
                       const RegionPlot& style) {
  py::object np = ns["np"];
  py::object x = self.attr("x");
  py::object c = self.attr("fidx")[py::int_(0)];
  const Doubles X = doubles_of(ns, interop::columns_at(x, c));
  const double lo = min_of(X), hi = max_of(X);
  const std::size_t grid = grid_size(grid_arg);
  const Doubles xgrid = core::linspace(lo, hi, grid);
  // Grid points that no rule covers keep the value 0, and where rules overlap the later one wins.
  Doubles curve(grid, 0.0);
  py::object rules = self.attr("rule_list");
  for (py::handle rule : rules) {
    py::object splits = rule["splits"];
    // A rule of a tree that made no split bounds nothing: it holds the whole range.
    double lb = -INFINITY, ub = INFINITY;
    if (splits.contains("f0")) {
      lb = py::float_(splits["f0"]["lb"]);
      ub = py::float_(splits["f0"]["ub"]);
    }
    const double value = py::float_(rule["values"]);
    // An infinite upper bound never equals hi, yet the last grid point is still covered because hi
    // lies below infinity.
    for (std::int64_t p : grid_points(xgrid, lb, ub, hi)) curve[static_cast<std::size_t>(p)] = value;
  }
  py::object gs = fig.attr("add_gridspec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = py::make_tuple(6, 1));
  py::object ax1 = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)]);
  py::array grid_values = py::array_t<double>(static_cast<py::ssize_t>(grid), xgrid.data());
  py::array curve_values = py::array_t<double>(static_cast<py::ssize_t>(grid), curve.data());
  ax1.attr("plot")(grid_values, curve_values, py::arg("linewidth") = 1, py::arg("color") = "black");
  ax1.attr("axhline")(self.attr("threshold"), py::arg("linestyle") = "--", py::arg("linewidth") = 0.5,
                      py::arg("color") = "red");
  py::object score_name = self.attr("score_name");
  ax1.attr("set_ylabel")(py::str(score_name) + py::str(style.score_suffix));
  ax1.attr("set_title")(style.title, py::arg("fontsize") = 15);

  py::object ax2 = fig.attr("add_subplot")(gs[py::make_tuple(1, 0)], py::arg("sharex") = ax1);
  // Axes joined by sharex use the same tick formatter, so emptying the labels with set_xticklabels
  // would blank the strip's labels as well.
  hide_tick_labels(ax1, TickLabels::Bottom);
  Strip strip = density_strip(ns, x, c);
  ax2.attr("bar")(strip.mids, strip.density, py::arg("width") = strip.width);
  ax2.attr("set_xlabel")(name_at(self, c));
  ax2.attr("set_yticklabels")(empty_list());
  ax2.attr("autoscale")();
  shown_ticks(self, ax2.attr("xaxis"), c);

  ax1.attr("yaxis").attr("label").attr("set_color")("black");
  double cmin = INFINITY, cmax = -INFINITY;
  for (double v : curve)
    if (!std::isnan(v)) cmin = std::min(cmin, v), cmax = std::max(cmax, v);
  // For a curve between 0.2 and 0.6 the span is 0.4 and the limits become 0.14 and 0.66. The
  // height of the region numbers is derived from the same span.
  const double span = cmax - cmin;
  // A flat curve keeps the limits matplotlib picks around it.
  if (std::isfinite(span) && span > 0) ax1.attr("set_ylim")(cmin - 0.15 * span, cmax + 0.15 * span);

  std::size_t k = 0;
  py::object stats = self.attr(style.regions);
  for (py::handle item : stats) {
    const double lb1 = py::float_(item["lb1"]), ub1 = py::float_(item["ub1"]);
    const double score = py::float_(item[score_name]);
    // The number is set at a share of the region's width, then 1% of the column's range to the
    // left. With bounds 20 and 40, share 0.5 and a range of 100, x is 20 + 10 - 1 = 29.
    ax1.attr("annotate")(std::to_string(k++),
                         py::make_tuple(lb1 + style.label_share * (ub1 - lb1) - 0.01 * (hi - lo), score + 0.02 * span),
                         py::arg("color") = "red");
  }
  if (truthy(plot_response)) {
    // The second y axis lets the smoothed response keep its own scale beside the score.
    py::object ax3 = ax1.attr("twinx")();
    // The response goes first and the column second; the result has the x values in column 0 and
    // the smoothed response in column 1.
    py::object smooth = ns["lowess"](np.attr("ravel")(self.attr("y")), interop::columns_at(x, c), py::arg("frac") = 0.1);
    py::object all = py::slice(py::none(), py::none(), py::none());
    ax3.attr("plot")(smooth[py::make_tuple(all, 0)], smooth[py::make_tuple(all, 1)], py::arg("linewidth") = 1,
                     py::arg("color") = "blue", py::arg("alpha") = 0.8);
    ax3.attr("set_ylabel")("Response Value");
    ax3.attr("yaxis").attr("label").attr("set_color")("blue");
  }
  // Comes last because the layout is measured from the titles and labels present at this moment.
  gs.attr("tight_layout")(fig);
}

// Paints the regions as blocks on a grid by grid map, with the first column's density below it and
// the second's on its left. Axis 0 of cells follows the first column and axis 1 the second until
// the transpose further down.
void region_map_figure(const interop::Namespace& ns, py::handle self, py::object fig, py::handle grid_arg, const RegionPlot& style) {
  py::object np = ns["np"];
  py::object x = self.attr("x");
  py::object fidx = self.attr("fidx");
  py::object c1 = fidx[py::int_(0)], c2 = fidx[py::int_(1)];
  const Doubles X1 = doubles_of(ns, interop::columns_at(x, c1)), X2 = doubles_of(ns, interop::columns_at(x, c2));
  const double lo1 = min_of(X1), hi1 = max_of(X1), lo2 = min_of(X2), hi2 = max_of(X2);
  const std::size_t grid = grid_size(grid_arg);
  const Doubles g1 = core::linspace(lo1, hi1, grid), g2 = core::linspace(lo2, hi2, grid);

  py::object gs = fig.attr("add_gridspec")(2, 2, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                           py::arg("height_ratios") = py::make_tuple(6, 1),
                                           py::arg("width_ratios") = py::make_tuple(1, 6));
  py::object main = fig.attr("add_subplot")(gs[py::make_tuple(0, 1)]);
  py::array_t<double> cells({static_cast<py::ssize_t>(grid), static_cast<py::ssize_t>(grid)});
  double* map = cells.mutable_data();
  // array_t leaves its memory unset, so the background value has to be written before regions are
  // painted over it.
  std::fill(map, map + grid * grid, style.empty_cell);
  std::size_t k = 0;
  py::object stats = self.attr(style.regions);
  for (py::handle item : stats) {
    const auto i1 = grid_points(g1, py::float_(item["lb1"]), py::float_(item["ub1"]), hi1);
    const auto i2 = grid_points(g2, py::float_(item["lb2"]), py::float_(item["ub2"]), hi2);
    // Cell (a, b) is element a * grid + b, and region k is stored as k + 1. Where regions overlap,
    // the later number replaces the earlier one.
    for (std::int64_t a : i1)
      for (std::int64_t b : i2) map[static_cast<std::size_t>(a) * grid + static_cast<std::size_t>(b)] = k + 1.0;
    // Positions become fractions of the axes. With grid 100 and points 20 to 39 the mean is 29.5;
    // less 1 and divided by 100, that puts the label at 0.285.
    const double across = (mean_position(i1) - 0.01 * grid) / grid, up = (mean_position(i2) - 0.015 * grid) / grid;
    // A region narrower than the grid spacing covers no point and gets no label.
    if (!std::isnan(across) && !std::isnan(up))
      main.attr("annotate")(std::to_string(k), py::make_tuple(across, up), py::arg("xycoords") = "axes fraction");
    // Counted even when the label is left out, so that the numbers remain the region's row in the
    // list.
    ++k;
  }
  py::list colors;
  // imshow scales the values over the whole colour map, so with white in first place the lowest
  // value on the map is drawn white.
  colors.append(py::make_tuple(1, 1, 1));
  py::object tab20 = py::module_::import("matplotlib").attr("colormaps")["tab20"];
  py::object tab20_colors = tab20.attr("colors");
  for (py::handle color : tab20_colors) colors.append(color);
  py::object cmap = ns["LinearSegmentedColormap"].attr("from_list")("Tab20withWhite", colors);
  py::list extent;
  for (double v : {lo1, hi1, lo2, hi2}) extent.append(v);
  // The transpose puts the first column along x. imshow draws row 0 at the top by default, so the
  // rows are reversed to have the second column grow upwards, as the extent from lo2 to hi2 says.
  py::object image = cells.attr("T")[py::slice(py::none(), py::none(), py::int_(-1))];
  main.attr("imshow")(image, py::arg("interpolation") = "nearest", py::arg("cmap") = cmap, py::arg("aspect") = "auto",
                      py::arg("extent") = extent);
  main.attr("set_title")(style.title, py::arg("fontsize") = 15);

  py::object bottom = fig.attr("add_subplot")(gs[py::make_tuple(1, 1)], py::arg("sharex") = main);
  Strip strip1 = density_strip(ns, x, c1);
  bottom.attr("bar")(strip1.mids, strip1.density, py::arg("width") = strip1.width);
  bottom.attr("set_xlim")(extent[py::slice(0, 2, 1)]);
  bottom.attr("set_xlabel")(name_at(self, c1));
  bottom.attr("set_yticklabels")(empty_list());
  bottom.attr("autoscale")();

  py::object left = fig.attr("add_subplot")(gs[py::make_tuple(0, 0)], py::arg("sharey") = main);
  hide_tick_labels(main, TickLabels::BottomAndLeft);
  Strip strip2 = density_strip(ns, x, c2);
  left.attr("barh")(strip2.mids, strip2.density, py::arg("height") = strip2.width);
  left.attr("set_xticklabels")(empty_list());
  left.attr("set_ylim")(extent[py::slice(2, 4, 1)]);
  left.attr("set_ylabel")(name_at(self, c2));
  left.attr("autoscale")();
  shown_ticks(self, bottom.attr("xaxis"), c1);
  shown_ticks(self, left.attr("yaxis"), c2);
  gs.attr("tight_layout")(fig);
}

}  // namespace

// The check for no regions comes before the figure is made, so no blank figure stays open in
// pyplot. plot_response matters only for the curve; the map does not use it.
py::object rule_region_plot(const interop::Namespace& ns, py::handle self, py::handle figsize, py::handle grid, py::handle plot_response,
                            const RegionPlot& style) {
  if (py::len(self.attr(style.regions)) == 0) return py::str(style.empty);
  py::object plt = ns["plt"];
  py::object fig = plt.attr("figure")(py::arg("figsize") = figsize);
  if (py::len(self.attr("fidx")) == 1) rule_curve_figure(ns, self, fig, grid, plot_response, style);
  else region_map_figure(ns, self, fig, grid, style);
  plt.attr("show")();
  return py::none();
}

// Compares the per-sample scores of one region on the training and test rows. An id outside the
// table gives a text, while one that cannot be compared with an int raises Python's TypeError.
py::object region_box_plot(const interop::Namespace& ns, py::handle self, py::handle region_id, py::handle figsize, const RegionPlot& style) {
  py::object stats = self.attr(style.regions);
  py::object id = py::reinterpret_borrow<py::object>(region_id);
  // Ids are the rows of the region table: 0 up to the number of regions less one.
  if (id < py::int_(0) || py::int_(py::len(stats)) <= id) return py::str("This weak regions id does not exist.");
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  py::object s = self.attr("score_name");
  py::object record = stats[id];
  py::list scores;
  // The keys have the form that score_rows in region_report.cpp writes: prefix, score name and "
  // All".
  scores.append(record[py::str("train_") + s + py::str(" All")]);
  scores.append(record[py::str("test_") + s + py::str(" All")]);
  plt.attr("boxplot")(scores, py::arg("widths") = 0.6, py::arg("patch_artist") = true,
                      py::arg("orientation") = "horizontal", py::arg("showmeans") = true);
  // boxplot places its boxes at 1 and 2 in list order, so the training scores must stay first to
  // match these labels.
  plt.attr("yticks")(py::make_tuple(1, 2), py::make_tuple("Train", "Test"));
  plt.attr("xlabel")(s);
  plt.attr("show")();
  return py::none();
}

}  // namespace ombrix::diagnoser
