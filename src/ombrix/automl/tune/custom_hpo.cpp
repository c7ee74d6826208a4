// CustomHPO: the same search with the caller's splitter and scorer, every trial tagged with a
// model name; keeps no data, shows nothing and offers no refit.

#include "ombrix/interop/pyclass.hpp"
#include "tune.hpp"

namespace ombrix::tune {

namespace {

// Stores the settings without checking them: a wrong search_algorithm raises in `tune`, which
// reads the attributes afresh, so a change made to them in between takes effect.
void init(py::object self, py::object config, py::object estimator, py::object max_runs, py::object search_algorithm,
          py::object experiment_name, py::object cv, py::object scoring, py::object n_jobs, py::object experiment_id,
          py::object model_name, py::object random_state) {
  self.attr("config") = config;
  // The trials set their parameters on this copy, which leaves the caller's estimator as it was.
  self.attr("estimator") = ns["clone"](estimator);
  self.attr("max_runs") = max_runs;
  self.attr("search_algorithm") = search_algorithm;
  self.attr("experiment_name") = experiment_name;
  // When None, cross_val_score uses its default splitter, and for a `scoring` of None the
  // estimator's own `score` method.
  self.attr("cv") = cv;
  self.attr("scoring") = scoring;
  self.attr("n_jobs") = n_jobs;
  self.attr("experiment_id") = experiment_id;
  self.attr("model_name") = model_name;
  self.attr("random_state") = random_state;
}

void tune(py::object self, py::object x, py::object y) {
  // Comes first so that a bad name raises before an optimiser is built or a trial run.
  check_search_algorithm(self);
  run_search(self, make_optimiser(self), make_train_func(self, x, y, self.attr("model_name")));
}

}  // namespace

void define_custom_hpo(py::module_& m) {
  interop::PyClass cls(m, "CustomHPO", "Cross-validated hyper-parameter search with a given splitter and scorer.");
  cls.def("__init__", &init, py::arg("config"), py::arg("estimator"), py::arg("max_runs"),
          py::arg("search_algorithm") = "TPE", py::arg("experiment_name") = py::none(), py::arg("cv") = py::none(),
          py::arg("scoring") = py::none(), py::arg("n_jobs") = 1, py::arg("experiment_id") = 0,
          py::arg("model_name") = "catboost", py::arg("random_state") = 0)
      .def("tune", &tune, py::arg("x"), py::arg("y"),
           "Run the cross-validated search on x and y and keep its summaries; return None.");
  // run_search calls both summaries as attributes of the object, so `tune` could not finish
  // without them.
  define_summaries(cls);
}

}  // namespace ombrix::tune
