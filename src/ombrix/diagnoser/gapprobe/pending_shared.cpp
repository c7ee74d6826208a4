// Helpers the slicing diagnosers share, held here until the shared diagnoser library has them.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "gapprobe.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::gapprobe {

using interop::truthy;

namespace {

// Owned reference, null until `make_scorers` runs. It is a raw pointer because a static py::object
// would drop its reference at process exit, when the interpreter may already be gone.
PyObject* squared_error_fn = nullptr;
PyObject* correctness_fn = nullptr;

// The dtype must match fully, byte order included, because `view_of` hands the raw memory on under
// this type.
bool is_float64(const py::array& a) { return a.dtype().equal(py::dtype::of<double>()); }
bool is_int64(const py::array& a) { return a.dtype().equal(py::dtype::of<std::int64_t>()); }
// Flattening makes labels of shape (3, 1) and predictions of shape (3,) pair up row by row;
// unflattened, numpy would broadcast them to 3 x 3.
py::array flat(py::handle value) { return ns["np"].attr("ravel")(value); }

// Returns one value per row, not a mean: label 3 and prediction 5 give 4. `mean_score` does the
// averaging later.
py::object squared_error(py::object label, py::object pred) {
  py::array a = flat(label), b = flat(pred);
  return (py::object(a) - py::object(b)).attr("__pow__")(2);
}

// Gives 1 for a match and 0 otherwise, so the mean is the accuracy: labels 0, 1, 1 against 0, 1, 0
// give 1, 1, 0 and a mean of 2/3.
py::object correctness(py::object label, py::object pred) {
  py::array a = flat(label), b = flat(pred);
  // `__eq__` is called by name to get numpy's elementwise array; pybind11's `equal` would ask for
  // a single bool.
  return py::object(a).attr("__eq__")(b).attr("astype")(py::module_::import("builtins").attr("int"));
}

py::object make_scorer(py::object (*fn)(py::object, py::object)) {
  return py::cpp_function(fn, py::name("scoring"), py::arg("label"), py::arg("pred"));
}

}  // namespace

// Must run before `set_up_scoring` falls back on a default scorer. `release` gives up ownership
// without lowering the count, which keeps both functions alive for the whole process.
void make_scorers() {
  squared_error_fn = make_scorer(squared_error).release().ptr();
  correctness_fn = make_scorer(correctness).release().ptr();
}

// Borrows the array's memory, so the array must outlive the view. The caller must ensure a float64
// or int64 array of at most one dimension, as `viewable` or `float_column` does: anything that is
// not float64 is labelled Int64.
core::Values view_of(const py::array& a) {
  core::Values v;
  v.data = static_cast<const char*>(a.data());
  // Strides are in bytes: one column of a C-ordered float64 matrix with 4 columns has stride 32. A
  // zero-dimensional array has no stride to ask for.
  v.stride = a.ndim() == 0 ? 0 : a.strides(0);
  v.size = static_cast<std::size_t>(a.size());
  v.kind = is_float64(a) ? core::Values::Float64 : core::Values::Int64;
  return v;
}

bool viewable(py::handle a) {
  if (!py::isinstance<py::array>(a)) return false;
  py::array array = py::reinterpret_borrow<py::array>(a);
  return array.ndim() == 1 && (is_float64(array) || is_int64(array));
}

// A flat float64 array comes back as the same object, so the result may share the caller's memory
// and must not be written to. Other input is converted and flattened, which makes the result fit
// for `view_of`.
py::array float_column(py::handle value) {
  if (py::isinstance<py::array>(value)) {
    py::array a = py::reinterpret_borrow<py::array>(value);
    if (a.ndim() == 1 && is_float64(a)) return a;
  }
  return ns["np"].attr("asarray")(value, py::arg("dtype") = "float64").attr("ravel")();
}

