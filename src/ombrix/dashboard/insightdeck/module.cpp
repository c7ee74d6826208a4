// ombrix.dashboard.insightdeck: the interpretation panel. `InsightDeck` shows one registered
// model's feature and effect importance, its main effects and interactions, the exact local
// interpretation of one sample and, for ReLU networks, the summary of their local linear models.

#include <string>

#include "insightdeck.hpp"
#include "ombrix/interop/context.hpp"
#include "ombrix/interop/deckkit.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::insightdeck {

// The module initialiser at the end fills this table, and the helpers here read it by key at call
// time. A new `ns["..."]` lookup therefore needs a matching import there.
interop::Namespace ns;

// The class is that of the pipeline's `estimator`, not of the pipeline wrapped around it, because
// `family_of` compares the names of the model classes themselves.
std::string estimator_class(py::handle self) {
  return interop::type_name(model_entry(self, "registered_pipeline").attr("estimator"));
}

// The comparison takes the whole name, case included: "ReluDNNClassifier" gives `ReluDnn`, while a
// subclass with a name of its own falls through to `Other` and so gets no "LLM-Summary" tab.
Family family_of(const std::string& class_name) {
  if (class_name == "ExplainableBoostingClassifier" || class_name == "ExplainableBoostingRegressor")
    return Family::Ebm;
  if (class_name == "GAMINetRegressor" || class_name == "GAMINetClassifier") return Family::GamiNet;
  if (class_name == "ReluDNNRegressor" || class_name == "ReluDNNClassifier") return Family::ReluDnn;
  return Family::Other;
}

// Both the registry and the interpretation results are indexed by `reg_model_name`. The lookup
// runs again on each call, and a name absent from the table raises a Python error when the
// accessor is converted for the return.
py::object model_entry(py::handle self, const char* member) {
  return self.attr("experiment").attr(member)[self.attr("reg_model_name")];
}

// `value` has to be one of `options`, since ipywidgets rejects a selection outside the list when
// the widget is created.
py::object dropdown(const char* description, py::handle options, py::handle value) {
  return interop::widget(ns, "Dropdown")(py::arg("options") = options, py::arg("value") = value,
                                         py::arg("description") = description, py::arg("disabled") = false,
                                         py::arg("style") = interop::initial_style());
}

