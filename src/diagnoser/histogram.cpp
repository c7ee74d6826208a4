/*
 * Finds weak regions of one or two features by cutting a column into bins, testing each bin's mean
 * score and merging the flagged bins into intervals. slice_histogram sets `fidx` and starts fit1d
 * or fit2d; fit2d bins the first feature and runs fit1d on the second within each bin. fit1d calls
 * evaluate_slice, which calls get_index for the rows. These calls go through attributes of `self`,
 * so Python overrides take part, and `fidx` must be set first because it decides which pair of
 * bounds is swept.
 */
#include "ombrix/diagnoser/histogram.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "ombrix/core/edges.hpp"
#include "ombrix/core/intervals.hpp"
#include "ombrix/core/rows.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/scoring.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

using interop::truthy;

namespace {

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

// Any count other than one is handled as two features, which makes lb2 and ub2 the active bounds.
bool one_feature(py::handle self) { return py::len(self.attr("fidx")) == 1; }

// The edge rule over a column with that summary; a column that is not finite takes numpy's own steps.
py::array bin_edges(const interop::Namespace& ns, const py::array& column, const core::ColumnSummary& summary,
                    std::size_t n_bins) {
  if (summary.finite) return doubles_array(core::bin_edges(summary, n_bins));
  py::object np = ns["np"];
  py::array u = np.attr("unique")(column);
  const py::ssize_t k = py::len(u);
  // More distinct values than bins: equal widths from minimum to maximum, with the maximum itself
  // as the last edge.
  if (k > static_cast<py::ssize_t>(n_bins))
    return np.attr("linspace")(column.attr("min")(), column.attr("max")(), n_bins + 1);
  // A single distinct value leaves no gap to place edges in, so there are no bins at all.
  if (k < 2) return np.attr("array")(py::list());
  auto at = [&u](py::ssize_t j) { return py::object(u[py::int_(j)]); };
  py::list edges;
  // Each distinct value gets a bin of its own, with edges at the midpoints and the outer ones half
  // a gap beyond the ends. For 1, 2, 4 and inf with n_bins of at least 4, the edges are 0.5, 1.5,
  // 3, inf and inf.
  edges.append(at(0) - (at(1) - at(0)) / py::int_(2));
  for (py::ssize_t j = 0; j + 1 < k; ++j) edges.append((at(j) + at(j + 1)) / py::int_(2));
  edges.append(at(k - 1) + (at(k - 1) - at(k - 2)) / py::int_(2));
  return np.attr("array")(edges);
}

// numpy's minimum and maximum of a column, NaN when it holds one. Which of 0.0 and -0.0 numpy
// gives for a zero at either end depends on how its vector loops meet them: it is asked then.
core::Range numpy_range(const interop::Namespace& ns, const py::array& column, core::Range range) {
  // The comparison holds for both signed zeros and fails for NaN, so numpy is asked only about a
  // zero and a NaN end stays as it is.
  if (range.min == 0) range.min = py::float_(ns["np"].attr("min")(column));
  if (range.max == 0) range.max = py::float_(ns["np"].attr("max")(column));
  return range;
}

// What the edge rule needs of a column, its range as numpy gives it; numpy's error for an empty one.
core::ColumnSummary summary_of(const interop::Namespace& ns, const py::array& column, std::size_t n_bins) {
  if (column.size() == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
  core::ColumnSummary summary = core::summarize(view_of(column), n_bins);
  summary.range = numpy_range(ns, column, summary.range);
  return summary;
}

// Each bin's rows of a value, `value[rows]`. A one-dimensional array of float64 or int64 numbers,
// one per row, has its rows grouped by bin in one pass, each bin's rows a slice of the grouped
// array: taking each bin's rows from the whole array would read all of it again for every bin.
// Anything else is indexed bin by bin.
class BinParts {
 public:
  // start_ must be declared before position_, since members are initialized in declaration order
  // and position_ is computed from start_. For bins {1, 0, 1} and two bins, start_ is {0, 1, 3}:
  // bin 0 holds one row and bin 1 two.
  BinParts(const std::vector<std::int32_t>& bins, std::size_t n_bins)
      : bins_(bins), start_(core::bin_starts(bins, n_bins)), position_(core::grouped_positions(bins, start_)) {}

  std::size_t size(std::size_t b) const { return start_[b + 1] - start_[b]; }

  // `value` with its rows grouped by bin, or an empty object when it is to be indexed bin by bin.
  py::object grouped(py::handle value) const {
    // The length check keeps scatter_rows within the array: position_ has one entry per binned
    // row, not per row of `value`.
    if (!viewable(value) || py::len(value) != bins_.size()) return py::object();
    const py::array a = py::reinterpret_borrow<py::array>(value);
    py::array out(a.dtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(bins_.size())});
    // Rows move as 8-byte patterns, so one routine serves float64 and int64 alike without
    // converting values.
    core::scatter_rows(static_cast<const char*>(a.data()), a.strides(0), position_,
                       static_cast<std::uint64_t*>(out.mutable_data()));
    return std::move(out);
  }

  // `value[rows]` of bin b, a slice of `grouped` when it holds the grouped rows.
  py::object part(const py::object& grouped, py::handle value, std::size_t b) const {
    // The slice is a view on the grouped array, so writing to it would change the grouped data.
    if (grouped)
      return grouped[py::slice(static_cast<py::ssize_t>(start_[b]), static_cast<py::ssize_t>(start_[b + 1]), 1)];
    return py::reinterpret_borrow<py::object>(value)[positions_array(core::rows_in_bin(bins_, static_cast<std::int32_t>(b)))];
  }

 private:
  // Held by reference: the vector given to the constructor must outlive this object and keep its
  // contents, as part() still reads it.
  const std::vector<std::int32_t>& bins_;
  std::vector<std::size_t> start_;
  std::vector<std::uint32_t> position_;  // each row's place in the grouped arrays
};

// The methods, bound to the module's namespace and to whether slices are scored from predictions.
struct Histogram {
  // Also a reference, and each bound method keeps a copy of this struct, so the namespace must
  // live as long as the Python class can be called.
  const interop::Namespace& ns;
  bool with_prediction;

