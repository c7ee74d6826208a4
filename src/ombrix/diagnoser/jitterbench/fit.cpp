// Robustness: the settings, fit (the five noise-level tasks on a thread pool, the worst-sample
// results they collect and the scoring of every noisy copy from one batch prediction) and
// diagnose.
//
// Every copy is written straight into one stacked array of all 5 x round_size copies, so the
// batch prediction reads the copies where the tasks wrote them, without a second stacked copy.
// Round j's noise comes from a legacy generator of its own seeded with j (the core's copy of
// numpy's): the numbers that seeding numpy's global generator with j gives, without a lock
// between the threads and without touching the caller's global random state. As level i's noise
// is i * std_step times the same standard-normal draw, each round is drawn once for all levels.

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "jitterbench.hpp"
#include "ombrix/core/noise.hpp"
#include "ombrix/core/sums.hpp"
#include "ombrix/core/values.hpp"
#include "ombrix/interop/indexing.hpp"

namespace ombrix::jitterbench {

namespace {

constexpr int kRatios = 10;

py::ssize_t as_count(py::handle value) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  return index.cast<py::ssize_t>();
}

// numpy's round(value, 2) as a float.
py::float_ round2(const py::object& value) { return py::float_(ns["np"].attr("round")(value, 2).cast<double>()); }

// The key of noise level i: round(std_step * i, 2).
py::float_ level_key(py::handle std_step, int i) {
  return round2(py::reinterpret_borrow<py::object>(std_step) * py::int_(i));
}

// The model's predictions as fit scores them: `predict`, or the last column of `predict_proba`.
py::object predictions(py::handle model, py::handle x, bool regression) {
  if (regression) return model.attr("predict")(x);
  py::object proba = model.attr("predict_proba")(x);
  return proba[py::make_tuple(interop::slice_from(0), -1)];
}

bool is_float64(const py::array& a) { return a.dtype().equal(py::dtype::of<double>()); }

core::Matrix matrix_of(const py::array& a) {
  core::Matrix m;
  m.data = static_cast<const char*>(a.data());
  m.rows = static_cast<std::size_t>(a.shape(0));
  m.cols = static_cast<std::size_t>(a.shape(1));
  m.row_stride = a.strides(0);
  m.col_stride = a.strides(1);
  return m;
}

py::list positions_list(const Positions& pos) {
  py::list out;
  for (std::int64_t p : pos) out.append(p);
  return out;
}

// Float64 values that the core may read as doubles where they lie: an array made from a buffer at
// an odd offset is left to numpy.
bool is_aligned_float64(const py::array& a) {
  if (!is_float64(a) || reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0) return false;
  for (py::ssize_t d = 0; d < a.ndim(); ++d)
    if (a.strides(d) % static_cast<py::ssize_t>(alignof(double)) != 0) return false;
  return true;
}

// The native copy writes x's rows into `slot` and reads x and the draws at the columns `pos`:
// refused unless all of that lies inside the three arrays.
void require_copy_in_bounds(const py::array& slot, const py::array& x, const Positions& pos,
                            const py::array_t<double>& gauss) {
  const bool slot_fits = slot.ndim() == 2 && slot.shape(0) == x.shape(0) && slot.shape(1) == x.shape(1) &&
                         is_float64(slot) && (slot.flags() & py::array::c_style);
  bool inside = true;
  for (std::int64_t p : pos) inside = inside && p >= 0 && p < x.shape(1);
  const auto draws = static_cast<std::size_t>(x.shape(0)) * pos.size();
  if (!slot_fits || !inside || static_cast<std::size_t>(gauss.size()) != draws)
    throw py::value_error("a noisy copy does not fit the rows that fit set aside for it.");
}

// Writes into `slot` the copy of `x` with `0.0 + scale * gauss` added at the columns `pos`.
void write_copy(py::array slot, const py::array& x, const Positions& pos, const py::array_t<double>& gauss,
                double scale) {
  if (!is_aligned_float64(x)) {
    // Other element types follow numpy's arithmetic and its assignment into the copy's type.
    py::object noise = py::float_(0.0) + py::float_(scale) * gauss.attr("reshape")(x.shape(0), pos.size());
    slot[py::ellipsis()] = x;
    py::list cols = positions_list(pos);
    interop::set_columns_at(slot, cols, interop::columns_at(x, cols) + noise);
    return;
  }
  require_copy_in_bounds(slot, x, pos, gauss);
  const core::Matrix m = matrix_of(x);
  const double* z = gauss.data();
  double* out = static_cast<double*>(slot.mutable_data());
  py::gil_scoped_release unlocked;
  core::noisy_copy(m, pos.data(), pos.size(), z, scale, out);
}

// The standard-normal draws of every round, made once for the five levels, whose noise differs
// only by its scale: the first task to ask for a round draws it while the others wait, and the
// last to use it lets it go. Tasks go through their rounds in the same order and draw at most
// five rounds ahead, so only the draws of about five rounds are held at once.
class SharedDraws {
 public:
  SharedDraws(py::ssize_t rounds, std::size_t count) : rounds_(static_cast<std::size_t>(rounds)), count_(count) {}

