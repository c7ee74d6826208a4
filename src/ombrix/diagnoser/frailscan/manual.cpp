// ManualSlicing: the sample counts and mean scores of a box the caller names, on the training
// and the test data.

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/core/rows.hpp"
#include "ombrix/interop/indexing.hpp"

namespace ombrix::frailscan {

namespace {

constexpr const char* kManualDoc = R"(Specify a weak region by manually specifying a slice condition.

Example
-------
>>> score_config = {"score_name": "FP rate",
...                 "greater_is_better": False,
...                 "score_func": lambda label, pred: ((label == 0) & (pred == 1)).astype(int)}
>>> slicer = ManualSlicing(estimator=classifier, score_config=score_config)
>>> slicer.analyze(train_x, train_y, test_x, test_y,
...                slice_config={"X2": {"lb": 0, "ub": 0.2}, "X5": {"lb": -np.inf, "ub": 0.8}})
)";

constexpr const char* kWho = "the manual slicer";

// Before the model is asked: `x` (named `x_name`) two-dimensional, the labels `y` one per row of
// it and finite (`labels` names them), and the columns that `slice_config` bounds finite (`where`
// says which data).
void require_box_input(py::handle self, py::handle x, py::handle y, py::handle slice_config, const char* x_name,
                       const char* labels, const char* where) {
  diagnoser::require_two_dimensional(ns, x, x_name);
  py::list names = settle_feature_names(self.attr("feature_names"), x), bounded;
  for (py::handle entry : slice_config.attr("items")()) bounded.append(entry[py::int_(0)]);
  py::list positions = diagnoser::slicing_positions(ns, names, x, bounded);
  diagnoser::require_finite_per_row(ns, y, diagnoser::row_count(x), labels, kWho);
  diagnoser::require_finite_columns(ns, names, x, positions, kWho, where);
}

// The mean score and the number of the rows of `x` inside the box `slice_config`.
py::tuple evaluate(py::object self, py::object x, py::object y, py::object slice_config) {
  py::object np = ns["np"];
  require_box_input(self, x, y, slice_config, "x", "The labels", "");
  self.attr("feature_names") = settle_feature_names(self.attr("feature_names"), x);
  py::object scoring = self.attr("scoring");
  py::object estimator = self.attr("estimator");
  py::object pred = estimator.attr("predict")(x);
  require_predictions(pred, x, kWho);
  self.attr("scores") = scoring(np.attr("ravel")(y), np.attr("ravel")(pred));
  py::object index = self.attr("feature_names").attr("index");
  const auto n = static_cast<std::size_t>(py::len(x));
  std::vector<std::int64_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  py::object entries = slice_config.attr("items")();
  for (py::handle entry : entries) {
    py::object position = index(entry[py::int_(0)]);
    py::object bounds = entry[py::int_(1)];
    const double lb = py::float_(bounds["lb"]), ub = py::float_(bounds["ub"]);
    py::array column = float_column(interop::columns_at(x, position));
    // Every row is read at its position in the column.
    if (static_cast<std::size_t>(column.size()) < n)
      throw py::value_error("The column " + py::str(entry[py::int_(0)]).cast<std::string>() + " holds " +
                            std::to_string(column.size()) + " values for " + std::to_string(n) + " rows.");
    // The upper bound stays open even at the column's largest value.
    const bool closed = false;
    core::keep_rows(view_of(column), lb, ub, closed, rows);
  }
  // A slice without rows has no score; the model is not asked to predict nothing.
  if (rows.empty()) return py::make_tuple(np.attr("nan"), 0);
  py::array idx = positions_array(rows);
  py::object score = mean_score(scoring(y[idx], estimator.attr("predict")(x[idx])));
  return py::make_tuple(score, rows.size());
}

py::object analyze(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                   py::object slice_config) {
  require_box_input(self, train_x, train_y, slice_config, "train_x", "The training labels", " in the training data");
  require_box_input(self, test_x, test_y, slice_config, "test_x", "The test labels", " in the test data");
  py::tuple test = self.attr("evaluate")(test_x, test_y, slice_config);
  py::tuple train = self.attr("evaluate")(train_x, train_y, slice_config);
  py::object s = self.attr("score_name");
  py::dict entries;
  entries["#Train"] = train[1];
  entries["#Test"] = test[1];
  entries[py::str("train_") + s] = train[0];
  entries[py::str("test_") + s] = test[0];
  return ns["pd"].attr("Series")(entries);
}

}  // namespace

void define_manual_slicing(const py::module_& m) {
  interop::PyClass(m, "ManualSlicing", kManualDoc)
      .def(
          "__init__",
          [](py::object self, py::object estimator, py::object feature_names, py::object score_config) {
            self.attr("estimator") = estimator;
            self.attr("score_config") = score_config;
            self.attr("feature_names") = feature_names;
            diagnoser::set_up_scoring(ns, self, estimator, score_config);
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("score_config") = py::none())
      .def("evaluate", evaluate, py::arg("x"), py::arg("y"), py::arg("slice_config"),
           "Return (score, support): the mean per-sample score of the rows of x inside the slice, and their number.")
      .def("analyze", analyze, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
           py::arg("slice_config"),
           "Return the slice's report as a Series: its training and test rows and their mean scores.");
}

}  // namespace ombrix::frailscan
