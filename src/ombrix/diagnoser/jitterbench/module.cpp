// ombrix.diagnoser.jitterbench: a model's score under Gaussian input noise of five growing
// levels over seeded rounds, with its worst-sample (resilience) results at every level, for
// one model or a dictionary of models side by side.

#include "jitterbench.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::jitterbench {

// The header only declares this object; the module's initialisation below binds it and fills it.
// The strings passed there are the keys that the other code looks up, such as ns["np"] or
// ns["plt"], so an alias renamed in one place has to be renamed in all.
interop::Namespace ns;

// The range 0 to 4 spells out kLevels by hand, so a change to that constant has to be carried over
// to this text and to the docstring of fit.
constexpr const char* kRobustnessDoc =
    "A model's test score under Gaussian noise added to chosen feature columns.\n\n"
    "Level i (0 to 4) adds noise of standard deviation std_step * i; every level runs round_size\n"
    "seeded rounds, round j drawing its noise from np.random.RandomState(j), so a run's noisy\n"
    "copies do not depend on the timing of the threads that make them. estimator may be one\n"
    "fitted model or a dictionary of model name to fitted model.";

// The regressor test runs first and settles the answer for a model that would pass both. The
// result decides which prediction method and scorer fit uses as well as the axis label of the
// plots.
bool is_regression(py::handle model) {
  if (py::bool_(ns["is_regressor"](model))) return true;
  if (py::bool_(ns["is_classifier"](model))) return false;
  throw py::type_error("Robustness needs a regressor or a classifier; " +
                       py::repr(model).cast<std::string>() + " is neither.");
}

// plot_resilience also uses this text as the name of a table column, not only as a label.
const char* score_label(py::handle model) { return is_regression(model) ? "MSE" : "AUC"; }

}  // namespace ombrix::jitterbench

namespace jb = ombrix::jitterbench;

PYBIND11_MODULE(jitterbench, m) {
  m.doc() = "Robustness of a model's score under Gaussian input noise, and its worst-sample resilience.";
  jb::ns.bind(m);
  jb::ns.import_as("numpy", "np");
  jb::ns.import_as("matplotlib.pylab", "plt");
  jb::ns.import_from("copy", {"deepcopy"});
  jb::ns.import_as("seaborn", "sns");
  jb::ns.import_from("sklearn.metrics", {"mean_squared_error", "roc_auc_score"});
  jb::ns.import_from("sklearn.base", {"is_classifier", "is_regressor"});
  jb::ns.import_as("pandas", "pd");
  jb::ns.import_from("ombrix.diagnoser.resilience", {"ResilienceSingle"});
  jb::ns.import_from("joblib", {"Parallel", "delayed"});

  namespace py = pybind11;
  // The default for change_col must be the very object that change_col_default returns, because
  // init recognises an omitted argument by identity and then stores a fresh list. With the
  // defaults, fit makes 5 x 10 = 50 noisy copies, at standard deviations 0, 0.01, 0.02, 0.03 and
  // 0.04.
  ombrix::interop::PyClass(m, "Robustness", jb::kRobustnessDoc)
      .def("__init__", jb::init, py::arg("estimator"), py::arg("feature_names") = py::none(),
           py::arg("round_size") = 10, py::arg("std_step") = 0.01, py::arg("alpha_step") = 0.1,
           py::arg("change_col") = py::reinterpret_borrow<py::object>(jb::change_col_default()))
      .def("fit", jb::fit, py::arg("test_x"), py::arg("test_y"),
           "Score the model on noisy copies of the test data at five noise levels, with their worst-sample "
           "results; return None.")
      .def("diagnose", jb::diagnose,
           "Return {\"std\": the noise level of each noisy copy, \"mse\": its score}, as numpy arrays.")
      .def("plot_robust", jb::plot_robust, py::arg("figsize") = py::make_tuple(8, 6),
           "Draw box plots of the score over the rounds at each noise level; return None.")
      .def("plot_resilience", jb::plot_resilience, py::arg("figsize") = py::make_tuple(8, 6),
           py::arg("std_") = 0.1,
           "Draw box plots of the worst-sample score at each worst-sample ratio, at the noise level `std_`; "
           "return None.");
}