  py::object get_index(py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2, py::object ub2,
                       py::object right) const {
    const bool one = one_feature(self);
    // With two features the first pair is ignored here, because the rows passed in already belong
    // to one bin of the first feature. The active pair must convert to float, so None raises an
    // error.
    const double lb = py::float_(one ? lb1 : lb2), ub = py::float_(one ? ub1 : ub2);
    // The values are read below through a bare pointer with no stride, which needs contiguous
    // memory. `column` also keeps that memory alive.
    py::array column = contiguous_float_column(ns, x);
    const auto* values = static_cast<const double*>(column.data());
    const auto n = static_cast<std::size_t>(column.size());
    const core::RowsInside inside = core::rows_inside(values, n, lb, ub, truthy(right));
    py::array_t<std::int64_t> rows(static_cast<py::ssize_t>(inside.count));
    core::write_positions(inside, rows.mutable_data(), inside.count);
    return std::move(rows);
  }

  py::list evaluate_slice(py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
                          py::object lb2, py::object ub2, py::object right) const {
    py::object idx = self.attr("get_index")(x, lb1, ub1, lb2, ub2, right);
    py::list flagged;
    // An empty slice is never flagged, and returning here avoids the mean of no scores.
    if (py::len(idx) == 0) return flagged;
    py::object scores = with_prediction ? self.attr("scoring")(y[idx], pred[idx]) : y[idx];
    // The record carries the bounds exactly as passed in; clipping to the data is left to fit1d.
    if (passes(self, mean_score(ns, scores)))
      flagged.append(one_feature(self) ? region(lb1, ub1) : region(lb1, ub1, lb2, ub2));
    return flagged;
  }

  // `self.evaluate_slice` or `self.fit1d` called with `pred` after `y` only when slices are scored
  // from predictions.
  template <typename... Rest>
  py::object call(py::handle self, const char* method, py::handle x, py::handle y, py::handle pred,
                  Rest&&... rest) const {
    py::object fn = self.attr(method);
    if (with_prediction) return fn(x, y, pred, std::forward<Rest>(rest)...);
    return fn(x, y, std::forward<Rest>(rest)...);
  }

