// BaseSlicing: the scoring set-up and threshold every slicer shares, the train-versus-test
// region report, the single-region view and the overview plot of rule-based regions.

#include <cmath>
#include <string>

#include <algorithm>
#include <numeric>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/core/slicing.hpp"
#include "ombrix/interop/values.hpp"
#include "region_plots.hpp"

namespace ombrix::frailscan {

using interop::truthy;

namespace {

constexpr const char* kBaseDoc =
    "Base slice class for analyzing 1D or 2D numerical features.\n\n"
    "The threshold is defined as threshold_ratio * test set performance (for regression), and\n"
    "1 / threshold_ratio * test set performance (for classification)";

// Kept for the life of the process, like the module that holds them.
PyObject* squared_error_fn = nullptr;
PyObject* correctness_fn = nullptr;

bool is_float64(const py::array& a) { return a.dtype().equal(py::dtype::of<double>()); }
bool is_int64(const py::array& a) { return a.dtype().equal(py::dtype::of<std::int64_t>()); }

// `np.ravel(value)` as an array.
py::array flat(py::handle value) { return ns["np"].attr("ravel")(value); }

bool native_pair(const py::array& a, const py::array& b) {
  return a.size() == b.size() && (is_float64(a) || is_int64(a)) && (is_float64(b) || is_int64(b));
}

// (label - pred) ** 2 of the flattened arrays.
py::object squared_error(py::object label, py::object pred) {
  py::array a = flat(label), b = flat(pred);
  if (!native_pair(a, b)) return (py::object(a) - py::object(b)).attr("__pow__")(2);
  py::array_t<double> out(a.size());
  core::Values va = view_of(a), vb = view_of(b);
  double* o = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    core::squared_errors(va, vb, o);
  }
  return std::move(out);
}

// 1 where the flattened label equals the flattened prediction, else 0, as integers.
py::object correctness(py::object label, py::object pred) {
  py::array a = flat(label), b = flat(pred);
  if (!native_pair(a, b))
    return py::object(a).attr("__eq__")(b).attr("astype")(py::module_::import("builtins").attr("int"));
  py::array_t<std::int64_t> out(a.size());
  core::Values va = view_of(a), vb = view_of(b);
  std::int64_t* o = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    core::matches(va, vb, o);
  }
  return std::move(out);
}

py::object make_scorer(py::object (*fn)(py::object, py::object)) {
  return py::cpp_function(fn, py::name("scoring"), py::arg("label"), py::arg("pred"),
                          "Per-sample scores of `pred` against `label`, one per sample.");
}

void base_init(py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
               py::object threshold, py::object min_support, py::object score_config) {
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("threshold") = threshold;
  self.attr("min_support") = min_support;
  self.attr("score_config") = score_config;
  set_up_scoring(self, estimator, score_config);
  py::object sign = self.attr("_sign");  // unset for an estimator of neither kind: AttributeError
  if (sign > py::int_(0) && threshold_ratio > py::int_(0)) threshold_ratio = py::int_(1) / threshold_ratio;
  self.attr("threshold_ratio") = threshold_ratio;
}

}  // namespace

core::Values view_of(const py::array& a) {
  core::Values v;
  v.data = static_cast<const char*>(a.data());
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

py::array positions_array(const std::vector<std::int64_t>& rows) {
  return py::array_t<std::int64_t>(static_cast<py::ssize_t>(rows.size()), rows.data());
}

void init_slicer(const py::object& base, py::handle self, py::handle estimator, py::handle feature_names,
                 py::handle threshold_ratio, py::handle threshold, py::handle min_support, py::handle score_config) {
  base.attr("__init__")(self, py::arg("estimator") = estimator, py::arg("feature_names") = feature_names,
                        py::arg("threshold_ratio") = threshold_ratio, py::arg("threshold") = threshold,
                        py::arg("min_support") = min_support, py::arg("score_config") = score_config);
}

void raise_not_implemented(const std::string& message) {
  PyErr_SetString(PyExc_NotImplementedError, message.c_str());
  throw py::error_already_set();
}

py::object squared_error_scorer() { return py::reinterpret_borrow<py::object>(squared_error_fn); }
py::object correctness_scorer() { return py::reinterpret_borrow<py::object>(correctness_fn); }

void set_up_scoring(py::handle self, py::handle estimator, py::handle score_config) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  if (!score_config.is_none()) {
    obj.attr("score_name") = score_config["score_name"];
    obj.attr("_sign") = truthy(score_config["greater_is_better"]) ? 1 : -1;
    obj.attr("scoring") = score_config["score_func"];
  } else if (truthy(ns["is_regressor"](estimator))) {
    obj.attr("score_name") = "MSE";
    obj.attr("_sign") = -1;
    obj.attr("scoring") = squared_error_scorer();
  } else if (truthy(ns["is_classifier"](estimator))) {
    obj.attr("score_name") = "ACC";
    obj.attr("_sign") = 1;
    obj.attr("scoring") = correctness_scorer();
  }
}

