// BaseSlicing: the scoring set-up and threshold every slicer shares, the train-versus-test
// region report, the single-region view and the overview plot of rule-based regions.

#include <cmath>
#include <string>

#include "frailscan.hpp"
#include "ombrix/core/slicing.hpp"
#include "ombrix/interop/values.hpp"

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

bool is_float64(const py::array& a) { return a.dtype().kind() == 'f' && a.itemsize() == 8; }
bool is_int64(const py::array& a) { return a.dtype().kind() == 'i' && a.itemsize() == 8; }

// A strided 1-D view of a float64 or int64 array, read as doubles.
core::Values values_of(const py::array& a) {
  core::Values v;
  v.data = static_cast<const char*>(a.data());
  v.stride = a.ndim() == 0 ? 0 : a.strides(0);
  v.size = static_cast<std::size_t>(a.size());
  v.kind = is_float64(a) ? core::Values::Float64 : core::Values::Int64;
  return v;
}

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
  core::Values va = values_of(a), vb = values_of(b);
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
  core::Values va = values_of(a), vb = values_of(b);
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
      core::Values v = values_of(a);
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

py::object define_base_slicing(const py::module_& m) {
  squared_error_fn = make_scorer(squared_error).release().ptr();
  correctness_fn = make_scorer(correctness).release().ptr();
  interop::PyClass cls(m, "BaseSlicing", kBaseDoc);
  cls.def("__init__", base_init, py::arg("estimator"), py::arg("feature_names") = py::none(),
          py::arg("threshold_ratio") = 1.3, py::arg("threshold") = py::none(), py::arg("min_support") = 30,
          py::arg("score_config") = py::none());
  return cls.type();
}

}  // namespace ombrix::frailscan
