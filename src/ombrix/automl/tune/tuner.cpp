// Tuner: a cross-validated search for one estimator with a scorer and splitter chosen from the
// task type; shows the trials best first and refits the best model on the search's data.

#include <string>
#include <utility>

#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"
#include "tune.hpp"

namespace ombrix::tune {

namespace {

using Scorers = std::pair<const char*, const char*>;
// Builds, runs and reads out a cross-validated parameter search whose state lives as attributes on
// the Python object. `init` turns the task type into one scorer and one shuffled splitter; `tune`
// keeps x and y, runs the search and displays its log. `get_best_model` then builds a new
// estimator from `best_params_`, and `refit_tuned` fits one on the kept x and y, so both come
// after `tune`. Scores follow scikit-learn's rule that greater is better, so error metrics stay
// negative until the table is shown.
constexpr Scorers kRegressionScorers[] = {
    {"MSE", "neg_mean_squared_error"},
    {"MAE", "neg_mean_absolute_error"},
    {"RMSE", "neg_root_mean_squared_error"},
    {"R2", "r2"},
};
constexpr Scorers kClassificationScorers[] = {
    {"ACC", "accuracy"}, {"AUC", "roc_auc"}, {"Precision", "precision"},
    {"LogLoss", "neg_log_loss"}, {"Recall", "recall"}, {"F1", "f1"},
};

// N is deduced from the array, so a metric added to a list needs no count elsewhere. Insertion
// order matters: `init` takes the first key as the default metric.
template <std::size_t N>
py::dict scorer_table(const Scorers (&scorers)[N]) {
  py::dict table;
  for (const auto& [key, name] : scorers) table[key] = ns["get_scorer"](name);
  return table;
}

// A metric named exactly as a key of the task's table; KeyError naming it and the keys otherwise.
void require_metric(const py::dict& table, const py::object& metric, const py::object& task_type) {
  // The text check comes first because an unhashable metric, such as a list, cannot be looked up
  // in a dict and would not end in the KeyError below.
  if (PyUnicode_Check(metric.ptr()) && table.contains(metric)) return;
  const std::string keys = ombrix::interop::reprs_joined(table);
  PyErr_SetObject(PyExc_KeyError, py::str("scoring_metric " + py::repr(metric).cast<std::string>() + " is not a " +
                                          task_type.cast<std::string>() + " metric; use one of " + keys + ".")
                                      .ptr());
  throw py::error_already_set();
}

// AttributeError for a result that only a finished search leaves, saying what to run first.
void require_search(const py::object& self, const char* attribute, const char* method) {
  if (py::hasattr(self, attribute)) return;
  PyErr_SetString(PyExc_AttributeError, ("'Tuner' object has no attribute '" + std::string(attribute) +
                                         "': run tune(x, y) before " + method + ".")
                                            .c_str());
  throw py::error_already_set();
}

void init(py::object self, py::object config, py::object estimator, py::object max_runs, py::object search_algorithm,
          py::object task_type, py::object scoring_metric, py::object cv_fold, py::object n_jobs,
          py::object experiment_id, py::object random_state) {
  self.attr("config") = config;
  // Kept as given, because `with_params` clones it for each model it returns; parameters set on a
  // clone leave this one unchanged.
  self.attr("initial_estimator") = estimator;
  self.attr("estimator") = ns["clone"](estimator);
  self.attr("max_runs") = max_runs;
  self.attr("search_algorithm") = search_algorithm;
  self.attr("task_type") = task_type;
  // MLflow's tracking address is global to the process, and this relative path is resolved against
  // the working directory.
  ns["mlflow"].attr("set_tracking_uri")("sqlite:///mlruns.db");
  py::dict splitter;
  splitter["n_splits"] = cv_fold;
  splitter["random_state"] = random_state;
  // scikit-learn's splitters reject a random_state other than None without shuffling, so the
  // default seed of 0 depends on this.
  splitter["shuffle"] = true;
  if (interop::is_text(task_type, "Regression")) {
    self.attr("scoring") = scorer_table(kRegressionScorers);
    self.attr("cv") = ns["KFold"](**splitter);
  } else if (interop::is_text(task_type, "Classification")) {
    self.attr("scoring") = scorer_table(kClassificationScorers);
    // Stratified folds keep the class shares close to those of the whole data: with 10% positives,
    // a fold of 100 rows gets about 10.
    self.attr("cv") = ns["StratifiedKFold"](**splitter);
  } else {
    PyErr_SetString(PyExc_AttributeError,
                    ("'Tuner' object has no attribute 'scoring': task_type " + py::repr(task_type).cast<std::string>() +
                     " is neither 'Regression' nor 'Classification'")
                        .c_str());
    throw py::error_already_set();
  }
  py::dict table = self.attr("scoring");
  // Dicts keep insertion order, so None becomes MSE for regression and ACC for classification. The
  // iterator only lends its key, hence the borrow that takes a reference of its own.
  if (scoring_metric.is_none()) scoring_metric = py::reinterpret_borrow<py::object>(*table.begin()->first);
  require_metric(table, scoring_metric, task_type);
  // From here `scoring` holds a single scorer in place of the whole table; `tune` relies on that
  // when it reads `_sign`.
  self.attr("scoring") = table[scoring_metric];
  self.attr("scoring_metric") = scoring_metric;
  self.attr("n_jobs") = n_jobs;
  self.attr("experiment_id") = experiment_id;
  self.attr("random_state") = random_state;
}

void tune(py::object self, py::object x, py::object y) {
  check_search_algorithm(self);
  py::object optimiser = make_optimiser(self);  // refuses bad settings before x and y are replaced
  // Settings refused above leave the data of an earlier search in place, so refitting that
  // search's best parameters still uses its own rows.
  self.attr("x") = x;
  self.attr("y") = y;
  run_search(self, optimiser, make_train_func(self, x, y, py::str("tuning_model")));
  // The shown table: best first, with the metric in its natural sign; `logs` stays as it is.
  py::object metric = self.attr("scoring_metric");
  py::dict renamed;
  renamed["Score"] = metric;
  // Sorting must precede the sign change: MSE scores of -0.25 and -0.40 sort with -0.25 first and
  // are then shown as 0.25 and 0.40. Sorted after the change, the worse trial would come out on
  // top.
  py::object table = self.attr("logs")
                         .attr("sort_values")(py::arg("by") = "Score", py::arg("ascending") = false)
                         .attr("rename")(py::arg("columns") = renamed);
  py::object sign = self.attr("scoring").attr("_sign");
  // `_sign` is -1 for the error and loss scorers and 1 for the others, so R2 or AUC values pass
  // unchanged.
  table[metric] = py::object(table[metric]) * sign;
  ns["display"](table);
}

// The result is unfitted, since scikit-learn's clone copies parameters but no fitted state, and
// set_params returns the clone itself. Keys of `params` must be strings that name parameters of
// the estimator; an unknown name raises.
py::object with_params(const py::object& self, const py::object& params) {
  py::dict kwargs(params);
  return ns["clone"](self.attr("initial_estimator")).attr("set_params")(**kwargs);
}

py::object refit_tuned(py::object self, py::object best_params) {
  py::object model = with_params(self, best_params);
  require_search(self, "x", "refit_tuned");
  // Fits the clone in place on all the rows given to `tune`, with no fold held out.
  model.attr("fit")(self.attr("x"), self.attr("y"));
  return model;
}

py::object get_best_model(py::object self, py::object refit) {
  require_search(self, "best_params_", "get_best_model");
  // The call goes through the Python attribute, so an override of `refit_tuned` takes effect here.
  if (interop::truthy(refit)) return self.attr("refit_tuned")(self.attr("best_params_"));
  return with_params(self, self.attr("best_params_"));
}

}  // namespace

void define_tuner(py::module_& m) {
  interop::PyClass cls(m, "Tuner", "Cross-validated hyper-parameter search of one estimator, logged to MLflow.");
  // With the defaults alone, the metric is MSE over five shuffled folds seeded with 0.
  cls.def("__init__", &init, py::arg("config"), py::arg("estimator"), py::arg("max_runs"),
          py::arg("search_algorithm") = "TPE", py::arg("task_type") = "Regression",
          py::arg("scoring_metric") = py::none(), py::arg("cv_fold") = 5, py::arg("n_jobs") = 1,
          py::arg("experiment_id") = 0, py::arg("random_state") = 0);
  define_summaries(cls);
  cls.def("tune", &tune, py::arg("x"), py::arg("y"),
          "Run the cross-validated search on x and y, summarise it and display the trial table; return None.")
      .def("get_best_model", &get_best_model, py::arg("refit") = false,
           "Return a new estimator with the best parameters, fitted on the search data when `refit` is true.")
      .def("refit_tuned", &refit_tuned, py::arg("best_params"),
           "Return a new estimator with the parameters `best_params`, fitted on the search data.");
}

}  // namespace ombrix::tune
