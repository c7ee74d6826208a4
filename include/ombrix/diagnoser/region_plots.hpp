// The region figures of the slicers: the histogram view of histogram regions, the score curve
// or region map of rule-based regions, and the train-versus-test box plot of one region.
// What differs between weak-spot and overfit/underfit regions is held in a RegionPlot.
#pragma once

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// What a region figure reads and writes besides the slicer's data: weak-spot figures read
/// `weak_region_stats` under "Weak Regions"; overfit figures `detected_region_stats` under
/// "Overfit Regions", with the score's axis reading "<score> Gap", labels at 0.6 of a region's
/// width and a region map whose empty cells hold 0.
struct RegionPlot {
  const char* regions;        // attribute holding the region statistics records
  std::string title;          // of every figure
  std::string empty;          // returned, nothing drawn, when there is no region
  std::string score_suffix;   // after the score name on the curve's axis
  double label_share;         // where along a region's width its one-feature label sits
  double empty_cell;          // region-map value outside every region
};

/// The ticks of `axis` (a matplotlib Axis drawn along the slicing column `column`) as the slicer's
/// `shown_units` places them, when it holds one that is not None: the figures are drawn on the rows
/// as the model sees them, and `shown_units.ticks(axis, column)` labels them in the user's units.
/// Without one the axis keeps matplotlib's own ticks.
void shown_ticks(py::handle self, py::handle axis, py::handle column);

/// Histogram of the one feature with the bars of each region in red, or, for two features,
/// the first feature's bin counts with each region as a red band of its bin's share.
py::object histogram_region_plot(const interop::Namespace& ns, py::handle self, py::handle figsize, const RegionPlot& style);

/// The two-feature histogram view without its frame: a blue bar of each bin's "support" (records of
/// `bin_stats`) over the first feature's bin `edges`, and each region of `stats` as a red band from
/// "lb2q" to "ub2q" percent of its bin's bar; a region side at the column's `lo` or `hi` reaches the
/// outer edge. ValueError naming the edges' attribute `edges_name` for fewer than two edges.
void bin_band_plot(const interop::Namespace& ns, py::handle bin_stats, const std::vector<double>& edges,
                   const char* edges_name, py::handle stats, double lo, double hi);

/// Score curve of the rules with the threshold and numbered regions over one feature, or the
/// numbered region map over two, each with marginal histograms.
py::object rule_region_plot(const interop::Namespace& ns, py::handle self, py::handle figsize, py::handle grid, py::handle plot_response,
                            const RegionPlot& style);

/// Box plots of the per-sample scores of one region's training and test rows.
py::object region_box_plot(const interop::Namespace& ns, py::handle self, py::handle region_id, py::handle figsize, const RegionPlot& style);

}  // namespace ombrix::diagnoser
