/*
 * Chooses how an estimator is scored and derives the threshold that scores are compared with.
 * set_up_scoring stores the score's name, function and sign on the Python object, the sign being 1
 * when larger is better and -1 otherwise. store_threshold_ratio and passes read that sign, so they
 * must run after it. settle_threshold then multiplies the stored ratio by a mean score, unless a
 * threshold is already set.
 */
#include "ombrix/diagnoser/scoring.hpp"

#include <pybind11/numpy.h>

#include "ombrix/core/sums.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

using interop::truthy;

namespace {

// Both flattened arrays as the core reads them, when they are float64 or int64 of one length;
// anything else is left to numpy, broadcasting and all.
bool native_pair(const py::array& a, const py::array& b) {
  return a.size() == b.size() && viewable(a) && viewable(b);
}

// The default per-sample scorers, `scoring(label, pred)` of the flattened arrays: the squared
// error as float64, and 1 where they are equal, else 0, as integers.
py::object squared_error(const interop::Namespace& ns, py::handle label, py::handle pred) {
  py::array a = ns["np"].attr("ravel")(label), b = ns["np"].attr("ravel")(pred);
  if (!native_pair(a, b)) return (py::object(a) - py::object(b)).attr("__pow__")(2);
  py::array_t<double> out(a.size());
  core::squared_errors(view_of(a), view_of(b), out.mutable_data());
  return std::move(out);
}

py::object correctness(const interop::Namespace& ns, py::handle label, py::handle pred) {
  py::array a = ns["np"].attr("ravel")(label), b = ns["np"].attr("ravel")(pred);
  if (!native_pair(a, b))
    return py::object(a).attr("__eq__")(b).attr("astype")(py::module_::import("builtins").attr("int"));
  py::array_t<std::int64_t> out(a.size());
  core::matches(view_of(a), view_of(b), out.mutable_data());
  return std::move(out);
}

// The values index the `made` array in scorer, so its size must follow their number.
enum Scorer { kSquaredError, kCorrectness };

// One scorer object per module for the life of the process, so that `scoring is` tells them.
py::object scorer(const interop::Namespace& ns, Scorer kind) {
  static PyObject* made[2] = {nullptr, nullptr};
  PyObject*& fn = made[kind];
  if (!fn) {
    // The scorer keeps the address of the namespace given on the first call, so that object must
    // live as long as the scorer does.
    const interop::Namespace* names = &ns;
    auto body = [names, kind](py::object label, py::object pred) {
      return kind == kSquaredError ? squared_error(*names, label, pred) : correctness(*names, label, pred);
    };
    fn = py::cpp_function(body, py::name("scoring"), py::arg("label"), py::arg("pred"),
                          "Per-sample scores of `pred` against `label`, one per sample.")
             .release()
             .ptr();
  }
  // The static pointer keeps the reference released above, and each caller gets one of its own.
  return py::reinterpret_borrow<py::object>(fn);
}

}  // namespace

void set_up_scoring(const interop::Namespace& ns, py::handle self, py::handle estimator, py::handle score_config) {
  // A given configuration wins over the estimator's kind.
  if (!score_config.is_none()) {
    self.attr("score_name") = score_config["score_name"];
    self.attr("_sign") = truthy(score_config["greater_is_better"]) ? 1 : -1;
    self.attr("scoring") = score_config["score_func"];
  } else if (truthy(ns["is_regressor"](estimator))) {
    self.attr("score_name") = "MSE";
    self.attr("_sign") = -1;
    self.attr("scoring") = scorer(ns, kSquaredError);
  } else if (truthy(ns["is_classifier"](estimator))) {
    self.attr("score_name") = "ACC";
    self.attr("_sign") = 1;
    self.attr("scoring") = scorer(ns, kCorrectness);
  }
}

void store_threshold_ratio(py::handle self, py::handle ratio) {
  py::object sign = self.attr("_sign");
  py::object stored = py::reinterpret_borrow<py::object>(ratio);
  // For a score where larger is better the ratio is inverted, which puts the threshold below the
  // mean: 1.25 becomes 0.8, and a mean of 0.9 then gives 0.72. Zero and negative ratios are stored
  // as they are, which also avoids a division by zero.
  if (sign > py::int_(0) && stored > py::int_(0)) stored = py::int_(1) / stored;
  self.attr("threshold_ratio") = stored;
}

py::object mean_score(const interop::Namespace& ns, py::handle scores) {
  if (viewable(scores)) {
    const core::Values v = view_of(py::reinterpret_borrow<py::array>(scores));
    double mean = 0;
    // The float64 wrapper matches the scalar type np.mean gives for such input. Empty scores go to
    // np.mean.
    if (v.size > 0 && core::numpy_mean(v, &mean)) return ns["np"].attr("float64")(mean);
  }
  return ns["np"].attr("mean")(scores);
}

void settle_threshold(const interop::Namespace& ns, py::handle self, py::handle scores, ThresholdOf of) {
  if (!self.attr("threshold").is_none()) return;
  py::object ratio = self.attr("threshold_ratio");
  // A gap is measured from zero rather than from the mean, so only the excess over 1 counts: ratio
  // 1.1 and mean 0.5 give a gap threshold of 0.05.
  if (of == ThresholdOf::Gap) ratio = ratio - py::int_(1);
  self.attr("threshold") = ratio * mean_score(ns, scores);
}

bool passes(py::handle self, py::handle score) {
  py::object sign = self.attr("_sign");
  // True when the score is at the threshold or on its worse side. With sign 1, 0.70 against 0.72
  // is true; with sign -1, an error of 1.3 against 1.1 is true as well.
  return (sign * py::reinterpret_borrow<py::object>(score)) <= (sign * self.attr("threshold"));
}

py::object by_estimator_kind(const interop::Namespace& ns, py::handle estimator, const char* regressor,
                             const char* classifier) {
  if (truthy(ns["is_regressor"](estimator))) return ns[regressor];
  if (truthy(ns["is_classifier"](estimator))) return ns[classifier];
  // This is a null object, not Python's None, so the caller must test it before use.
  return py::object();
}

}  // namespace ombrix::diagnoser