  // Round j's draws; called and returning with the GIL held, which is released while waiting.
  py::array_t<double> take(py::ssize_t j) {
    Round& round = rounds_[static_cast<std::size_t>(j)];
    std::unique_lock<std::mutex> lock = locked(round);
    if (!round.drawn) {
      round.gauss = py::array_t<double>(static_cast<py::ssize_t>(count_));
      double* out = round.gauss.mutable_data();
      {
        py::gil_scoped_release unlocked;
        core::legacy_gaussians(static_cast<std::uint32_t>(j), count_, out);
      }
      round.drawn = true;
    }
    return round.gauss;
  }

  // Marks round j used by one more level; drops its draws after the last. GIL held.
  void done(py::ssize_t j) {
    Round& round = rounds_[static_cast<std::size_t>(j)];
    std::unique_lock<std::mutex> lock = locked(round);
    if (++round.users == kLevels) round.gauss = py::array_t<double>();
  }

 private:
  struct Round {
    std::mutex mutex;
    bool drawn = false;
    int users = 0;
    py::array_t<double> gauss;
  };

  // A round's lock, taken with the GIL released so that a thread holding the lock can get the GIL.
  static std::unique_lock<std::mutex> locked(Round& round) {
    py::gil_scoped_release unlocked;
    return std::unique_lock<std::mutex>(round.mutex);
  }

