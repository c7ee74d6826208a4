// ombrix.dashboard.trainerdeck: the training and tuning panels. `ModelParameterPanel` renders a
// family's hyper-parameter form, `ModelTrainingPanel` trains, names and registers the model
// families through the engine, and `ModelTuningPanel` runs a hyper-parameter search on one
// trained model and registers a refitted trial.

#include "trainerdeck.hpp"

namespace ombrix::trainerdeck {

// Sets up the Python module of the training and tuning panels and implements the helpers their
// class files share. The module initialisation fills `ns` with the imports first and then has each
// panel class defined; the helpers look names up in `ns` when they are called. Several helpers put
// questions to the engine object, such as which preparation is in force or whether a name is
// registered, and give a neutral answer when the engine lacks the attribute they ask for.
io::Namespace ns;

py::object box_layout(std::initializer_list<std::pair<const char*, const char*>> layout) {
  py::dict kwargs;
  for (const auto& [key, value] : layout) kwargs[key] = value;
  return io::layout(ns, kwargs);
}

const char* family_of(const std::string& class_name) {
  struct Family {
    const char* key;
    const char* regressor;
    const char* classifier;
  };
  static constexpr Family kKnown[] = {
      {"gaminet", "GAMINetRegressor", "GAMINetClassifier"},
      {"ebm", "ExplainableBoostingRegressor", "ExplainableBoostingClassifier"},
      {"reludnn", "ReluDNNRegressor", "ReluDNNClassifier"},
  };
  // The match is exact and covers both tasks: "GAMINetRegressor" and "GAMINetClassifier" both give
  // "gaminet". A subclass with another name gives nullptr, which callers have to test for.
  for (const Family& family : kKnown)
    if (class_name == family.regressor || class_name == family.classifier) return family.key;
  return nullptr;
}

std::string estimator_class(py::handle experiment, py::handle model) {
  // Raises a KeyError when `model` is not among the trained models, as it is for the "Select
  // Model" placeholder.
  py::object entry = experiment.attr("custom_model_dict")[model];
  return io::type_name(entry["pipeline"].attr("estimator"));
}

py::object trained_model_dropdown(py::handle experiment, const char* description, const char* width) {
  // The options are copied once, so models trained or removed later do not show up: a page has to
  // build a new drop-down to offer them.
  py::list options = io::list_of("Select Model");
  for (py::handle name : experiment.attr("custom_model_dict").attr("keys")()) options.append(name);
  return W("Dropdown")(py::arg("options") = options, py::arg("value") = "Select Model",
                       py::arg("description") = description, py::arg("disabled") = false,
                       py::arg("style") = io::initial_style(), py::arg("layout") = io::layout_width(ns, width));
}

std::string drop_other_preparations(py::handle experiment) {
  if (!py::hasattr(experiment, "drop_other_preparations")) return "";
  py::dict dropped = experiment.attr("drop_other_preparations")();
  if (py::len(dropped) == 0) return "";
  std::string text = "Trained models of an earlier preparation removed (train them again for this one): ";
  bool first = true;
  for (auto item : dropped) {
    // The dictionary's values are the texts shown, joined by "; " with none before the first. They
    // are escaped because the notice is markup.
    text += (first ? "" : "; ") + io::escape_html(py::str(item.second).cast<std::string>());
    first = false;
  }
  return text;
}

py::object preparation_key(py::handle experiment) {
  if (!py::hasattr(experiment, "preparation_key")) return py::none();
  return experiment.attr("preparation_key")();
}

bool prepared_anew(py::handle experiment, py::handle since) {
  py::object now = preparation_key(experiment);
  // Both keys must be known: with None on either side the answer is false, so an engine without
  // preparations never makes a page look outdated.
  return !now.is_none() && !since.is_none() && !io::equals_value(now, since);
}

std::string page_outdated_text(py::handle experiment, const char* page) {
  py::object key = preparation_key(experiment);
  if (key.is_none()) return std::string("The preparation changed since this page was opened: open the ") + page + " again.";
  // Position 0 of the key is shown as the target and position 1 after it, as in: now target
  // "price", Regression.
  return std::string("The preparation changed since this page was opened (now target \"") +
         io::escape_html(py::str(key[py::int_(0)]).cast<std::string>()) + "\", " +
         io::escape_html(py::str(key[py::int_(1)]).cast<std::string>()) + "): open the " + page + " again.";
}

std::string failed(const std::string& what, const py::error_already_set& error) {
  return what + " failed: " + io::escape_html(io::error_text(error));
}

bool already_registered(py::handle experiment, py::handle name) {
  py::object registry = py::getattr(experiment, "registered_pipeline", py::none());
  // A registry that is absent and one that is None are treated alike, as holding no names.
  return !registry.is_none() && io::contains(registry, name);
}

void show_board(const char* heading, py::handle board, py::handle hightlight_row) {
  io::display(ns, W("VBox")(io::list_of(ns["OmWidget"].attr("divider")(), html(heading))));
  py::object table = ns["OmWidget"].attr("table");
  // Without a row to highlight the keyword is left out, so the table's own default applies.
  io::display(ns, hightlight_row.is_none() ? table(board) : table(board, py::arg("hightlight_row") = hightlight_row));
}

}  // namespace ombrix::trainerdeck

namespace td = ombrix::trainerdeck;

PYBIND11_MODULE(trainerdeck, m) {
  m.doc() = "The training and tuning panels: parameter forms, training runs, leaderboards and tuning.";
  td::ns.bind(m);
  td::ns.import_as("ipywidgets", "widgets");
  td::ns.import_from("IPython.display", {"display", "clear_output"});
  td::ns.import_from("ombrix.dashboard.widgets", {"OmWidget"});
  td::ns.import_as("json", "json");
  td::ns.import_as("pandas", "pd");
  td::ns.import_as("warnings", "warnings");

  td::define_model_parameter_panel(m);
  td::define_model_tuning_panel(m);
  td::define_model_training_panel(m);
}
