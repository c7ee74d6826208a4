// The pieces of ombrix.automl.tune, one file per class or table set, sharing the module namespace.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::tune {

namespace py = pybind11;

/// The module's namespace: imported libraries and optimisers, looked up at call time.
extern interop::Namespace ns;

/// The nine `*_DEFAULT_CONFIG` search spaces.
void define_default_spaces(py::module_& m);
/// `pareto_plot`.
void define_pareto_plot(py::module_& m);
/// `Tuner`.
void define_tuner(py::module_& m);
/// `CustomHPO`.
void define_custom_hpo(py::module_& m);

// What Tuner and CustomHPO share.

/// Raises a ValueError unless `self.search_algorithm` is "TPE" or "Random_Search".
void check_search_algorithm(const py::object& self);

/// The trial function of one search: sets the trial's parameters on `self.estimator`,
/// cross-validates it on `x`, `y` with `self.cv` and `self.scoring`, logs one MLflow run tagged
/// "trial_name" = `tag` into `self.experiment_id`, and returns (mean score, seconds of the
/// cross-validation).
py::object make_train_func(const py::object& self, const py::object& x, const py::object& y, const py::object& tag);

/// The optimiser named by `self.search_algorithm`, built with the object's settings; the
/// optimisers refuse a bad search space or trial count here, before any trial.
py::object make_optimiser(const py::object& self);

/// Stores `optimiser` as `self.search_alg`, runs it on `train_func`, takes its `logs` and runs
/// `summary` and `summary_all`.
void run_search(const py::object& self, const py::object& optimiser, const py::object& train_func);

/// Adds the `summary` and `summary_all` methods, whose docstring is their documentation text alone.
void define_summaries(interop::PyClass& cls);

}  // namespace ombrix::tune
