// The model side of `Experiment`: the training page, the scripted doors into the engine, and the
// launchers of the interpretation, explanation, diagnosis and comparison panels.

#include <string>

#include "sessionhub.hpp"

#include "ombrix/interop/context.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::sessionhub {

namespace {

// Estimator classes of the interpretable families, in the order they are tested.
const char* const kInterpretable[] = {"ReluDNNRegressor",          "ReluDNNClassifier",
                                      "ExplainableBoostingClassifier", "ExplainableBoostingRegressor",
                                      "GAMINetRegressor",          "GAMINetClassifier"};

// Registry key for a model object handed straight to a launcher. There is one such slot, so a
// second call with another object replaces the first one's entry.
constexpr const char* kCustomModel = "custom_model";

void show(py::handle obj) { interop::display(ns, obj); }

// Reads the engine's `registered_pipeline` afresh on each call. It needs `self.experiment`, so
// launchers call it only after `ready` or `require` has passed.
py::object registry(py::handle self) { return self.attr("experiment").attr("registered_pipeline"); }

py::object margin_top(const char* length) { return ns["OmWidget"].attr("margin_top")(length); }

// A model drop-down over `names`, behind the placeholder.
py::object model_dropdown(py::handle names, const char* width) {
  // The placeholder goes first and is also the initial value. A Dropdown rejects a value that is
  // not among its options, so both must use the same constant.
  py::list options;
  options.append(kSelectModel);
  for (py::handle name : names) options.append(name);
  return W("Dropdown")(py::arg("options") = options, py::arg("value") = kSelectModel, py::arg("disabled") = false,
                       py::arg("style") = interop::initial_style(), py::arg("layout") = interop::layout_width(ns, width));
}

// Copies the keys into a new list. A drop-down built from it is a snapshot: a model registered
// later appears only when the launcher is called again.
py::list registered_names(py::handle self) {
  py::list names;
  for (py::handle name : registry(self).attr("keys")()) names.append(name);
  return names;
}

// Compares the class name alone, with an exact match, so no estimator class has to be imported
// here. A subclass under a name of its own is not recognised until that name is added to the
// table.
bool interpretable(py::handle estimator) {
  const std::string name = interop::type_name(estimator);
  for (const char* cls : kInterpretable)
    if (name == cls) return true;
  return false;
}

// Asks the registered pipeline, not the data set, so the list is the model's own view of its
// features.
py::object feature_lis(py::handle self, py::handle reg_model_name) {
  return registry(self)[reg_model_name].attr("get_feature_names")();
}

// The data set's numeric features that the preparation kept.
py::list numer_feature_lis(py::handle self) {
  py::object excluded = self.attr("inact_lis");
  py::list names;
  for (py::handle name : self.attr("DataSet").attr("nfeature_names"))
    if (!interop::contains(excluded, name)) names.append(name);
  return names;
}

bool placeholder(py::handle name) { return interop::equals_text(name, kSelectModel); }

// `interactive_output(callback, {"reg_model_name": select})`.
py::object picked_output(py::object callback, py::handle select) {
  // `interactive_output` passes each control's value by keyword, so this key must equal the
  // argument name given to the callback. It also runs the callback once at creation, with the
  // placeholder still selected; that is why the one-model openers return early on it.
  py::dict controls;
  controls["reg_model_name"] = select;
  return W("interactive_output")(callback, controls);
}

// Whether a picker card has a 10px spacer between its drop-down and its output area.
enum class Spacer { Without, With };

// A picker card: the drop-down, the spacer if any and the callback's output area.
void show_picker(py::handle select, py::handle area, Spacer spacer, const char* card) {
  py::list children;
  children.append(select);
  if (spacer == Spacer::With) children.append(margin_top("10px"));
  children.append(area);
  show(interop::with_class(W("VBox")(children), card));
}

// A registered model stays the user's after a new preparation, but one fitted for another target,
// task or features would show this preparation's numbers as if it matched: its panel is refused,
// with the reason, in the area being drawn.
bool refused_for_preparation(py::handle self, std::initializer_list<py::handle> names) {
  py::object engine = self.attr("experiment");
  // An engine that does not offer the check refuses nothing.
  if (!py::hasattr(engine, "fits_preparation")) return false;
  for (py::handle name : names) {
    // Empty slots are passed in as they are by the comparison, and the registry has no pipeline to
    // look up for them.
    if (placeholder(name)) continue;
    py::object pipeline = registry(self)[name];
    if (interop::truthy(engine.attr("fits_preparation")(pipeline))) continue;
    // The first model that does not fit ends the loop, so one notice is shown at most. With (A,
    // placeholder, B), where A fits and B does not, A passes, the placeholder is skipped, B's
    // reason is shown and the result is true.
    show(W("HTML")(interop::notice(
        "error", interop::escape_html(py::str(engine.attr("other_preparation_text")(name, pipeline)).cast<std::string>()) +
                     ": train and register it again for this one.")));
    return true;
  }
  return false;
}

// Draws into whatever output area is current. The placeholder test comes first, because
// `feature_lis` would otherwise look the placeholder up in the registry.
void diagnose_one(py::object self, py::object reg_model_name) {
  if (placeholder(reg_model_name) || refused_for_preparation(self, {reg_model_name})) return;
  py::object panel = ns["CheckupDeck"](
      py::arg("experiment") = self.attr("experiment"), py::arg("reg_model_name") = reg_model_name,
      py::arg("feature_lis") = feature_lis(self, reg_model_name), py::arg("numer_feature_lis") = numer_feature_lis(self),
      py::arg("platform") = self.attr("platform"));
  show(panel.attr("diagnose_all_panel")());
}

void interpret_one(py::object self, py::object reg_model_name) {
  if (placeholder(reg_model_name) || refused_for_preparation(self, {reg_model_name})) return;
  py::object panel = ns["InsightDeck"](py::arg("experiment") = self.attr("experiment"),
                                       py::arg("reg_model_name") = reg_model_name,
                                       py::arg("platform") = self.attr("platform"));
  py::object shown = panel.attr("interpret_all_panel")();
  // A model chosen in the picker is already inside a "card-with-tab" box made by `show_picker`.
  // One passed directly has no such box around it, so the panel itself takes the class.
  if (interop::equals_text(reg_model_name, kCustomModel)) shown.attr("add_class")("card-with-tab");
  show(shown);
}

void explain_one(py::object self, py::object reg_model_name) {
  if (placeholder(reg_model_name) || refused_for_preparation(self, {reg_model_name})) return;
  py::object panel = ns["ExplainPanel"](
      py::arg("experiment") = self.attr("experiment"), py::arg("feature_lis") = feature_lis(self, reg_model_name),
      py::arg("reg_model_name") = reg_model_name, py::arg("platform") = self.attr("platform"));
  py::object shown = panel.attr("explain_all_panel")();
  if (interop::equals_text(reg_model_name, kCustomModel)) shown.attr("add_class")("card-with-tab");
  show(shown);
}

using OneModel = void (*)(py::object, py::object);

// Every panel reads a registered model through its pipeline's members: anything else (a model's
// name, a bare estimator) would sit in the registry and break every later picker of it.
void check_model_object(py::handle model, const char* launcher) {
  // Tests only that the two members exist, not what they return. It must run before the model is
  // written to the registry.
  if (py::hasattr(model, "estimator") && py::hasattr(model, "get_feature_names")) return;
  throw py::type_error(std::string(launcher) + " takes a model pipeline (with estimator and get_feature_names), not " +
                       interop::type_name(model) + "; to open a registered model, call " + launcher +
                       "() and choose it in the picker.");
}

// What the interpretation and explanation launchers share: a picker over `names`, or, for a given
// model, that model registered as "custom_model" and its panel shown at once.
void open_model_panel(py::object self, py::object model, py::list names, OneModel open, const char* callback_name,
                      Spacer spacer, const char* launcher) {
  // With a model given, `names` is not used and no picker is built. The order is check, register,
  // open: `open` finds the model by its registry key, so the entry must exist first.
  if (!model.is_none()) {
    check_model_object(model, launcher);
    registry(self)[kCustomModel] = model;
    // The panel is drawn with this Output as its context, and the Output is then displayed, so the
    // result stands in an area of its own.
    py::object out = W("Output")();
    interop::with_context(out, [&] { open(self, py::str(kCustomModel)); });
    show(out);
    return;
  }
  py::object select = model_dropdown(names, "20%");
  // The callback runs on later selections, long after this function has returned, so it captures
  // by value. The captured `self` also keeps the Python object alive as long as the callback.
  py::cpp_function callback([self, open](py::object reg_model_name) { open(self, reg_model_name); },
                            py::name(callback_name), py::arg("reg_model_name"));
  show_picker(select, picked_output(callback, select), spacer, "card-with-tab");
}

// At least two of the three slots hold a model; slot 1 and 2 both empty, then 1 and 3, then 2 and 3.
bool comparable(py::handle name1, py::handle name2, py::handle name3) {
  // Each pair may have one empty slot at most. (A, placeholder, B) passes all three tests; (A,
  // placeholder, placeholder) fails on the last pair. The names are not compared with each other,
  // so the same model in two slots is accepted.
  return !(placeholder(name1) && placeholder(name2)) && !(placeholder(name1) && placeholder(name3)) &&
         !(placeholder(name2) && placeholder(name3));
}

void compare_chosen(py::object self, py::object model1, py::object model2, py::object model3, py::object all_out) {
  // The values are read at the click, so the comparison uses what the drop-downs show then, not
  // what they held when the page was built.
  py::object name1 = model1.attr("value");
  py::object name2 = model2.attr("value");
  py::object name3 = model3.attr("value");
  // Returns before `redraw` is reached, so a click with too few models leaves the area as it was.
  if (!comparable(name1, name2, name3)) return;
  interop::redraw(ns, all_out, [&] {
    if (refused_for_preparation(self, {name1, name2, name3})) return;
    // A slot that surely holds a model. If slot 1 is empty, `comparable` has already ruled out an
    // empty slot 2: (placeholder, B, C) gives B. The feature list passed to the panel comes from
    // this one model.
    py::object common = placeholder(name1) ? name2 : name1;
    py::object panel = ns["ModelVersusDeck"](
        py::arg("experiment") = self.attr("experiment"), py::arg("feature_lis") = feature_lis(self, common),
        py::arg("numer_feature_lis") = numer_feature_lis(self), py::arg("reg_model_name1") = name1,
        py::arg("reg_model_name2") = name2, py::arg("reg_model_name3") = name3,
        py::arg("platform") = self.attr("platform"));
    show(panel.attr("compare_all_panel")());
  });
}

}  // namespace

