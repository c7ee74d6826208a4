// What the files of ombrix.diagnoser.jitterbench share: the module namespace, the method
// definitions that the module's initialisation binds, and the model-kind rules.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::jitterbench {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["np"]`).
extern interop::Namespace ns;

/// Whether `value` is exactly a plain dictionary (a subclass counts as one model).
inline bool is_plain_dict(py::handle value) { return Py_TYPE(value.ptr()) == &PyDict_Type; }

/// Whether the model is scored as a regressor (true) or as a classifier (false); raises
/// TypeError for a model of neither kind.
bool is_regression(py::handle model);

/// "MSE" for a regressor, "AUC" for a classifier.
const char* score_label(py::handle model);

/// The constructor's default `change_col`, an empty list that no instance keeps.
py::handle change_col_default();

/// The methods of `Robustness`.
void init(py::object self, py::object estimator, py::object feature_names, py::object round_size,
          py::object std_step, py::object alpha_step, py::object change_col);
void fit(py::object self, py::object test_x, py::object test_y);
py::dict diagnose(py::object self);
void plot_robust(py::object self, py::object figsize);
void plot_resilience(py::object self, py::object figsize, py::object std_);

}  // namespace ombrix::jitterbench