py::object column_of(py::handle x, py::handle j) {
  return py::reinterpret_borrow<py::object>(x)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

// No base object is given, so pybind11 copies the numbers and the vector may be destroyed
// afterwards.
py::array positions_array(const std::vector<std::int64_t>& rows) {
  return py::array_t<std::int64_t>(static_cast<py::ssize_t>(rows.size()), rows.data());
}

// A given configuration wins over the estimator's kind. `_sign` is 1 where a larger score is
// better and -1 where a smaller one is, as for MSE.
void set_up_scoring(py::handle self, py::handle estimator, py::handle score_config) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  if (!score_config.is_none()) {
    obj.attr("score_name") = score_config["score_name"];
    obj.attr("_sign") = truthy(score_config["greater_is_better"]) ? 1 : -1;
    obj.attr("scoring") = score_config["score_func"];
  } else if (truthy(ns["is_regressor"](estimator))) {
    obj.attr("score_name") = "MSE";
    obj.attr("_sign") = -1;
    obj.attr("scoring") = py::reinterpret_borrow<py::object>(squared_error_fn);
  } else if (truthy(ns["is_classifier"](estimator))) {
    obj.attr("score_name") = "ACC";
    obj.attr("_sign") = 1;
    obj.attr("scoring") = py::reinterpret_borrow<py::object>(correctness_fn);
  }
}

// Given names are not compared with the width of `x`. A tuple or array becomes a list, which
// provides the `index` method `first_positions` needs; a list is returned as the same object.
// Without names, three columns give X0, X1, X2.
py::list settle_feature_names(py::handle names, py::handle x) {
  if (!names.is_none()) return py::list(py::reinterpret_borrow<py::object>(names));
  py::list out;
  const py::ssize_t columns = py::reinterpret_borrow<py::object>(x).attr("shape")[py::int_(1)].cast<py::ssize_t>();
  for (py::ssize_t i = 0; i < columns; ++i) out.append("X" + std::to_string(i));
  return out;
}

// Repeated names collapse, so ["X2", "X2"] gives [2], a single feature. An unknown name raises the
// ValueError of `index`.
py::list first_positions(py::handle feature_names, py::handle fnames) {
  py::list positions;
  py::object index = py::reinterpret_borrow<py::object>(feature_names).attr("index");
  for (py::handle name : fnames) {
    py::object position = index(name);
    if (!positions.contains(position)) positions.append(position);
  }
  return positions;
}

// Empty, non-viewable or declined input goes to numpy itself. The fast path wraps its result in
// np.float64 so that callers get a numpy scalar either way.
py::object mean_score(py::handle scores) {
  py::object np = ns["np"];
  if (viewable(scores) && py::len(scores) > 0) {
    core::Values v = view_of(py::reinterpret_borrow<py::array>(scores));
    double mean = 0;
    if (core::numpy_mean(v, &mean)) return np.attr("float64")(mean);
  }
  return np.attr("mean")(scores);
}

namespace {

// Owns the two columns, which keeps the views taken from them in `rescore_region` valid.
struct Feature {
  py::array test, train;
  double test_max;
};

Feature feature(py::handle train_x, py::handle test_x, py::handle c) {
  Feature f{float_column(column_of(test_x, c)), float_column(column_of(train_x, c)), 0};
  f.test_max = core::column_max(view_of(f.test));
  return f;
}

// Writes two entries, for example "test_MSE All" with the per-row scores and "test_MSE" with their
// mean. Without rows these are an empty list and NaN, and the model is not asked, since
// scikit-learn estimators refuse input of zero samples.
void score_rows(py::handle self, py::dict record, const py::object& key, py::handle x, py::handle y,
                const std::vector<std::int64_t>& rows) {
  py::object all = key + py::str(" All");
  if (rows.empty()) {
    record[all] = py::list();
    record[key] = ns["np"].attr("nan");
    return;
  }
  py::array idx = positions_array(rows);
  py::object features = py::reinterpret_borrow<py::object>(x)[idx];
  py::object scores = self.attr("scoring")(py::reinterpret_borrow<py::object>(y)[idx],
                                           self.attr("estimator").attr("predict")(features));
  record[all] = scores;
  record[key] = mean_score(scores);
}

}  // namespace