void model_train(py::object self) {
  // Runs before the readiness check, so the cell is also expanded when only an error notice
  // follows.
  ns["expand_colab_cell_height"]();
  if (!ready(self, Needs::Engine)) return;
  // The training page relies on this sheet for its icons, so it is displayed ahead of the panel.
  show(W("HTML")(kIconSheet));
  py::object training_panel = ns["ModelTrainingPanel"](
      py::arg("platform") = self.attr("platform"), py::arg("experiment") = self.attr("experiment"),
      py::arg("DataSet") = self.attr("DataSet"), py::arg("model_name_list") = self.attr("model_name_list"),
      py::arg("model_lis") = self.attr("model_lis"));
  show(training_panel.attr("train_all_panel")());
}

// Returns a value, so a missing table or engine raises through `require` instead of showing a
// notice and giving back None.
py::object get_model(py::object self, py::object reg_model_name) {
  require(self, Needs::Engine);
  return registry(self)[reg_model_name].attr("estimator");
}

// Touches neither the table nor the engine, so it needs no readiness check and works on a fresh
// object.
void model_tune(py::object) {
  show(W("HTML")(interop::notice("info", "Model tuning is under improvement and will be released in the next update.")));
}

void model_diagnose(py::object self) {
  ns["expand_colab_cell_height"]();
  if (!ready(self, Needs::Engine)) return;
  py::object select = model_dropdown(registered_names(self), "20%");
  // The argument name must stay `reg_model_name`, the key that `picked_output` uses for the
  // control.
  py::cpp_function callback([self](py::object reg_model_name) { diagnose_one(self, reg_model_name); },
                            py::name("model_diagnose_all"), py::arg("reg_model_name"));
  // Only the output area gets this class; the card around it is styled separately by
  // `show_picker`.
  py::object area = interop::with_class(picked_output(callback, select), "overflow-fix");
  show_picker(select, area, Spacer::With, "card");
}