  std::vector<Round> rounds_;
  std::size_t count_;
};

// The noise's standard deviation, refused as numpy refuses it.
double noise_scale(const py::object& scale) {
  const double s = py::float_(scale);
  if (!std::isnan(s) && std::signbit(s)) throw py::value_error("scale < 0");
  return s;
}

// Everything one model's run shares: its data, the copies' stacked array and the column positions.
struct Run {
  py::object estimator;
  py::array test_x;
  py::object test_y;
  py::dtype copy_dtype;
  bool regression = true;
  Positions pos;
  py::ssize_t rows = 0;
  py::ssize_t round_size = 0;
  py::array stack;
  std::unique_ptr<SharedDraws> draws;
};

// The task of one noise level: round_size noisy copies, each handed to a new resilience
// evaluator; returns (copies, worst-sample results, the last evaluator's p, ratio labels). The
// perturbed columns are those at the positions that fit found for `change_col`.
py::tuple noise_level(Run& run, py::object i, py::object round_size, py::object std_step,
                      py::object /*change_col*/, py::object test_x, py::object test_y, py::object estimator,
                      py::object feature_names, py::object alpha_step) {
  const py::ssize_t level = as_count(i), rounds = as_count(round_size), n = run.rows;
  py::array x = py::reinterpret_borrow<py::array>(test_x);
  // The copies go into the rows that fit set aside for this level: nothing else may be asked.
  if (level < 0 || level >= kLevels || rounds != run.round_size || !test_x.is(run.test_x))
    throw py::value_error("cal_robust runs only the noise levels that fit set up.");
  const double scale = noise_scale(std_step * i);
  py::list labels;
  for (int r = 1; r <= kRatios; ++r) labels.append(round2(py::int_(r) * alpha_step));
  py::list test_tmp, res_list, res_index;
  py::object resi;
  for (py::ssize_t j = 0; j < rounds; ++j) {
    const py::ssize_t first = (level * rounds + j) * n;
    py::array slot = run.stack[py::slice(first, first + n, 1)];
    // Level i draws ahead the rounds i, i + 5, i + 10, ..., so that the five levels share the
    // drawing and a round is ready by the time the others reach it.
    const py::ssize_t own = j + (level - j % kLevels + kLevels) % kLevels;
    if (own < rounds) run.draws->take(own);
    write_copy(slot, x, run.pos, run.draws->take(j), scale);
    run.draws->done(j);
    test_tmp.append(slot);
    resi = ns["ResilienceSingle"](py::arg("estimator") = estimator, py::arg("feature_names") = feature_names);
    res_list.attr("extend")(resi.attr("fit_for_robust")(slot, test_y));
    res_index.attr("extend")(labels);
  }
  return py::make_tuple(test_tmp, res_list, resi.attr("p"), res_index);
}

// cal_robust, with the parameter names of the one-model form or of the dictionary form.
py::cpp_function task_function(std::shared_ptr<Run> run, const char* x_name, const char* y_name) {
  return py::cpp_function(
      [run](py::object i, py::object round_size, py::object std_step, py::object change_col, py::object test_x,
             py::object test_y, py::object estimator, py::object feature_names, py::object alpha_step) {
        return noise_level(*run, i, round_size, std_step, change_col, test_x, test_y, estimator, feature_names,
                           alpha_step);
      },
      py::name("cal_robust"), py::arg("i"), py::arg("round_size"), py::arg("std_step"), py::arg("change_col"),
      py::arg(x_name), py::arg(y_name), py::arg("estimator"), py::arg("feature_names"), py::arg("alpha_step"));
}

// Steps every model's fit starts with, once its data are checked: default names and columns, the
// scorer and the base score.
std::shared_ptr<Run> prepare(py::handle self, py::object estimator, Plan plan) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  if (obj.attr("feature_names").is_none()) obj.attr("feature_names") = plan.feature_names;
  py::object change_col = obj.attr("change_col");
  if (py::isinstance<py::list>(change_col) && py::len(change_col) == 0) obj.attr("change_col") = plan.change_col;

  auto shared = std::make_shared<Run>();
  Run& run = *shared;
  run.estimator = estimator;
  run.test_x = plan.test_x;
  run.test_y = plan.test_y;
  run.copy_dtype = plan.copy_dtype;
  run.rows = plan.rows;
  run.round_size = plan.round_size;
  run.pos = std::move(plan.pos);
  run.regression = is_regression(estimator);
  py::object test_x = run.test_x, test_y = run.test_y;
  if (!run.regression) {
    py::object proba = estimator.attr("predict_proba")(test_x);
    const py::ssize_t classes = py::len(proba.attr("shape")) > 1 ? proba.attr("shape")[py::int_(1)].cast<py::ssize_t>() : 1;
    if (classes > 2)
      throw py::value_error("Robustness scores a classifier by ROC AUC, which needs two classes; this classifier "
                            "predicts " + std::to_string(classes) + " classes.");
    obj.attr("score") = ns["roc_auc_score"];
    obj.attr("base") = obj.attr("score")(test_y, proba[py::make_tuple(interop::slice_from(0), -1)]);
  } else {
    obj.attr("score") = ns["mean_squared_error"];
    obj.attr("base") = obj.attr("score")(test_y, estimator.attr("predict")(test_x));
  }
  return shared;
}