  // For one feature the loop sweeps lb1 and ub1, replacing whatever was passed. For two it sweeps
  // lb2 and ub2 while lb1 and ub1 stay as the caller's fixed box side.
  py::tuple fit1d(py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
                  py::object lb2, py::object ub2) const {
    const std::size_t n_bins = bin_count(self);
    // Read once per bin and once per merged run: contiguous.
    py::array column = contiguous_float_column(ns, x);
    const core::ColumnSummary summary = summary_of(ns, column, n_bins);
    const core::Range& range = summary.range;
    py::array edges = bin_edges(ns, column, summary, n_bins);
    const py::ssize_t n_edges = py::len(edges);
    const bool one = one_feature(self);
    py::list flagged;
    for (py::ssize_t i = 0; i + 1 < n_edges; ++i) {
      py::float_ lo(edges[py::int_(i)]), hi(edges[py::int_(i + 1)]);
      if (one) lb1 = lo, ub1 = hi;
      else lb2 = lo, ub2 = hi;
      // Bins are half-open, so a last edge equal to the maximum would lose the rows that hold it.
      // With edges 0, 5, 10 over values 0 to 10, the bins are [0, 5) and [5, 10].
      const bool right = range.max == hi.cast<double>();
      for (py::handle item : call(self, "evaluate_slice", column, y, pred, lb1, ub1, lb2, ub2, py::arg("right") = right))
        flagged.append(item);
    }
    // The edges are returned even when nothing is flagged, since callers store them either way.
    if (py::len(flagged) == 0) return py::make_tuple(py::list(), edges);

    std::vector<core::Interval> pairs;
    for (py::handle item : flagged)
      pairs.push_back({py::float_(item[one ? "lb1" : "lb2"]), py::float_(item[one ? "ub1" : "ub2"])});
    py::list kept;
    py::object index = self.attr("get_index");
    // Works only after the sweep: with two features the loop has set lb2 to a bin edge, while with
    // one it still has its default None.
    const bool first_feature = lb2.is_none();
    for (const core::Interval& run : core::merge_intervals(std::move(pairs))) {
      py::float_ lb(run.lb), ub(run.ub);
      const bool right = range.max == run.ub;
      py::object rows = first_feature ? index(column, lb, ub, lb2, ub2, py::arg("right") = right)
                                      : index(column, lb1, ub1, lb, ub, py::arg("right") = right);
      // Support is counted afresh over the whole merged run, so small neighbouring bins can pass
      // together. With a min_support of 20, a run of 19 rows is dropped and one of 20 kept. The
      // mean score is not tested again for the run.
      if (!(py::object(self.attr("min_support")) <= py::int_(py::len(rows)))) continue;
      // Clipped to the data: Python's max(lbold, lb) and min(ubold, ub).
      py::float_ low(range.min > run.lb ? range.min : run.lb), high(range.max < run.ub ? range.max : run.ub);
      // Edges 0.5 to 5 over the values 1, 2 and 4 are thus reported as 1 to 4. Clipping comes
      // after the count, so it cannot alter which rows were selected.
      kept.append(first_feature ? region(low, high) : region(lb1, ub1, low, high));
    }
    return py::make_tuple(kept, edges);
  }

