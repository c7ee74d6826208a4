// ombrix.dashboard.checkupdeck: the diagnosis panel of one registered model, six tabs behind a
// progress line: accuracy with residuals, weak spots, overfit and underfit regions, reliability,
// robustness and resilience. Every result comes from the model engine handed in as `experiment`.

#include "checkupdeck.hpp"

#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::checkupdeck {

// Holds the single namespace object that the tab builders read their Python imports from, and
// registers the class whose methods those builders are. Loading the module binds `ns` to it, fills
// it with imports and then binds the class, so a builder can count on names such as
// `ns["widgets"]` when it runs. A panel keeps its constructor arguments as attributes, and the
// builders read them back from `self`. `diagnose_all_panel` ties the tabs together by passing
// method names, not functions, to the shared tab frame.
interop::Namespace ns;

// Looks the model up by name on each call, so a pipeline replaced in the engine is picked up next
// time. A name that is not registered raises a Python error here.
py::object diagnosed_estimator(py::handle self) {
  return self.attr("experiment").attr("registered_pipeline")[self.attr("reg_model_name")].attr("estimator");
}

// Builders that preselect `feature_lis[0]` in a dropdown need this to be true first, since an
// empty list has no first element.
bool has_features(py::handle self) { return py::len(self.attr("feature_lis")) > 0; }

namespace {

// Keeps references to the arguments without checking them. `experiment` may be left as None at
// construction, but the tab builders read engine attributes from it and need a real engine by
// then.
void init(py::object self, py::object experiment, py::object reg_model_name, py::object feature_lis,
          py::object numer_feature_lis, py::object task_type, py::object platform) {
  self.attr("experiment") = experiment;
  self.attr("reg_model_name") = reg_model_name;
  self.attr("feature_lis") = feature_lis;
  self.attr("numer_feature_lis") = numer_feature_lis;
  self.attr("task_type") = task_type;
  self.attr("platform") = platform;
  // Receives nothing but the panel, so it follows the assignments: `platform` must already be set
  // on it.
  interop::set_platform_widths(self);
}

py::object diagnose_all_panel(py::object self) {
  // Built on the first call and reused by later ones. In each pair below, the second text is the
  // name of a method bound on the class, so a renamed binding has to be renamed here too.
  // `residual_panel` has no pair because `performance_panel` embeds it.
  static const interop::FrameStyle style{"Diagnosing:", false, true, "...", "narrow-tab"};
  return interop::tabbed_panel(ns, self,
                               {{"Accuracy", "performance_panel"},
                                {"WeakSpot", "weakspot_panel"},
                                {"Overfit", "overfit_panel"},
                                {"Reliability", "reliability_panel"},
                                {"Robustness", "robustness_panel"},
                                {"Resilience", "resilience_panel"}},
                               style);
}

}  // namespace

}  // namespace ombrix::checkupdeck

namespace cd = ombrix::checkupdeck;
namespace py = pybind11;

PYBIND11_MODULE(checkupdeck, m) {
  m.doc() = "The diagnosis panel: accuracy, weak spots, overfit, reliability, robustness and resilience of a model.";
  // The namespace is tied to the module before the imports that fill it. The short names given
  // below are the keys that the builders use, so changing one means changing its lookups.
  cd::ns.bind(m);
  cd::ns.import_as("ipywidgets", "widgets");
  cd::ns.import_from("IPython.display", {"display", "clear_output"});
  cd::ns.import_as("matplotlib.pyplot", "plt");
  cd::ns.import_from("sklearn.base", {"is_regressor"});
  cd::ns.import_as("pandas", "pd");
  cd::ns.import_as("numpy", "np");
  cd::ns.import_from("ombrix.dashboard.widgets", {"OmWidget"});
  ombrix::interop::bind_unused_panel_imports(cd::ns);

  // One list each, made here and shared by every panel built without them; no panel changes them.
  py::list no_features;
  py::list no_numeric_features;
  ombrix::interop::PyClass(m, "CheckupDeck", "The diagnosis panel of one registered model.")
      .def("__init__", &cd::init, py::arg("experiment") = py::none(), py::arg("reg_model_name") = "",
           py::arg("feature_lis") = no_features, py::arg("numer_feature_lis") = no_numeric_features,
           py::arg("task_type") = "Regression", py::arg("platform") = "jupyter")
      .def("resilience_panel", &cd::resilience_panel, "Return the Resilience tab.")
      .def("reliability_panel", &cd::reliability_panel, "Return the Reliability tab.")
      .def("robustness_panel", &cd::robustness_panel, "Return the Robustness tab.")
      .def("weakspot_panel", &cd::weakspot_panel, "Return the WeakSpot tab.")
      .def("overfit_panel", &cd::overfit_panel, "Return the Overfit tab.")
      .def("residual_panel", &cd::residual_panel, "Return the residual view of the Accuracy tab.")
      .def("performance_panel", &cd::performance_panel, "Return the Accuracy tab.")
      .def("diagnose_all_panel", &cd::diagnose_all_panel,
           "Show a progress line, build the six tabs and return them behind a tab switcher.");
}