// Runs the five noise-level tasks of one model on the thread pool; returns their results in
// level order.
py::list run_levels(py::handle self, const std::shared_ptr<Run>& shared, const char* x_name, const char* y_name) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  Run& run = *shared;
  py::object np = ns["np"];
  run.stack = np.attr("empty")(py::make_tuple(kLevels * run.round_size * run.rows, run.test_x.shape(1)),
                               py::arg("dtype") = run.copy_dtype);
  run.draws = std::make_unique<SharedDraws>(run.round_size, static_cast<std::size_t>(run.rows) * run.pos.size());
  py::object cal_robust = task_function(shared, x_name, y_name);
  py::object x = run.test_x, y = run.test_y, model = run.estimator;
  // The tasks, made one by one as the pool asks for them, each reading the settings then.
  py::cpp_function make_task([obj, cal_robust, x, y, model](int i) {
    return ns["delayed"](cal_robust)(i, obj.attr("round_size"), obj.attr("std_step"), obj.attr("change_col"), x, y,
                                     model, obj.attr("feature_names"), obj.attr("alpha_step"));
  });
  py::module_ builtins = py::module_::import("builtins");
  py::object tasks = builtins.attr("map")(make_task, builtins.attr("range")(kLevels));
  return ns["Parallel"](py::arg("n_jobs") = -1, py::arg("backend") = "threading")(tasks);
}

// Stores each level's worst-sample results and p value under its key in `resi` and `p`.
void collect(py::handle self, const py::list& results, py::dict resi, py::dict p) {
  py::object std_step = py::reinterpret_borrow<py::object>(self).attr("std_step");
  for (int i = 0; i < kLevels; ++i) {
    py::float_ key = level_key(std_step, i);
    resi[key] = results[i][py::int_(1)];
    p[key] = results[i][py::int_(2)];
  }
}

// Every copy's mean squared error as scikit-learn's `mean_squared_error` gives it (numpy's
// pairwise sum of the squared errors, over n), computed on the batch prediction with the GIL
// released; empty unless the scorer is that function and the labels and predictions are float64
// vectors. A copy whose error here is not finite is left to the scorer and its checks.
std::vector<double> native_squared_errors(const py::object& score, const Run& run, const py::object& pred) {
  // Kept for the life of the process, not looked up through `ns`: the native sum stands in only for
  // scikit-learn's own function, and a stub bound in the namespace must still be called.
  static PyObject* sklearn_mse =
      py::object(py::module_::import("sklearn.metrics").attr("mean_squared_error")).release().ptr();
  if (!score.is(py::handle(sklearn_mse)) || !py::isinstance<py::array>(run.test_y) || !py::isinstance<py::array>(pred))
    return {};
  const py::array y = py::reinterpret_borrow<py::array>(run.test_y), p = py::reinterpret_borrow<py::array>(pred);
  const auto n = static_cast<std::size_t>(run.rows), copies = static_cast<std::size_t>(kLevels * run.round_size);
  if (!is_aligned_float64(y) || !is_aligned_float64(p) || y.ndim() != 1 || p.ndim() != 1 || static_cast<std::size_t>(y.size()) != n ||
      static_cast<std::size_t>(p.size()) != copies * n || n == 0)
    return {};
  const core::Values label{static_cast<const char*>(y.data()), y.strides(0), n, core::Values::Float64};
  const char* base = static_cast<const char*>(p.data());
  const std::ptrdiff_t stride = p.strides(0);
  std::vector<double> out(copies), squared(n);
  py::gil_scoped_release unlocked;
  for (std::size_t k = 0; k < copies; ++k) {
    const core::Values copy{base + static_cast<std::ptrdiff_t>(k * n) * stride, stride, n, core::Values::Float64};
    core::squared_errors(label, copy, squared.data());
    out[k] = core::pairwise_sum(reinterpret_cast<const char*>(squared.data()), n, sizeof(double)) /
             static_cast<double>(n);
  }
  return out;
}