  py::tuple fit2d(py::object self, py::object x, py::object y, py::object pred) const {
    const std::size_t n_bins = bin_count(self);
    py::object fidx = self.attr("fidx");
    py::array first = float_column_of(ns, x, fidx[py::int_(0)]);
    py::array second = float_column_of(ns, x, fidx[py::int_(1)]);
    const core::ColumnSummary summary = summary_of(ns, first, n_bins);
    const core::Range& range = summary.range;
    py::array edges = bin_edges(ns, first, summary, n_bins);
    py::list regions;
    // Three items are returned here too, because slice_histogram reads result[2] for two features.
    if (py::len(edges) == 0) return py::make_tuple(regions, edges, edges.attr("copy")());
    py::list stats;
    // The list is attached while still empty and filled in the loop below through the same object.
    self.attr("bin_stats") = stats;
    const std::vector<double> e = edges.cast<std::vector<double>>();
    // Leaving out the outer edges puts values at or beyond them in the first or last bin. With
    // edges 0, 5, 10 only 5 remains, so the value 10 falls in bin 1 rather than past the end.
    const std::vector<double> inner(e.begin() + 1, e.end() - 1);
    // Bins of a column that is not finite, as its edges, come from numpy's own steps.
    std::vector<std::int32_t> bins(static_cast<std::size_t>(first.size()));
    if (summary.finite) core::digitize(view_of(first), inner, bins.data());
    else bins = ns["np"].attr("digitize")(first, doubles_array(inner)).cast<std::vector<std::int32_t>>();
    const BinParts parts(bins, e.size() - 1);
    const py::object values = parts.grouped(second), labels = parts.grouped(y);
    const py::object predictions = with_prediction ? parts.grouped(pred) : py::object();
    for (std::size_t b = 0; b + 1 < e.size(); ++b) {
      // The first feature's bounds are clipped to its data, and these clipped values are what
      // fit1d receives and the regions report.
      const double lo1 = range.min > e[b] ? range.min : e[b], hi1 = range.max < e[b + 1] ? range.max : e[b + 1];
      // An empty bin still gets a record, with NaN for the second feature's range, so bin_stats
      // stays aligned with the bins. fit1d is not called, as summary_of rejects an empty column.
      if (parts.size(b) == 0) {
        stats.append(bin_record(lo1, hi1, NAN, NAN, 0));
        continue;
      }
      const py::array bin_values = parts.part(values, second, b);
      const core::Values v = view_of(bin_values);
      const core::Range within = numpy_range(ns, bin_values, core::range_of(v));
      stats.append(bin_record(lo1, hi1, within.min, within.max, parts.size(b)));
      py::object bin_pred = with_prediction ? parts.part(predictions, pred, b) : py::object();
      // lb2 and ub2 are left at their defaults for fit1d to sweep over this bin's own edges, which
      // are computed from its rows alone and so differ from bin to bin.
      py::tuple found = call(self, "fit1d", bin_values, parts.part(labels, y, b), bin_pred, py::arg("lb1") = lo1,
                             py::arg("ub1") = hi1);
      for (py::handle r : found[0]) {
        const double ub2 = py::float_(r["ub2"]);
        r["lb2q"] = core::percentile_of(v, py::float_(r["lb2"]), false);
        // fit1d clips the upper bound to the data, so a run reaching the maximum or past it ends
        // exactly there, and the equality sets the flag in both cases.
        r["ub2q"] = core::percentile_of(v, ub2, within.max == ub2);
        regions.append(r);
      }
    }
    // The copy keeps the two edge arrays independent: changing one in place does not touch the
    // other.
    return py::make_tuple(regions, edges, edges.attr("copy")());
  }

  static py::dict bin_record(double lb1, double ub1, double lb2, double ub2, std::size_t support) {
    py::dict r = region(py::float_(lb1), py::float_(ub1), py::float_(lb2), py::float_(ub2));
    r["support"] = support;
    return r;
  }
};

}  // namespace

// PyNumber_Index accepts Python and numpy integers but refuses a float such as 10.0 instead of
// truncating it. It signals failure with a null result and a pending Python error, which is
// rethrown.
std::size_t bin_count(py::handle self) {
  py::object n_bins = py::reinterpret_steal<py::object>(PyNumber_Index(py::object(self.attr("n_bins")).ptr()));
  if (!n_bins) throw py::error_already_set();
  const long long value = n_bins.cast<long long>();
  if (value < 1) throw py::value_error("n_bins must be a positive number of bins, not " + std::to_string(value) + ".");
  return static_cast<std::size_t>(value);
}

