#include "ombrix/diagnoser/region_report.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "ombrix/core/edges.hpp"
#include "ombrix/core/rows.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/input_checks.hpp"
#include "ombrix/diagnoser/scoring.hpp"
#include "ombrix/interop/indexing.hpp"

namespace ombrix::diagnoser {

namespace {

// One slicing feature's test and training columns.
struct Feature {
  py::array test, train;
};

// numpy's max of the values: NaN when one is NaN, and NaN (no bound closes) when there are none.
double largest(const core::Values& v) { return v.size ? core::range_of(v).max : NAN; }

enum class Side { Train, Test };

// The rows inside the box on one side, given each feature's closing maximum.
std::vector<std::int64_t> rows_inside(const std::vector<Feature>& features, const std::vector<double>& lb,
                                      const std::vector<double>& ub, const std::vector<double>& closing, Side side) {
  std::vector<std::int64_t> rows;
  for (std::size_t k = 0; k < features.size(); ++k) {
    const py::array& column = side == Side::Test ? features[k].test : features[k].train;
    const core::Values v = view_of(column);
    if (k == 0) {
      rows = core::rows_between(static_cast<const double*>(column.data()), v.size, lb[0], ub[0], ub[0] == closing[0]);
    } else {
      core::keep_rows(v, lb[k], ub[k], ub[k] == closing[k], rows);
    }
  }
  return rows;
}

// Adds the per-sample scores of `rows` and their mean under `key` + " All" and `key`.
void score_rows(const interop::Namespace& ns, py::handle self, py::dict record, const py::object& key, py::handle x,
                py::handle y, const std::vector<std::int64_t>& rows) {
  py::object all = key + py::str(" All");
  if (rows.empty()) {
    record[all] = py::list();
    record[key] = ns["np"].attr("nan");
    return;
  }
  py::array idx = positions_array(rows);
  py::object pred = self.attr("estimator").attr("predict")(x[idx]);
  require_finite_per_row(ns, pred, static_cast<py::ssize_t>(rows.size()), "The predictions", "the region report");
  py::object scores = self.attr("scoring")(y[idx], pred);
  record[all] = scores;
  record[key] = mean_score(ns, scores);
}

}  // namespace

py::list rescore_regions(const interop::Namespace& ns, py::handle self, py::handle regions, py::handle train_x,
                         py::handle train_y, py::handle test_x, py::handle test_y, RegionRows how) {
  py::object fidx = self.attr("fidx");
  const std::size_t n_features = py::len(fidx) == 1 ? 1 : 2;
  std::vector<Feature> features;
  for (std::size_t k = 0; k < n_features; ++k) {
    py::object c = fidx[py::int_(k)];
    features.push_back({contiguous_float_column(ns, interop::columns_at(test_x, c)),
                        contiguous_float_column(ns, interop::columns_at(train_x, c))});
  }
  // The second feature is read at the rows the first gives.
  if (n_features == 2 && (features[1].test.size() != features[0].test.size() ||
                          features[1].train.size() != features[0].train.size()))
    throw py::value_error("The slicing columns hold different numbers of rows.");
  const double first_max = largest(view_of(features[0].test));
  py::object s = self.attr("score_name");
  const py::object test_key = py::str("test_") + s, train_key = py::str("train_") + s;
  py::list records;
  for (py::handle item : regions) {
    py::dict record = ns["copy"](item);
    std::vector<double> lb{py::float_(item["lb1"])}, ub{py::float_(item["ub1"])};
    std::vector<double> closing{first_max};
    if (n_features == 2) {
      lb.push_back(py::float_(item["lb2"]));
      ub.push_back(py::float_(item["ub2"]));
      const core::Values second = view_of(features[1].test);
      if (how.conditioned_second_max) {
        const std::vector<double> inside =
            core::gather(second, rows_inside({features[0]}, lb, ub, closing, Side::Test));
        closing.push_back(largest(core::values_of(inside.data(), inside.size())));
      } else {
        closing.push_back(largest(second));
      }
    }
    const auto train_rows = rows_inside(features, lb, ub, closing, Side::Train);
    const auto test_rows = rows_inside(features, lb, ub, closing, Side::Test);
    record["#Train"] = train_rows.size();
    record["#Test"] = test_rows.size();
    score_rows(ns, self, record, test_key, test_x, test_y, test_rows);
    score_rows(ns, self, record, train_key, train_x, train_y, train_rows);
    records.append(record);
  }
  return records;
}

py::object region_gap(py::handle self, py::handle record) {
  py::object s = self.attr("score_name");
  return py::object(record[py::str("test_") + s]) - py::object(record[py::str("train_") + s]);
}

py::list sorted_by_gap(const py::list& records) {
  std::vector<double> gaps;
  for (py::handle r : records) gaps.push_back(py::float_(r["Gap"]));
  std::vector<std::size_t> order(gaps.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return !std::isnan(gaps[a]) && (std::isnan(gaps[b]) || gaps[a] > gaps[b]);
  });
  py::list sorted;
  for (std::size_t i : order) sorted.append(records[i]);
  return sorted;
}

py::object region_table(const interop::Namespace& ns, py::handle self, py::handle stats) {
  py::object fidx = self.attr("fidx");
  py::object names = self.attr("feature_names");
  py::object s = self.attr("score_name");
  const std::size_t n_features = py::len(fidx) == 1 ? 1 : 2;
  py::list columns;
  py::dict labels;
  const char* bounds[2][2] = {{"lb1", "ub1"}, {"lb2", "ub2"}};
  for (std::size_t k = 0; k < n_features; ++k) {
    py::object name = names[fidx[py::int_(k)]];
    columns.append(bounds[k][0]);
    columns.append(bounds[k][1]);
    labels[bounds[k][0]] = py::str("[") + name;
    labels[bounds[k][1]] = name + py::str(")");
  }
  for (const py::object& column : {py::object(py::str("#Test")), py::object(py::str("#Train")),
                                   py::object(py::str("test_") + s), py::object(py::str("train_") + s),
                                   py::object(py::str("Gap"))})
    columns.append(column);
  py::object table = ns["pd"].attr("DataFrame")(stats);
  table = table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
  // The regions are found on the rows as the model sees them; a slicer that shows them in the
  // user's units is given the bounds to read there (its `shown_units.bounds(column, values)`).
  py::object shown = py::getattr(self, "shown_units", py::none());
  if (!shown.is_none()) {
    py::dict read;
    for (std::size_t k = 0; k < n_features; ++k)
      for (const char* bound : bounds[k])
        read[bound] = shown.attr("bounds")(fidx[py::int_(k)], table[bound].attr("to_numpy")(py::arg("dtype") = "float"));
    table = table.attr("assign")(**read);
  }
  return table.attr("rename")(py::arg("columns") = labels);
}

}  // namespace ombrix::diagnoser