py::object by_estimator_kind(py::handle estimator, const char* regressor, const char* classifier) {
  if (truthy(ns["is_regressor"](estimator))) return ns[regressor];
  if (truthy(ns["is_classifier"](estimator))) return ns[classifier];
  return py::object();
}

py::list settle_feature_names(py::handle names, py::handle x) {
  if (!names.is_none()) return py::list(py::reinterpret_borrow<py::object>(names));
  py::list out;
  const py::ssize_t columns = py::reinterpret_borrow<py::object>(x).attr("shape")[py::int_(1)].cast<py::ssize_t>();
  for (py::ssize_t i = 0; i < columns; ++i) out.append("X" + std::to_string(i));
  return out;
}

py::list first_positions(py::handle feature_names, py::handle fnames) {
  py::list positions;
  py::object index = py::reinterpret_borrow<py::object>(feature_names).attr("index");
  for (py::handle name : fnames) {
    py::object position = index(name);
    if (!positions.contains(position)) positions.append(position);
  }
  return positions;
}

py::object mean_score(py::handle scores) {
  py::object np = ns["np"];
  if (py::isinstance<py::array>(scores)) {
    py::array a = py::reinterpret_borrow<py::array>(scores);
    if (a.ndim() == 1 && a.size() > 0 && (is_float64(a) || is_int64(a))) {
      core::Values v = view_of(a);
      double mean = 0;
      bool exact = true;
      {
        py::gil_scoped_release unlocked;
        exact = core::numpy_mean(v, &mean);
      }
      if (exact) return np.attr("float64")(mean);
    }
  }
  return np.attr("mean")(scores);
}

void derive_threshold(py::handle self, py::handle scores) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  if (!obj.attr("threshold").is_none()) return;
  obj.attr("threshold") = py::object(obj.attr("threshold_ratio")) * mean_score(scores);
}

bool is_weak(py::handle self, py::handle score) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  py::object sign = obj.attr("_sign");
  return (sign * py::reinterpret_borrow<py::object>(score)) <= (sign * obj.attr("threshold"));
}