// The result table: every copy's score from one prediction over the stacked copies.
py::object score_copies(py::handle self, const Run& run) {
  py::object obj = py::reinterpret_borrow<py::object>(self);
  py::object pred = predictions(run.estimator, run.stack, run.regression);
  py::object score = obj.attr("score");
  py::object std_step = obj.attr("std_step");
  const py::ssize_t n = run.rows;
  const std::vector<double> native = native_squared_errors(score, run, pred);
  py::array_t<double> table({static_cast<py::ssize_t>(kLevels) * run.round_size, py::ssize_t{2}});
  auto cell = table.mutable_unchecked<2>();
  for (int i = 0; i < kLevels; ++i) {
    const double key = level_key(std_step, i);
    for (py::ssize_t j = 0; j < run.round_size; ++j) {
      const py::ssize_t k = i * run.round_size + j;
      const bool known = !native.empty() && std::isfinite(native[static_cast<std::size_t>(k)]);
      cell(k, 0) = known ? native[static_cast<std::size_t>(k)]
                         : py::float_(score(run.test_y, pred[py::slice(k * n, (k + 1) * n, 1)])).cast<double>();
      cell(k, 1) = key;
    }
  }
  py::list columns;
  columns.append("mse");
  columns.append("std");
  return ns["pd"].attr("DataFrame")(table, py::arg("columns") = columns);
}

void fit_one(py::object self, py::object test_x, py::object test_y) {
  Plan plan = plan_fit(self, test_x, test_y, self.attr("feature_names"), "");
  std::shared_ptr<Run> run = prepare(self, self.attr("estimator"), std::move(plan));
  py::dict resi, p;
  self.attr("std_resi_dict") = resi;
  self.attr("std_resi_p") = p;
  py::list results = run_levels(self, run, "test_x", "test_y");
  collect(self, results, resi, p);
  self.attr("res_index") = results[0][py::int_(3)];
  self.attr("res") = score_copies(self, *run);
}

// Every model's data are checked before the first model is asked anything; the default names
// come from the first model's data, as its fit will store them.
std::vector<Plan> plan_each(py::handle self, const py::list& models, py::handle test_x, py::handle test_y) {
  std::vector<Plan> plans;
  py::object names = self.attr("feature_names");
  for (py::handle name : models) {
    auto [use_test_x, use_test_y] = model_data(test_x, test_y, name);
    plans.push_back(plan_fit(self, use_test_x, use_test_y, names, py::repr(name).cast<std::string>()));
    names = plans.back().feature_names;
  }
  return plans;
}

void fit_each(py::object self, py::object test_x, py::object test_y) {
  py::object models = self.attr("estimator");
  const py::list names(models);  // the names as they stand now, whatever a model does to the dictionary
  std::vector<Plan> plans = plan_each(self, names, test_x, test_y);
  py::dict res_dict, resi_all, p_all;
  self.attr("res_dict") = res_dict;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    py::object name = names[k];
    std::shared_ptr<Run> run = prepare(self, models[name], std::move(plans[k]));
    py::dict resi, p;
    resi_all[name] = resi;
    p_all[name] = p;
    py::list results = run_levels(self, run, "use_test_x", "use_test_y");
    collect(self, results, resi, p);
    self.attr("res_index") = results[0][py::int_(3)];
    self.attr("std_resi_dict") = resi_all;
    self.attr("std_resi_p") = p_all;
    res_dict[name] = score_copies(self, *run);
  }
}

}  // namespace

py::handle change_col_default() {
  static PyObject* empty = py::list().release().ptr();  // kept for the life of the process
  return empty;
}

void init(py::object self, py::object estimator, py::object feature_names, py::object round_size,
          py::object std_step, py::object alpha_step, py::object change_col) {
  self.attr("estimator") = estimator;
  self.attr("round_size") = round_size;
  // Each instance gets a list of its own in place of the shared default.
  self.attr("change_col") = change_col.is(change_col_default()) ? py::list() : change_col;
  self.attr("std_step") = std_step;
  if (py::isinstance<py::list>(feature_names)) feature_names = ns["np"].attr("array")(feature_names);
  self.attr("feature_names") = feature_names;
  self.attr("alpha_step") = alpha_step;
}

void fit(py::object self, py::object test_x, py::object test_y) {
  if (is_plain_dict(self.attr("estimator")))
    fit_each(self, test_x, test_y);
  else
    fit_one(self, test_x, test_y);
}

py::dict diagnose(py::object self) {
  py::object res = self.attr("res");
  py::dict out;
  out["std"] = res["std"].attr("values");
  out["mse"] = res["mse"].attr("values");
  return out;
}

}  // namespace ombrix::jitterbench
