// pareto_plot: every trial of a search as a point of (score, number of local linear models), the
// trials on the Pareto front of a better score and fewer models joined by a line and labelled
// with their trial numbers, crowded labels optionally moved aside with an arrow.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "ombrix/core/pareto.hpp"
#include "ombrix/interop/values.hpp"
#include "tune.hpp"

namespace ombrix::tune {

namespace {

using Column = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// Labels closer than this (in axis widths, summed over both axes) to an earlier one move aside.
constexpr double kCrowded = 0.08;

/// The front flags of the signed table: both columns are to be maximised.
py::array_t<std::uint8_t> front_flags(const py::object& data) {
  py::object np = ns["np"];
  // A column of the table is a strided view; the conversion gives the contiguous doubles that the
  // raw pointers below need.
  Column first = Column::ensure(data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]);
  Column second = Column::ensure(data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)]);
  if (!first || !second) throw py::error_already_set();
  py::array_t<std::uint8_t> flags(first.size());
  core::pareto_front(first.data(), second.data(), static_cast<std::size_t>(first.size()), flags.mutable_data());
  return flags;
}

/// The width of an axis: of the given limits, or of the values drawn on it.
double axis_range(const py::object& lim, const py::object& values) {
  // Limits of (2, 12) give a width of 10, whatever values are drawn.
  if (!lim.is_none()) return (py::object(lim[py::int_(1)]) - py::object(lim[py::int_(0)])).cast<double>();
  py::object np = ns["np"];
  return (np.attr("max")(values) - np.attr("min")(values)).cast<double>();
}

py::object column(const py::object& table, int j) {
  return table[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

// Works in two orders: the front is computed in trial order, then everything is sorted by number
// of models for drawing. `sign` is 1 when a larger score is better and -1 when a smaller one is.
void pareto_plot(py::object score, py::object nllms, py::object sign, py::object xlim, py::object ylim,
                 py::object plot_arrow, py::object figsize) {
  py::object np = ns["np"];
  py::object plt = ns["plt"];
  py::list columns;
  // Flattened, so that lists and single-column arrays work too; both inputs must have the same
  // length to be stacked.
  columns.append(np.attr("ravel")(score));
  columns.append(np.attr("ravel")(nllms));
  py::object hpo_results = np.attr("column_stack")(columns);
  py::list mask;
  mask.append(sign);
  mask.append(-1);
  // Makes larger better in both columns. With sign 1, a trial of score 0.9 and 20 models becomes
  // (0.9, -20) and beats (0.8, -30).
  py::object data = hpo_results * np.attr("array")(mask);
  py::object flags = front_flags(data);

  // Sorting by model count lets the line join neighbouring front points; the stable sort keeps
  // ties in trial order. `order` also maps sorted rows back to trial numbers: counts 30, 10, 20
  // give 1, 2, 0.
  py::object order = np.attr("argsort")(column(hpo_results, 1), py::arg("kind") = "stable");
  py::list with_flags;
  with_flags.append(hpo_results);
  with_flags.append(flags.attr("astype")(hpo_results.attr("dtype")));
  py::object sorted = np.attr("column_stack")(with_flags)[order];
  // Called by name because an elementwise mask is needed, where pybind11's own comparison gives a
  // single bool.
  py::object on_front = column(sorted, 2).attr("__eq__")(1);
  py::object off_front = np.attr("logical_not")(on_front);
  py::object xs = column(sorted, 0), ys = column(sorted, 1);

  plt.attr("figure")(py::arg("figsize") = figsize);
  plt.attr("scatter")(xs[off_front], ys[off_front], py::arg("color") = "blue", py::arg("alpha") = 0.5);
  plt.attr("scatter")(xs[on_front], ys[on_front], py::arg("color") = "blue", py::arg("s") = 50);
  plt.attr("plot")(xs[on_front], ys[on_front], py::arg("color") = "blue", py::arg("linewidth") = 1);

  const double xrange = axis_range(xlim, column(hpo_results, 0));
  const double yrange = axis_range(ylim, column(hpo_results, 1));

  // front_x and front_y own the buffers that `x` and `y` point into, so they must outlive the
  // loop.
  Column front_x = Column::ensure(xs[on_front]);
  Column front_y = Column::ensure(ys[on_front]);
  // Filtered by the same mask as the points, so entry k is the trial number of point k.
  py::list front_trials = order[on_front].attr("tolist")();
  const bool arrows = interop::truthy(plot_arrow);
  const double s = sign.cast<double>();
  const double* x = front_x.data();
  const double* y = front_y.data();
  for (py::ssize_t k = 0; k < front_x.size(); ++k) {
    py::str text(py::str(front_trials[static_cast<std::size_t>(k)]));
    double loc1 = x[k] + 0.005 * xrange;
    double loc2 = y[k] + 0.01 * yrange;
    bool crowded = false;
    // Measures between points, not label positions. With ranges 1 and 100, (0.90, 10) and (0.92,
    // 13) are 0.02 + 0.03 = 0.05 apart, which is crowded. A zero range makes the sum NaN or
    // infinite, so the label stays put. Without arrows the loop does not run.
    for (py::ssize_t j = 0; arrows && j < k && !crowded; ++j)
      crowded = std::abs(x[k] - x[j]) / xrange + std::abs(y[k] - y[j]) / yrange < kCrowded;
    py::dict style;
    style["color"] = "red";
    style["fontsize"] = 16;
    style["xycoords"] = "data";
    if (crowded) {
      // Draws from NumPy's global random state, so label places vary between calls unless the
      // caller seeds it.
      py::object uniform = np.attr("random").attr("uniform");
      const double u1 = uniform(0.05, 0.2).cast<double>();
      const double u2 = uniform(0.05, 0.2).cast<double>();
      // Moves the label towards worse scores, left for sign 1 and right for -1, and then up
      // towards more models, which is the dominated side of the front.
      loc1 += u1 * (-s) * xrange;
      loc2 += u2 * yrange;
      py::dict arrow;
      arrow["arrowstyle"] = "->";
      // With xytext, `xy` is the arrow's tip and stays on the point; in the other branch `xy`
      // places the text itself.
      plt.attr("annotate")(text, py::arg("xy") = py::make_tuple(x[k], y[k]),
                           py::arg("xytext") = py::make_tuple(loc1, loc2), py::arg("arrowprops") = arrow, **style);
    } else {
      plt.attr("annotate")(text, py::arg("xy") = py::make_tuple(loc1, loc2), **style);
    }
  }

  plt.attr("xlabel")("Score");
  plt.attr("ylabel")("#LLMs");
  if (!xlim.is_none()) plt.attr("xlim")(xlim);
  if (!ylim.is_none()) plt.attr("ylim")(ylim);
  plt.attr("title")("Bi-objective Pareto Plot");
  plt.attr("show")();
}

}  // namespace

void define_pareto_plot(py::module_& m) {
  interop::def_function(m, "pareto_plot", &pareto_plot, py::arg("score"), py::arg("nllms"), py::arg("sign") = 1,
                        py::arg("xlim") = py::none(), py::arg("ylim") = py::none(), py::arg("plot_arrow") = false,
                        py::arg("figsize") = py::make_tuple(6, 4),
                        "Draw the trials of a search by score and number of local linear models, with their "
                        "Pareto front marked.");
}

}  // namespace ombrix::tune