void get_model_config(py::object self, py::object reg_model_name) {
  if (!ready(self, Needs::Engine)) return;
  py::object param = self.attr("experiment").attr("_get_model_config")(reg_model_name);
  // The engine's result must be something pandas can lay out as two columns, one row per
  // parameter.
  show(ns["pd"].attr("DataFrame")(param, py::arg("columns") = interop::list_of("parameter", "value")));
}

void register_pipeline(py::object self, py::object pipeline, py::object name) {
  if (!ready(self, Needs::Engine)) return;
  const bool text = py::isinstance<py::str>(name);
  // Must be worked out before the registration: afterwards the name is in the registry either way,
  // and a replacement could no longer be told from a new entry.
  const bool replaced = text && interop::contains(registry(self), name);
  interop::registering_quietly(ns, [&] {
    self.attr("experiment").attr("register_model")(py::arg("pipeline") = pipeline, py::arg("name") = name,
                                                   py::arg("_mlflow") = false);
  });
  // The notices below cast the name to a C++ string, which needs a Python str. The wording is that
  // of Python's own error for joining a str with another type.
  if (!text) throw py::type_error("can only concatenate str (not \"" + interop::type_name(name) + "\") to str");
  // The name is the caller's text: escaped, so that it reads as the text it is.
  show(W("HTML")(interop::notice("info", "Register " + interop::escape_html(name.cast<std::string>()) + " Done")));
  // Comes after the confirmation, and only if the name was already taken: registering "m1" twice
  // shows the warning the second time.
  if (replaced) show(W("HTML")(interop::notice("warn", interop::escape_html(interop::replaced_model_text(name)))));
}

