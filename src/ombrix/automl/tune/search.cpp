// What Tuner and CustomHPO share: the trial, the choice of optimiser and the summaries of its log.

#include <string>

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/values.hpp"
#include "tune.hpp"

namespace ombrix::tune {

namespace {

// A non-string gives false without a cast, so the caller can report it with its own message.
bool names(const py::object& algorithm, const char* name) {
  return PyUnicode_Check(algorithm.ptr()) && algorithm.cast<std::string>() == name;
}

double seconds() { return ns["time"].attr("time")().cast<double>(); }

}  // namespace

void check_search_algorithm(const py::object& self) {
  py::object algorithm = self.attr("search_algorithm");
  // The match is exact, so 'tpe' is refused.
  if (names(algorithm, "TPE") || names(algorithm, "Random_Search")) return;
  throw py::value_error("search_algorithm must be 'TPE' or 'Random_Search', got " +
                        py::repr(algorithm).cast<std::string>() + ".");
}

py::object make_train_func(const py::object& self, const py::object& x, const py::object& y, const py::object& tag) {
  return py::cpp_function(
      [self, x, y, tag](py::object parameters) {
        py::dict params(parameters);
        // All trials share this estimator, so a parameter that one trial leaves out keeps the
        // value of an earlier one. cross_val_score fits clones, so the estimator itself is not
        // fitted here.
        self.attr("estimator").attr("set_params")(**params);
        const double start = seconds();
        py::object scores = ns["cross_val_score"](self.attr("estimator"), x, y, py::arg("cv") = self.attr("cv"),
                                                  py::arg("scoring") = self.attr("scoring"));
        // Taken before the logging, so that time spent in MLflow does not count.
        const double time_cost = seconds() - start;
        py::object score = ns["np"].attr("mean")(scores);
        py::object mlflow = ns["mlflow"];
        py::object run = mlflow.attr("start_run")(py::arg("experiment_id") = self.attr("experiment_id"),
                                                  py::arg("run_name") = "tune");
        // MLflow refuses to start a run while another is active, so this one is closed before the
        // trial returns.
        interop::with_context(run, [&] {
          py::dict metrics;
          metrics["score"] = score;
          mlflow.attr("log_metrics")(metrics);
          mlflow.attr("set_tag")("trial_name", tag);
        });
        return py::make_tuple(score, time_cost);
      },
      py::name("train_func"), py::arg("parameters"));
}

py::object make_optimiser(const py::object& self) {
  py::dict settings;
  settings["config"] = self.attr("config");
  settings["max_runs"] = self.attr("max_runs");
  // Any name but "TPE" selects random search, so check_search_algorithm must have run before.
  const bool tpe = names(self.attr("search_algorithm"), "TPE");
  // Only random search is given `n_jobs`; with TPE the setting has no effect.
  if (!tpe) settings["n_jobs"] = self.attr("n_jobs");
  settings["random_state"] = self.attr("random_state");
  settings["verbose"] = false;
  return ns[tpe ? "TPE" : "RandomSearch"](**settings);
}

void run_search(const py::object& self, const py::object& optimiser, const py::object& train_func) {
  // Stored before the summaries run, because parameter_view reads the column names from it.
  self.attr("search_alg") = optimiser;
  optimiser.attr("fmax")(train_func);
  self.attr("logs") = optimiser.attr("logs");
  // Looked up on the object, so a subclass's own summary methods are used.
  self.attr("summary")();
  self.attr("summary_all")();
}

namespace {

/// The log's parameter columns, in the optimiser's order.
py::object parameter_view(const py::object& self) {
  // Indexing with a list gives a table even when there is just one parameter.
  return self.attr("logs")[py::list(self.attr("search_alg").attr("para_names"))];
}

py::dict row_parameters(const py::object& view, const py::object& position) {
  py::dict params;
  py::object columns = view.attr("columns");
  py::object iloc = view.attr("iloc");
  const py::ssize_t n = py::len(columns);
  // Reads cell by cell, so each value keeps its column's type. A whole row read as one series
  // would turn a depth of 2 beside a step size of 0.1 into 2.0.
  for (py::ssize_t j = 0; j < n; ++j) params[columns[py::int_(j)]] = iloc[py::make_tuple(position, j)];
  return params;
}

void summary(py::object self) {
  py::object logs = self.attr("logs");
  // Also catches an empty log, for which `any` is false; idxmax has no answer without a score.
  if (!interop::truthy(logs["Score"].attr("notna")().attr("any")()))
    throw py::value_error("No trial of the search has a score (" + std::to_string(py::len(logs)) +
                          " trials logged): there is no best trial to summarise.");
  // Skips missing scores and takes the first of equal best ones. It returns a label, which is used
  // as a position below, so the log's index must count 0, 1, 2 and so on.
  py::object best = logs["Score"].attr("idxmax")();
  self.attr("best_index_") = best;
  self.attr("best_params_") = row_parameters(parameter_view(self), best);
  self.attr("best_score_") = logs["Score"].attr("iloc")[best];
}

void summary_all(py::object self) {
  py::object logs = self.attr("logs");
  py::object view = parameter_view(self);
  py::object scores = logs["Score"].attr("iloc");
  py::dict params_all, scores_all;
  // Trials without a score are kept too, and both dicts are keyed by the log's index labels.
  for (py::handle label : py::list(logs.attr("index"))) {
    py::object position = py::reinterpret_borrow<py::object>(label);
    params_all[label] = row_parameters(view, position);
    scores_all[label] = scores[position];
  }
  self.attr("best_params_all") = params_all;
  self.attr("best_score_all") = scores_all;
}

constexpr const char* kSummaryDoc = "This function summarizes the evaluation results and makes records.";

}  // namespace

void define_summaries(interop::PyClass& cls) {
  cls.def("summary", &summary, kSummaryDoc).def("summary_all", &summary_all, kSummaryDoc);
}

}  // namespace ombrix::tune
