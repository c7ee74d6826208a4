// The nine default search spaces, one per model family. Depths are searched over 1 and 2 only,
// ensemble sizes over 100 to 2000 and interaction counts over 1 to 100 (whole numbers held as
// floats); step sizes and penalties on a power-of-ten scale, each through its own wrapper.

#include "tune.hpp"

namespace ombrix::tune {

namespace {

/// A new `x -> 10 ** x` function object, an int for whole x >= 0 as Python's power gives.
py::object power_of_ten() {
  return py::cpp_function(
      [](py::object x) {
        PyObject* result = PyNumber_Power(py::int_(10).ptr(), x.ptr(), Py_None);
        if (!result) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
      },
      py::name("power_of_ten"), py::arg("x"));
}

py::dict integer(py::object mapping) {
  py::dict entry;
  entry["Type"] = "integer";
  entry["Mapping"] = mapping;
  return entry;
}

py::dict continuous(int lower, int upper) {
  py::dict entry;
  entry["Type"] = "continuous";
  py::list range;
  range.append(lower);
  range.append(upper);
  entry["Range"] = range;
  entry["Wrapper"] = power_of_ten();
  return entry;
}

py::list depths() {
  py::list values;
  values.append(1);
  values.append(2);
  return values;
}

py::object ensemble_sizes() { return ns["np"].attr("linspace")(100, 2000, 1901); }
py::object interaction_counts() { return ns["np"].attr("linspace")(1, 100, 100); }

/// A tree-ensemble space: depth, ensemble size under `size`, step size under `step`.
py::dict ensemble_space(const char* size, const char* step) {
  py::dict space;
  space["max_depth"] = integer(depths());
  space[size] = integer(ensemble_sizes());
  space[step] = continuous(-2, 0);
  return space;
}

py::dict single(const char* name, py::dict entry) {
  py::dict space;
  space[name] = entry;
  return space;
}

}  // namespace

void define_default_spaces(py::module_& m) {
  m.attr("XGBOOST_DEFAULT_CONFIG") = ensemble_space("n_estimators", "eta");
  m.attr("CATBOOST_DEFAULT_CONFIG") = ensemble_space("iterations", "learning_rate");
  m.attr("LIGHTGBM_DEFAULT_CONFIG") = ensemble_space("n_estimators", "learning_rate");
  m.attr("RANDOMFOREST_DEFAULT_CONFIG") = ensemble_space("n_estimators", "eta");
  m.attr("LASSO_DEFAULT_CONFIG") = single("alpha", continuous(-5, 0));
  m.attr("LOGISTIC_DEFAULT_CONFIG") = single("C", continuous(-2, 2));
  m.attr("RELUDNN_DEFAULT_CONFIG") = single("l1_reg", continuous(-6, -3));
  m.attr("EBM_DEFAULT_CONFIG") = single("interactions", integer(interaction_counts()));
  m.attr("GAMINET_DEFAULT_CONFIG") = single("interact_num", integer(interaction_counts()));
}

}  // namespace ombrix::tune
