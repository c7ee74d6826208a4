// ombrix.dashboard.versusdeck: the comparison panel of two or three registered models, four tabs
// behind a progress line: accuracy, reliability, robustness and resilience side by side.

#include "versusdeck.hpp"

#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/values.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::versusdeck {

// The Python names the panels use, such as ns["widgets"] and ns["plt"], are looked up here when a
// panel runs. The module initialiser binds and fills it first.
interop::Namespace ns;

// Reads the slots at call time and keeps their order, which fixes the order of models in the
// charts. Slots still at the placeholder are dropped, so two chosen models give a list of two; a
// model chosen twice appears twice.
py::list chosen_models(py::handle self) {
  py::list names;
  for (const char* slot : {"reg_model_name1", "reg_model_name2", "reg_model_name3"}) {
    py::object name = self.attr(slot);
    if (!interop::equals_text(name, "Select Model")) names.append(name);
  }
  return names;
}

namespace {

// The parameter order must match the py::arg list in the module initialiser, because pybind11
// pairs names with parameters by position.
void init(py::object self, py::object experiment, py::object reg_model_name1, py::object reg_model_name2,
          py::object reg_model_name3, py::object feature_lis, py::object numer_feature_lis, py::object platform) {
  self.attr("experiment") = experiment;
  self.attr("feature_lis") = feature_lis;
  self.attr("numer_feature_lis") = numer_feature_lis;
  self.attr("platform") = platform;
  self.attr("reg_model_name1") = reg_model_name1;
  self.attr("reg_model_name2") = reg_model_name2;
  self.attr("reg_model_name3") = reg_model_name3;
  // Called last, when platform and the other attributes are already on self.
  interop::set_platform_widths(self);
}

// Each pair is a tab title and the name of the method that builds it. The names must agree with
// those registered on the class below; the order here is the order of the tabs.
py::object compare_all_panel(py::object self) {
  static const interop::FrameStyle style{"Computing comparative statistics:", true, false, "..", nullptr};
  return interop::tabbed_panel(ns, self,
                               {{"Accuracy", "accuracy_panel"},
                                {"Reliability", "reliability_panel"},
                                {"Robustness", "robustness_panel"},
                                {"Resilience", "resilience_panel"}},
                               style);
}

}  // namespace

}  // namespace ombrix::versusdeck

namespace vd = ombrix::versusdeck;
namespace py = pybind11;

PYBIND11_MODULE(versusdeck, m) {
  m.doc() = "The comparison panel: accuracy, reliability, robustness and resilience of two or three models.";
  // The namespace is bound to the module before the imports that are made through it.
  vd::ns.bind(m);
  // The second argument is the name under which the panels look the module up, so "widgets" must
  // stay in step with ns["widgets"] in the tabs.
  vd::ns.import_as("ipywidgets", "widgets");
  vd::ns.import_from("IPython.display", {"display", "clear_output"});
  vd::ns.import_from("ombrix.dashboard.widgets", {"OmWidget"});
  vd::ns.import_as("matplotlib.pyplot", "plt");
  vd::ns.import_as("numpy", "np");
  vd::ns.import_from("sklearn.base", {"is_classifier"});
  vd::ns.import_as("pandas", "pd");
  vd::ns.import_as("seaborn", "sns");
  ombrix::interop::bind_unused_panel_imports(vd::ns);

  // One list each, made here and shared by every panel built without them; no panel changes them.
  py::list no_features;
  py::list no_numeric_features;
  // The "jupyter" default and the other keyword defaults are evaluated once, at module import, and
  // then reused for each construction that omits them.
  ombrix::interop::PyClass(m, "ModelVersusDeck", "The comparison panel of two or three registered models.")
      .def("__init__", &vd::init, py::arg("experiment") = py::none(), py::arg("reg_model_name1") = "",
           py::arg("reg_model_name2") = "", py::arg("reg_model_name3") = "", py::arg("feature_lis") = no_features,
           py::arg("numer_feature_lis") = no_numeric_features, py::arg("platform") = "jupyter")
      .def("accuracy_panel", &vd::accuracy_panel, "Return the Accuracy tab.")
      .def("robustness_panel", &vd::robustness_panel, "Return the Robustness tab.")
      .def("reliability_panel", &vd::reliability_panel, "Return the Reliability tab.")
      .def("resilience_panel", &vd::resilience_panel, "Return the Resilience tab.")
      .def("compare_all_panel", &vd::compare_all_panel,
           "Show a progress line, build the four tabs and return them behind a tab switcher.");
}