namespace {

// One slicing feature's columns in the test and training data, and its test maximum, which
// closes the upper bound of a region that ends there.
struct Feature {
  py::array test, train;
  double test_max;
};

Feature feature(py::handle train_x, py::handle test_x, py::handle c) {
  Feature f{float_column(column_of(test_x, c)), float_column(column_of(train_x, c)), 0};
  const core::Values v = view_of(f.test);
  f.test_max = core::column_max(v);
  return f;
}

// The rows inside the region's box: lb <= value < ub on each feature, ub included where it
// equals that feature's test maximum.
std::vector<std::int64_t> region_rows(const std::vector<Feature>& features, const std::vector<double>& lb,
                                      const std::vector<double>& ub, bool test) {
  std::vector<core::Values> views;
  for (const Feature& f : features) views.push_back(view_of(test ? f.test : f.train));
  std::vector<std::int64_t> rows;
  py::gil_scoped_release unlocked;
  for (std::size_t k = 0; k < views.size(); ++k) {
    if (k == 0) core::select_rows(views[0], lb[0], ub[0], ub[0] == features[0].test_max, rows);
    else core::keep_rows(views[k], lb[k], ub[k], features[k].test_max, rows);
  }
  return rows;
}

// Adds the per-sample scores of `rows` and their mean under `key` + " All" and `key`; a side
// without rows gets an empty list and NaN, and the model is not asked to predict nothing.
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

// Records ordered by "Gap", largest first; equal gaps keep their order and NaN gaps come last.
py::list by_gap(const py::list& records) {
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

py::object analyze(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
                   py::object fnames) {
  self.attr("weak_region_stats") = py::list();
  self.attr("fit")(test_x, test_y, fnames);
  py::object fidx = self.attr("fidx");
  const bool one = py::len(fidx) == 1;
  std::vector<Feature> features{feature(train_x, test_x, fidx[py::int_(0)])};
  if (!one) features.push_back(feature(train_x, test_x, fidx[py::int_(1)]));
  py::object s = self.attr("score_name");
  const py::object test_key = py::str("test_") + s, train_key = py::str("train_") + s;
  py::list records;
  py::object regions = self.attr("weak_region");
  for (py::handle item : regions) {
    py::dict record = ns["copy"](item);
    std::vector<double> lb{py::float_(item["lb1"])}, ub{py::float_(item["ub1"])};
    if (!one) lb.push_back(py::float_(item["lb2"])), ub.push_back(py::float_(item["ub2"]));
    const auto train_rows = region_rows(features, lb, ub, false);
    const auto test_rows = region_rows(features, lb, ub, true);
    record["#Train"] = train_rows.size();
    record["#Test"] = test_rows.size();
    score_rows(self, record, test_key, test_x, test_y, test_rows);
    score_rows(self, record, train_key, train_x, train_y, train_rows);
    record["Gap"] = py::object(record[test_key]) - py::object(record[train_key]);
    records.append(record);
  }
  if (py::len(records) == 0) return py::str(kNoWeakRegions);
  py::list stats = by_gap(records);
  self.attr("weak_region_stats") = stats;

  py::object names = self.attr("feature_names");
  py::list columns;
  py::dict labels;
  const char* bounds[2][2] = {{"lb1", "ub1"}, {"lb2", "ub2"}};
  for (std::size_t k = 0; k < features.size(); ++k) {
    py::object name = names[fidx[py::int_(k)]];
    columns.append(bounds[k][0]);
    columns.append(bounds[k][1]);
    labels[bounds[k][0]] = py::str("[") + name;
    labels[bounds[k][1]] = name + py::str(")");
  }
  for (const py::object& column : {py::object(py::str("#Test")), py::object(py::str("#Train")), test_key, train_key,
                                   py::object(py::str("Gap"))})
    columns.append(column);
  py::object table = ns["pd"].attr("DataFrame")(stats);
  table = table.attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
  return table.attr("rename")(py::arg("columns") = labels);
}

}  // namespace

py::object define_base_slicing(const py::module_& m) {
  squared_error_fn = make_scorer(squared_error).release().ptr();
  correctness_fn = make_scorer(correctness).release().ptr();
  interop::PyClass cls(m, "BaseSlicing", kBaseDoc);
  cls.def("__init__", base_init, py::arg("estimator"), py::arg("feature_names") = py::none(),
          py::arg("threshold_ratio") = 1.3, py::arg("threshold") = py::none(), py::arg("min_support") = 30,
          py::arg("score_config") = py::none());
  cls.def("analyze", analyze, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
          py::arg("fnames"));
  cls.def(
      "local_visualize",
      [](py::object self, py::object region_id, py::object figsize) {
        return region_box_plot(self, region_id, figsize, kWeakRegionPlot);
      },
      py::arg("region_id"), py::arg("figsize") = py::make_tuple(6, 3));
  cls.def(
      "global_visualize",
      [](py::object self, py::object figsize, py::object grid, py::object plot_response) {
        return rule_region_plot(self, figsize, grid, plot_response, kWeakRegionPlot);
      },
      py::arg("figsize") = py::make_tuple(6, 5), py::arg("grid") = 1000, py::arg("plot_response") = false);
  return cls.type();
}

}  // namespace ombrix::frailscan