namespace {

void init(py::object self, py::object experiment, py::object reg_model_name, py::object platform) {
  self.attr("experiment") = experiment;
  self.attr("reg_model_name") = reg_model_name;
  self.attr("platform") = platform;
  const bool colab = interop::equals_text(platform, "colab");
  // Despite its name, `widget_size` ends up as the height of the effect row in
  // `interpret_all_panel`, while `space_size` is the width of the spacer box. On Colab they are
  // 36% and 18%, on other platforms 45% and 1%.
  self.attr("widget_size") = colab ? "36%" : "45%";
  self.attr("space_size") = colab ? "18%" : "1%";
  self.attr("space_style") = "space-between";
  // The engine interprets the model before the constructor returns, so `experiment` must be a
  // working engine that knows `reg_model_name`, and creating the object already costs that
  // calculation.
  experiment.attr("interpret_single")(reg_model_name);
}

// The summary table of the model's local linear models, or "Not support" when it cannot be had.
py::object llm_panel(py::object self) {
  py::object out = interop::widget(ns, "Output")();
  try {
    // A missing `res_inter` entry, a model without `summary` and an error inside the call are
    // handled alike: an exception that leaves this block, raised by Python or by pybind11 itself,
    // drops `out` and leads to the text box below.
    interop::with_context(out, [&] { interop::display(ns, model_entry(self, "res_inter").attr("summary")()); });
    return out;
  } catch (py::error_already_set&) {
  } catch (py::builtin_exception&) {
  }
  return interop::widget(ns, "Box")(py::make_tuple(interop::widget(ns, "HTML")("Not support")));
}

// One progress stage: the stage line replaces the previous one, then the work, then the bar moves.
template <typename Work>
void stage(py::handle pro, py::handle captain_out, int number, const char* line, Work&& work) {
  // The line is drawn before the work so that the user can read it while waiting. The bar moves
  // afterwards, so if `work` throws it stays at the number of the last finished stage.
  interop::redraw(ns, captain_out, [&] { interop::display(ns, interop::widget(ns, "HTML")(line)); });
  work();
  pro.attr("value") = number;
}

// The views are requested through Python attributes of `self` rather than as C++ calls, so a
// Python subclass can replace one of them. Progress is displayed from here, but the finished panel
// is returned and the caller has to display it.
py::object interpret_all_panel(py::object self) {
  py::object widgets = ns["widgets"];
  py::object om = ns["OmWidget"];
  py::object experiment = self.attr("experiment");
  py::object model_name = experiment.attr("_get_model_name")(model_entry(self, "registered_pipeline"));

  // One spacer box serves two rows: `vi_panel` receives it, and the effect row below places it
  // again at its right end.
  py::object space_layout =
      widgets.attr("Box")(py::arg("layout") = interop::layout(ns, py::dict(py::arg("width") = self.attr("space_size"))));
  // `max` has to equal the number of the last `stage` call below. Adding a stage means changing
  // both, or the bar would stop short of its end.
  py::object pro = widgets.attr("IntProgress")(py::arg("min") = 0, py::arg("max") = 5,
                                               py::arg("description") = "Interpreting:");
  pro.attr("value") = 0;
  py::object progress_out = widgets.attr("Output")();
  py::object captain_out = widgets.attr("Output")();
  interop::display(ns, widgets.attr("HBox")(py::make_tuple(progress_out, om.attr("margin_right")("5px"), captain_out),
                                            py::arg("layout") = widgets.attr("Layout")(py::arg("align_items") = "center")));
  interop::with_context(progress_out, [&] { interop::display(ns, pro); });

  // These start as null handles, not as Python None, and the stages fill them by reference. Each
  // lambda runs before its `stage` call returns, so they are set before the layout below uses
  // them.
  py::object vi_out, left, right, llm_all, local_all;
  // There is no work in this stage because `interpret_single` already ran in the constructor; it
  // just moves the bar to 1.
  stage(pro, captain_out, 1, "<p>Calculating interpret...</p>", [] {});
  stage(pro, captain_out, 2, "<p>Calculating interpret FI...</p>",
        [&] { vi_out = self.attr("vi_panel")(space_layout); });
  stage(pro, captain_out, 3, "<p>Calculating interpret main effects...</p>",
        [&] { left = self.attr("main_effect_panel")(); });
  stage(pro, captain_out, 4, "<p>Calculating interpret interact effects...</p>",
        [&] { right = self.attr("interaction_effect_panel")(); });
  // The summary is built whatever the model's family, because the tab callback captures it;
  // whether its tab is offered is decided further down.
  stage(pro, captain_out, 5, "<p>Calculating local explainability...</p>", [&] {
    llm_all = self.attr("llm_panel")();
    local_all = self.attr("interpret_local_panel")();
  });
  interop::redraw(ns, progress_out, [] {});
  interop::redraw(ns, captain_out, [] {});

  py::object out_01 = widgets.attr("HBox")(
      py::make_tuple(left, om.attr("margin_right")("30px"), right, space_layout),
      py::arg("layout") = widgets.attr("Layout")(py::arg("justify_content") = self.attr("space_style"),
                                                 py::arg("height") = self.attr("widget_size")));
  // The heading depends on the name the engine gives the model, whereas the third tab depends on
  // the estimator's class. A change to how ReLU networks are recognised has to cover both tests.
  const bool relu = interop::equals_text(model_name, "reludnn");
  py::object heading = widgets.attr("HTML")(relu ? "<h4>Local Linear Profiles:</h4>" : "<h4>Effect Plot:</h4>");
  py::object name_space = widgets.attr("Box")(py::arg("layout") = widgets.attr("Layout")(py::arg("height") = "15px"));
  py::object effect_label = widgets.attr("VBox")(py::make_tuple(heading, name_space));
  py::object interpret_all = widgets.attr("VBox")(
      py::make_tuple(om.attr("margin_top")("10px"), vi_out, om.attr("divider")(), effect_label, out_01));

  // These labels are also the values that `show_tab` compares, so a label changed here but not
  // there would open an empty tab.
  py::list options = interop::list_of("Global-Interpretability", "Local-Interpretability");
  if (family_of(estimator_class(self)) == Family::ReluDnn) options.append("LLM-Summary");
  py::object toggle_buttons = widgets.attr("ToggleButtons")(py::arg("options") = options, py::arg("description") = "",
                                                            py::arg("disabled") = false, py::arg("button_style") = "");
  // The captured objects are Python references that keep the finished views alive after this
  // function returns. Changing tabs displays them again without recalculating.
  py::cpp_function show_tab(
      [interpret_all, local_all, llm_all](py::object toggle) {
        if (interop::equals_text(toggle, "Global-Interpretability")) {
          interop::display(ns, interpret_all);
        } else if (interop::equals_text(toggle, "Local-Interpretability")) {
          interop::display(ns, local_all);
        } else if (interop::equals_text(toggle, "LLM-Summary")) {
          interop::display(ns, llm_all);
        }
      },
      py::name("show_tab"), py::arg("toggle"));
  interop::redraw(ns, captain_out, [] {});
  // The key "toggle" must match the callback's argument name, as the value is passed by keyword.
  // The callback also runs once straight away, and since the buttons start on their first option
  // the global view opens first.
  py::object inter_out = widgets.attr("interactive_output")(show_tab, py::dict(py::arg("toggle") = toggle_buttons));
  py::object panel = widgets.attr("VBox")(py::make_tuple(toggle_buttons, om.attr("margin_top")("10px"), inter_out));
  return interop::with_class(panel, "fix-img");
}

}  // namespace

}  // namespace ombrix::insightdeck