// Recounts and rescores one region on the full training and test data. The result is a shallow
// copy with entries added or replaced, so `item` keeps its own. `self.fidx` must be the columns
// the bounds were found on, in the same order.
py::dict rescore_region(py::handle self, py::handle item, py::handle train_x, py::handle train_y, py::handle test_x,
                        py::handle test_y) {
  py::object fidx = self.attr("fidx");
  const bool one = py::len(fidx) == 1;
  std::vector<Feature> features{feature(train_x, test_x, fidx[py::int_(0)])};
  if (!one) features.push_back(feature(train_x, test_x, fidx[py::int_(1)]));
  py::dict record = ns["copy"](item);
  const double lb1 = py::float_(item["lb1"]), ub1 = py::float_(item["ub1"]);
  std::vector<std::int64_t> train_rows, test_rows;
  // Both sets are closed by the largest test value, so they are cut by one rule: with a test
  // maximum of 9.0, the upper bound is closed for the region from 5.0 to 9.0 but not for 2.0 to
  // 5.0. The comparison is exact.
  core::select_rows(view_of(features[0].train), lb1, ub1, ub1 == features[0].test_max, train_rows);
  core::select_rows(view_of(features[0].test), lb1, ub1, ub1 == features[0].test_max, test_rows);
  if (!one) {
    const double lb2 = py::float_(item["lb2"]), ub2 = py::float_(item["ub2"]);
    // The second bound closes at the largest second-feature value among the test rows that the
    // first bound admits.
    const core::Values g = view_of(features[1].test);
    // If the first bound admits no test row this stays at minus infinity, which no finite `ub2`
    // equals. The maximum must be taken before `keep_rows` narrows `test_rows`; a NaN leaves it
    // unchanged.
    double closing = -INFINITY;
    for (std::int64_t r : test_rows) closing = std::max(closing, g[static_cast<std::size_t>(r)]);
    core::keep_rows(view_of(features[1].train), lb2, ub2, closing, train_rows);
    core::keep_rows(g, lb2, ub2, closing, test_rows);
  }
  py::object s = self.attr("score_name");
  const py::object test_key = py::str("test_") + s, train_key = py::str("train_") + s;
  record["#Train"] = train_rows.size();
  record["#Test"] = test_rows.size();
  score_rows(self, record, test_key, test_x, test_y, test_rows);
  score_rows(self, record, train_key, train_x, train_y, train_rows);
  return record;
}

// Largest gap first, NaN last, ties in their given order: gaps 0.2, NaN, 0.5 come out as 0.5, 0.2,
// NaN.
py::list by_gap(const py::list& records) {
  std::vector<double> gaps;
  for (py::handle r : records) gaps.push_back(py::float_(r["Gap"]));
  std::vector<std::size_t> order(gaps.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // A plain `>` would make NaN tie with every number, which breaks the consistent ordering
    // std::stable_sort requires.
    return !std::isnan(gaps[a]) && (std::isnan(gaps[b]) || gaps[a] > gaps[b]);
  });
  py::list sorted;
  for (std::size_t i : order) sorted.append(records[i]);
  return sorted;
}

// Needs at least one record, since a table built from none lacks the columns selected below.
py::object region_table(py::handle self, const py::list& stats) {
  py::object fidx = self.attr("fidx");
  py::object names = self.attr("feature_names");
  py::object s = self.attr("score_name");
  py::list columns;
  py::dict labels;
  const char* bounds[2][2] = {{"lb1", "ub1"}, {"lb2", "ub2"}};
  const std::size_t n = py::len(fidx) == 1 ? 1 : 2;
  for (std::size_t k = 0; k < n; ++k) {
    py::object name = names[fidx[py::int_(k)]];
    columns.append(bounds[k][0]);
    columns.append(bounds[k][1]);
    // The headings read as a half-open interval: a feature "age" gets "[age" and "age)". Names
    // must be text for the joining to work.
    labels[bounds[k][0]] = py::str("[") + name;
    labels[bounds[k][1]] = name + py::str(")");
  }
  for (const py::object& column : {py::object(py::str("#Test")), py::object(py::str("#Train")),
                                   py::object(py::str("test_") + s), py::object(py::str("train_") + s),
                                   py::object(py::str("Gap"))})
    columns.append(column);
  py::object table = ns["pd"].attr("DataFrame")(stats);
  // Selection comes before renaming because `columns` holds the record keys. It also fixes the
  // column order and drops the per-row " All" entries.
  table = table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
  return table.attr("rename")(py::arg("columns") = labels);
}

}  // namespace ombrix::gapprobe
