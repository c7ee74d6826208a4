// What the files of ombrix.diagnoser.jitterbench share: the module namespace, the method
// definitions that the module's initialisation binds, and the model-kind rules.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::jitterbench {

namespace py = pybind11;

/// The module's namespace: its imports, looked up at call time (`ns["np"]`).
extern interop::Namespace ns;

/// The number of noise levels: level i adds noise of standard deviation std_step * i.
inline constexpr int kLevels = 5;

/// Whether `value` is exactly a plain dictionary (a subclass counts as one model).
inline bool is_plain_dict(py::handle value) { return Py_TYPE(value.ptr()) == &PyDict_Type; }

/// Whether the model is scored as a regressor (true) or as a classifier (false); raises
/// TypeError for a model of neither kind.
bool is_regression(py::handle model);

/// "MSE" for a regressor, "AUC" for a classifier.
const char* score_label(py::handle model);

/// The constructor's default `change_col`, an empty list that no instance keeps.
py::handle change_col_default();

using Positions = std::vector<std::int64_t>;

/// One model's fit as checked before the model is asked anything: its test data, the names and
/// perturbed columns it uses (the defaults filled in, not yet stored), their positions, each a
/// column of `test_x`, the element type of the noisy copies, and the round count, whose copies
/// fit in one array.
struct Plan {
  py::array test_x;
  py::object test_y;
  py::dtype copy_dtype;
  py::ssize_t rows = 0, cols = 0;
  py::object feature_names, change_col;
  Positions pos;
  py::ssize_t round_size = 0;
};

/// Checks one model's test data against `feature_names` (None: "x0", "x1", ... for its columns)
/// and the object's `change_col` and `round_size`; raises TypeError, ValueError or IndexError
/// naming the setting. `model` (its repr) names the entry of a dictionary of models, or is empty.
Plan plan_fit(py::handle self, py::handle test_x, py::handle test_y, const py::object& feature_names,
              const std::string& model);

/// A model's test features and labels: its entries of `test_x` and `test_y` when `test_x` is a
/// dictionary, else the two themselves; KeyError or IndexError naming what is missing.
std::pair<py::object, py::object> model_data(py::handle test_x, py::handle test_y, py::handle name);

/// The methods of `Robustness`.
void init(py::object self, py::object estimator, py::object feature_names, py::object round_size,
          py::object std_step, py::object alpha_step, py::object change_col);
void fit(py::object self, py::object test_x, py::object test_y);
py::dict diagnose(py::object self);
void plot_robust(py::object self, py::object figsize);
void plot_resilience(py::object self, py::object figsize, py::object std_);

}  // namespace ombrix::jitterbench