// The name given to the macro has to match the file name of the built extension, or Python cannot
// find its init function.
PYBIND11_MODULE(insightdeck, m) {
  namespace ins = ombrix::insightdeck;
  namespace py = pybind11;
  m.doc() = "The interpretation panel: importance, main effects, interactions and local interpretation of one model.";
  ins::ns.bind(m);
  // The second argument is the key the code looks up: `ipywidgets` is found as `ns["widgets"]`,
  // not under its own name.
  ins::ns.import_as("ipywidgets", "widgets");
  ins::ns.import_as("matplotlib.pyplot", "plt");
  ins::ns.import_as("numpy", "np");
  ins::ns.import_from("IPython.display", {"display", "clear_output"});
  ins::ns.import_from("ombrix.dashboard.plots", {"PlotHeatmap", "PlotEffect", "PlotHBar"});
  ins::ns.import_from("ombrix.dashboard.widgets", {"OmWidget"});
  ombrix::interop::bind_unused_panel_imports(ins::ns);

  // Method and argument names are part of the interface: `interpret_all_panel` calls the views by
  // these strings, and the launcher in sessionhub passes `experiment`, `reg_model_name` and
  // `platform` by keyword.
  ombrix::interop::PyClass(m, "InsightDeck", "The interpretation panel of one registered model.")
      .def("__init__", ins::init, py::arg("experiment") = py::none(), py::arg("reg_model_name") = "",
           py::arg("platform") = "jupyter")
      .def("vi_panel", ins::vi_panel, py::arg("space_layout"),
           "Return the row of the feature-importance and effect-importance charts.")
      .def("main_effect_panel", ins::main_effect_panel, "Return the main-effect view of the feature chosen in a drop-down.")
      .def("interaction_effect_panel", ins::interaction_effect_panel,
           "Return the view of the pairwise interaction chosen in one or two drop-downs.")
      .def("interpret_local_panel", ins::interpret_local_panel,
           "Return the local interpretation of the sample chosen in an index box.")
      .def("llm_panel", ins::llm_panel, "Return the summary of a ReLU network's local linear models.")
      .def("interpret_all_panel", ins::interpret_all_panel,
           "Build every view behind a progress line and return the tabbed panel.");
}