// Both branches bind the same four methods and differ only in whether `pred` is in the signature.
// Without predictions a null object stands in its place, and the Histogram methods look at `pred`
// only when with_prediction is set.
void define_histogram_methods(interop::PyClass& cls, const interop::Namespace& ns, bool with_prediction) {
  const Histogram h{ns, with_prediction};
  const py::object none = py::none();
  cls.def(
      "get_index",
      [h](py::object self, py::object x, py::object lb1, py::object ub1, py::object lb2, py::object ub2,
          py::object right) { return h.get_index(self, x, lb1, ub1, lb2, ub2, right); },
      "Return the ascending positions of the values of `x` inside [lb1, ub1) for one feature, [lb2, ub2) for "
      "two; `right` closes the upper bound.",
      py::arg("x"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = none, py::arg("ub2") = none,
      py::arg("right") = false);
  if (with_prediction) {
    cls.def(
           "evaluate_slice",
           [h](py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
               py::object lb2, py::object ub2, py::object right) {
             return h.evaluate_slice(self, x, y, pred, lb1, ub1, lb2, ub2, right);
           },
           "Return a list holding the slice's region record when the mean score of its rows is weak, else an "
           "empty list.",
           py::arg("x"), py::arg("y"), py::arg("pred"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = none,
           py::arg("ub2") = none, py::arg("right") = false)
        .def(
            "fit1d",
            [h](py::object self, py::object x, py::object y, py::object pred, py::object lb1, py::object ub1,
                py::object lb2, py::object ub2) { return h.fit1d(self, x, y, pred, lb1, ub1, lb2, ub2); },
            "Return (regions, edges): the weak intervals among the bins of the values `x`, and the bin edges.",
            py::arg("x"), py::arg("y"), py::arg("pred"), py::arg("lb1") = none, py::arg("ub1") = none,
            py::arg("lb2") = none, py::arg("ub2") = none)
        .def(
            "fit2d", [h](py::object self, py::object x, py::object y, py::object pred) { return h.fit2d(self, x, y, pred); },
            "Return (regions, edges, edges): the weak boxes, each a bin of the first feature times an interval of "
            "the second, and the first feature's bin edges.",
            py::arg("x"), py::arg("y"), py::arg("pred"));
    return;
  }
  cls.def(
         "evaluate_slice",
         [h](py::object self, py::object x, py::object y, py::object lb1, py::object ub1, py::object lb2,
             py::object ub2, py::object right) {
           return h.evaluate_slice(self, x, y, py::object(), lb1, ub1, lb2, ub2, right);
         },
         "Return a list holding the slice's region record when the mean gap `y` of its rows passes the threshold, "
         "else an empty list.",
         py::arg("x"), py::arg("y"), py::arg("lb1"), py::arg("ub1"), py::arg("lb2") = none, py::arg("ub2") = none,
         py::arg("right") = false)
      .def(
          "fit1d",
          [h](py::object self, py::object x, py::object y, py::object lb1, py::object ub1, py::object lb2,
              py::object ub2) { return h.fit1d(self, x, y, py::object(), lb1, ub1, lb2, ub2); },
          "Return (regions, edges): the intervals among the bins of the values `x` whose mean gap passes the "
          "threshold, and the bin edges.",
          py::arg("x"), py::arg("y"), py::arg("lb1") = none, py::arg("ub1") = none, py::arg("lb2") = none,
          py::arg("ub2") = none)
      .def(
          "fit2d", [h](py::object self, py::object x, py::object y) { return h.fit2d(self, x, y, py::object()); },
          "Return (regions, edges, edges): the boxes whose mean gap passes the threshold, each a bin of the first "
          "feature times an interval of the second, and the first feature's bin edges.",
          py::arg("x"), py::arg("y"));
}

void slice_histogram(py::handle self, py::handle x, py::handle y, py::handle pred, const py::list& fidx,
                     const char* regions) {
  // Must precede the fit call, which reads `fidx` to choose between the bound pairs and, in fit2d,
  // to pick the columns.
  self.attr("fidx") = fidx;
  // Only a null handle means no predictions; Python's None counts as given. The choice has to
  // agree with the with_prediction used to define the class, since it fixes how many arguments
  // fit1d and fit2d take.
  const bool predicted = static_cast<bool>(pred);
  py::tuple result = py::len(fidx) == 1
                         ? (predicted ? self.attr("fit1d")(interop::columns_at(x, fidx[py::int_(0)]), y, pred)
                                      : self.attr("fit1d")(interop::columns_at(x, fidx[py::int_(0)]), y))
                         : (predicted ? self.attr("fit2d")(x, y, pred) : self.attr("fit2d")(x, y));
  // `regions` names the attribute that receives the result, so the caller decides where it is
  // stored. bins2d is written for two features only.
  self.attr(regions) = result[0];
  self.attr("bins1d") = result[1];
  if (py::len(fidx) != 1) self.attr("bins2d") = result[2];
}

}  // namespace ombrix::diagnoser