// Passes `model` on under the engine's keyword `estimator`. Nothing is registered here, so the
// result must go through `register` before the pickers can offer it.
py::object make_pipeline(py::object self, py::object model, py::object normalize, py::object encode,
                         py::object normalize_encode, py::object normalize_strategy, py::object encode_strategy) {
  require(self, Needs::Engine);
  return self.attr("experiment").attr("make_pipeline")(
      py::arg("estimator") = model, py::arg("normalize") = normalize, py::arg("encode") = encode,
      py::arg("normalize_encode") = normalize_encode, py::arg("normalize_strategy") = normalize_strategy,
      py::arg("encode_strategy") = encode_strategy);
}

void model_interpret(py::object self, py::object model) {
  ns["expand_colab_cell_height"]();
  if (!ready(self, Needs::Engine)) return;
  py::list names;
  // The names serve only the picker, so the registry is not scanned when a model object is given.
  if (model.is_none()) {
    py::object pipelines = registry(self);
    for (py::handle name : registered_names(self))
      if (interpretable(pipelines[name].attr("estimator"))) names.append(name);
  }
  open_model_panel(self, model, names, interpret_one, "model_interpret_all", Spacer::With, "model_interpret");
}

void model_explain(py::object self, py::object model) {
  ns["expand_colab_cell_height"]();
  if (!ready(self, Needs::Engine)) return;
  // Offers all registered models, without the family filter that interpretation applies.
  open_model_panel(self, model, model.is_none() ? registered_names(self) : py::list(), explain_one,
                   "model_explain_all", Spacer::Without, "model_explain");
}

void model_compare(py::object self, py::object model1, py::object model2) {
  ns["expand_colab_cell_height"]();
  if (!model1.is_none() && !model2.is_none()) return;
  if (!ready(self, Needs::Engine)) return;
  py::object all_out = W("Output")();
  // One snapshot feeds the three drop-downs, so they offer the same models in the same order.
  py::list names = registered_names(self);
  py::object select1 = model_dropdown(names, "30%");
  py::object select2 = model_dropdown(names, "30%");
  py::object select3 = model_dropdown(names, "30%");
  py::object comp_button = interop::action_button(ns, "Compare", interop::layout_width(ns, "20%"));
  // The callback holds the widgets themselves, not their values, and so can read the current
  // choice at each click. A Button passes itself to its handler; that argument is accepted and
  // ignored.
  comp_button.attr("on_click")(py::cpp_function(
      [self, select1, select2, select3, all_out](py::object) {
        compare_chosen(self, select1, select2, select3, all_out);
      },
      py::name("model_compare_all"), py::arg("b")));
  py::dict centred;
  centred["align_items"] = "center";
  py::object model_widget =
      W("HBox")(interop::list_of(select1, select2, select3, ns["OmWidget"].attr("margin_right")("20px"), comp_button),
                py::arg("layout") = interop::layout(ns, centred));
  // The result area sits below the row of controls, so redrawing a comparison leaves the
  // drop-downs and their choices in place.
  show(interop::with_class(W("VBox")(interop::list_of(model_widget, margin_top("10px"), all_out)), "card"));
}

}  // namespace ombrix::sessionhub
