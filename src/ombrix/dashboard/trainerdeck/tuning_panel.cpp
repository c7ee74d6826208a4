// ModelTuningPanel: the tuning page. For one trained model it builds the search form and its
// family's range card, runs the engine's search over the space the card describes, shows the
// tuned leaderboard and registers the refitted trial the user picks by index.

#include <cctype>

#include "ombrix/interop/callback.hpp"
#include "trainerdeck.hpp"

namespace ombrix::trainerdeck {

namespace {

// ---- Search form and range card ----

py::object form_input(const char* kind, py::dict kwargs) {
  // The py::dict parameter is a handle to the caller's own Python dict, so these entries land in
  // that dict too. The callers here build a new dict per input, which keeps one input's options
  // out of the next; reusing a dict would carry over its min, max or options.
  kwargs["disabled"] = false;
  kwargs["style"] = io::initial_style();
  kwargs["layout"] = io::layout_width(ns, "98%");
  return W(kind)(**kwargs);
}

// The position of the items in the returned tuple is a contract: build_content takes the three
// inputs from positions 3 to 5 and the assembled form from position 6, and refuses a tuple whose
// length is not 7.
py::tuple tuning_basic_panel(py::object self) {
  py::object method_label = html("Select Method:");
  py::object metrics_label = html("Select Metric:");
  py::object iter_label = html("No. of Trails:");
  py::dict method;
  method["options"] = io::list_of("Select Method", "TPE", "Random_Search");
  method["value"] = "Random_Search";
  py::object tuning_method = form_input("Dropdown", method);
  // The menu offers the scoring names of the data set, and the first of them is preselected. With
  // no names at all, reading names[0] below raises an IndexError, which display_content turns into
  // a notice when the page is built through it.
  py::list names(self.attr("DataSet").attr("scoring").attr("keys")());
  py::list options = io::list_of("Select Metrics");
  for (py::handle name : names) options.append(name);
  py::dict metrics;
  metrics["options"] = options;
  metrics["value"] = names[0];
  py::object tuning_metrics = form_input("Dropdown", metrics);
  py::dict trials;
  // The search opens at 10 trials and accepts 1 to 50. tune_run reads the number from the widget
  // when RUN is clicked, so a later edit still counts.
  trials["value"] = 10;
  trials["min"] = 1;
  trials["max"] = 50;
  trials["step"] = 1;
  py::object tuning_iter = form_input("BoundedIntText", trials);
  py::object hpo_labels = W("Box")(io::list_of(method_label, metrics_label, iter_label),
                                   py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "30%"}}));
  py::object hpo_inputs = W("Box")(io::list_of(tuning_method, tuning_metrics, tuning_iter),
                                   py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "70%"}}));
  py::object hpo_form = io::with_class(W("HBox")(io::list_of(hpo_labels, hpo_inputs)), "inner-card");
  py::object hpo_widget = W("VBox")(io::list_of(html("<h4>HPO Schema:</h4>"), hpo_form),
                                    py::arg("layout") = io::layout_width(ns, "48%"));
  return py::make_tuple(method_label, metrics_label, iter_label, tuning_method, tuning_metrics, tuning_iter, hpo_widget);
}

// One entry of a range specification: the widget kind followed by [value, min, max], where value
// is what the field opens with and the other two are its limits.
py::list bound(const char* kind, py::object value, py::object min, py::object max) {
  return io::list_of(kind, io::list_of(value, min, max));
}

// The range specification of a family: {label: [Min spec, Max spec]}.
py::dict range_specification(const std::string& family) {
  // The labels are keys shared with the search: integer_range and search_space look the same
  // strings up in the Min and Max fields, so renaming one here means renaming it there. The else
  // branch serves both GAMI-Net and EBM. Its two fields open at 5 and 20 within 0 to 100, which
  // integer_range turns into the 16 values 5, 6, ..., 20.
  py::dict spec;
  if (family == "reludnn")
    spec["L1_regularization"] = io::list_of(bound("BoundedFloatText", py::float_(1e-05), py::int_(0), py::float_(1.0)),
                                            bound("BoundedFloatText", py::float_(0.01), py::int_(0), py::float_(1.0)));
  else
    spec["n_interactions"] = io::list_of(bound("BoundedIntText", py::int_(5), py::int_(0), py::int_(100)),
                                         bound("BoundedIntText", py::int_(20), py::int_(0), py::int_(100)));
  return spec;
}

// What a model of no known family shows in place of its range card.
std::string unknown_family_notice(const std::string& class_name) {
  // The class name is escaped because the text is placed in notice markup, both on the page and in
  // the message of tune_run.
  return "No search space is known for a model of class " + io::escape_html(class_name) +
         ": tuning is offered for EBM, GAMI-Net and ReLU-DNN models";
}

// Besides returning the output, this stores on self what later steps read: the proposed name for
// register_panel and the range and layer fields for search_space. It therefore has to run before
// the registration row is built and before a search starts.
py::object tune_setting_panel(py::object self, py::object model, py::object hpo_widget) {
  py::object output = W("Output")();
  // A model called "m1" gives the proposal "m1_tuned". The assignment comes before the placeholder
  // check, so it also happens when None is returned.
  self.attr("tuning_name") = model + py::str("_tuned");
  if (io::equals_text(model, "Select Model")) return py::none();
  const std::string class_name = estimator_class(self.attr("experiment"), model);
  const char* family = family_of(class_name);
  py::object config_box;
  // With an unknown family the notice takes the place of the card and the config attributes on
  // self are left untouched. They may still belong to a model chosen earlier, which is why
  // tune_run checks the family again.
  if (family == nullptr) {
    config_box = html(io::notice("warn", unknown_family_notice(class_name)));
  } else {
    py::object panel = ns["ModelParameterPanel"](model, range_specification(family));
    const std::string key = family;
    // The three families call tune_panel with different signatures and get tuples of different
    // length: the card, the Max fields and the Min fields come first, then two layer-size fields
    // for GAMI-Net, one for ReLU-DNN and none for EBM.
    py::tuple result = key == "gaminet"   ? py::tuple(panel.attr("tune_panel")(py::arg("model_sig") = 1))
                       : key == "reludnn" ? py::tuple(panel.attr("tune_panel")(py::arg("model_sig") = 2))
                                          : py::tuple(panel.attr("tune_panel")());
    const std::size_t expected = key == "gaminet" ? 5 : key == "reludnn" ? 4 : 3;
    // The length is checked before anything is stored, so a tuple of the wrong size does not leave
    // self with the fields of two different models.
    if (py::len(result) != expected)
      throw py::value_error("tune_panel gave " + std::to_string(py::len(result)) + " items, not " +
                            std::to_string(expected));
    config_box = result[0];
    // The order matters: the second item is kept as the upper bounds and the third as the lower
    // ones. Swapping them would turn the ranges read by integer_range and search_space upside
    // down.
    self.attr("model_up_config") = result[1];
    self.attr("model_down_config") = result[2];
    if (key == "gaminet") {
      self.attr("subnet_main_config") = result[3];
      self.attr("subnet_interaction_config") = result[4];
    } else if (key == "reludnn") {
      self.attr("layer_size_config") = result[3];
    }
  }
  py::object row = W("Box")(io::list_of(hpo_widget, config_box),
                            py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "row"},
                                                             {"justify_content", "space-between"}, {"width", "100%"}}));
  io::redraw(ns, output, [&] { io::display(ns, row); });
  return output;
}

// ---- Search space ----

// One candidate: a list "[40, 40]" or a tuple "(10, 10)" of integers, a trailing comma allowed.
// Only such literals are read: nothing in the text is evaluated.
py::object layer_candidate(const std::string& piece, const char* label) {
  // The lambda does nothing but throw; its declared return type lets the checks below write
  // "return fail()" in a function that returns a py::object.
  auto fail = [&]() -> py::object {
    throw py::value_error(std::string(label) + ": layer sizes must be lists of integers such as [40, 40], " +
                          "separated by \";\"; cannot read '" + piece + "'");
  };
  std::size_t i = 0, end = piece.size();
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (i < end && blank(piece[i])) ++i;
  while (end > i && blank(piece[end - 1])) --end;
  // Splitting on ";" yields an empty piece for a trailing separator, so "[20]; " ends up here, and
  // so does a field left blank, since splitting an empty string gives one empty piece.
  if (end == i)
    throw py::value_error(std::string(label) + ": an empty candidate; separate lists of sizes such as [40, 40] with " +
                          "\";\", without one at the end");
  // A lone "[" would otherwise serve as both the opening and the closing character. From two
  // characters on, the two reads below look at different positions.
  if (end - i < 2) return fail();
  const char open = piece[i], close = piece[end - 1];
  // The brackets must be of the same kind, so "[40, 40)" is refused.
  if (!((open == '[' && close == ']') || (open == '(' && close == ')'))) return fail();
  py::list items;
  bool comma_after_last = false;
  // Each pass reads one integer and the comma after it, up to but not including the closing
  // bracket. For "[20, ]" the first pass takes 20 and the comma, and the second skips the blank,
  // meets the bracket and stops, giving [20]. Empty brackets do not enter the loop and give an
  // empty list or tuple.
  for (std::size_t at = i + 1; at < end - 1;) {
    while (at < end - 1 && blank(piece[at])) ++at;
    if (at == end - 1) break;
    std::size_t start = at;
    if (piece[at] == '-' || piece[at] == '+') ++at;
    // The start of the digits is noted after the optional sign, so a sign with nothing behind it
    // fails the check below. So does a comma with no number before it, as in "[,]" or "[1,,2]".
    std::size_t digits = at;
    while (at < end - 1 && std::isdigit(static_cast<unsigned char>(piece[at]))) ++at;
    if (at == digits) return fail();
    // Python parses the digits, so a long number does not overflow a C++ integer type, and leading
    // zeros are accepted: "007" becomes 7.
    items.append(py::int_(py::str(piece.substr(start, at - start))));
    while (at < end - 1 && blank(piece[at])) ++at;
    // After a number there must be a comma or the closing bracket. "[40 40]" and "[40.5]" both
    // fail here, at the second 4 and at the point. The flag outlives the loop because the tuple
    // check below needs to know about the last comma.
    comma_after_last = at < end - 1 && piece[at] == ',';
    if (comma_after_last) ++at;
    else if (at < end - 1) return fail();
  }
  // The bracket typed decides the Python type of the candidate: square brackets stay a list and
  // round ones become a tuple.
  if (open == '[') return items;
  // "(10)" is a number in parentheses, not a tuple.
  if (py::len(items) == 1 && !comma_after_last) return fail();
  // "(10,)" gets this far as a one-item tuple because its comma was seen.
  return py::tuple(items);
}

// "[20, ]; [40, 40]" gives [[20], [40, 40]], candidates in the order typed; `label` names the field.
py::list layer_candidates(py::handle field, const char* label) {
  py::list candidates;
  // The text is read from the widget at the time of the call, and the first piece that cannot be
  // read throws, so no partial list reaches the search space.
  for (py::handle piece : field.attr("value").attr("split")(";"))
    candidates.append(layer_candidate(py::str(piece), label));
  return candidates;
}

py::dict categorical(py::list mapping) {
  py::dict spec;
  spec["Type"] = "categorical";
  spec["Mapping"] = mapping;
  return spec;
}

// Every integer from the Min to the Max of `label`, both included.
py::dict integer_range(const py::object& self, const char* label) {
  // The Min field is in model_down_config and the Max field in model_up_config, as stored by
  // tune_setting_panel. Equal bounds give a single value; a Min above the Max gives an empty
  // mapping.
  long long low = self.attr("model_down_config")[label].attr("value").cast<long long>();
  long long high = self.attr("model_up_config")[label].attr("value").cast<long long>();
  py::list mapping;
  for (long long v = low; v <= high; ++v) mapping.append(v);
  py::dict spec;
  spec["Type"] = "integer";
  spec["Mapping"] = mapping;
  return spec;
}

// Builds the dict passed to tune_all from the fields stored on self. The keys are hyper-parameter
// names and differ from the card's labels: "n_interactions" on the card becomes "interact_num" for
// GAMI-Net and "interactions" for EBM. The last branch takes whatever is neither of these two, so
// a further family needs its own branch here as well as in range_specification and
// tune_setting_panel.
py::dict search_space(const py::object& self, const std::string& family) {
  py::dict space;
  if (family == "gaminet") {
    // The labels passed here appear in the error text, so the user can tell which of the two size
    // fields was not understood.
    py::list main = layer_candidates(self.attr("subnet_main_config"), "Subnet1_size");
    py::list interaction = layer_candidates(self.attr("subnet_interaction_config"), "Subnet2_size");
    space["interact_num"] = integer_range(self, "n_interactions");
    space["subnet_size_main_effect"] = categorical(main);
    space["subnet_size_interaction"] = categorical(interaction);
  } else if (family == "ebm") {
    space["interactions"] = integer_range(self, "n_interactions");
  } else {
    py::list layers = layer_candidates(self.attr("layer_size_config"), "Layer_sizes");
    py::dict l1;
    l1["Type"] = "continuous";
    // Unlike the integer ranges, this one is not listed out: the two bounds are handed over as
    // they are, [1e-05, 0.01] if the card was not edited.
    l1["Range"] = io::list_of(self.attr("model_down_config")["L1_regularization"].attr("value"),
                              self.attr("model_up_config")["L1_regularization"].attr("value"));
    // A Python callable that hands back its argument, so passing a value through it changes
    // nothing.
    l1["Wrapper"] = py::cpp_function([](py::object x) { return x; }, py::name("identity"), py::arg("x"));
    space["l1_reg"] = l1;
    space["hidden_layer_sizes"] = categorical(layers);
  }
  return space;
}

// ---- Tuning run ----

// What one tuning area keeps for its callbacks.
struct Run {
  // The order of these five members matters, because tune_register_panel fills them by position.
  // Copies of a Run refer to the same Python objects, so a callback holding a copy still sees the
  // current widget values and draws into the same areas.
  py::object self, model, tuning_method, tuning_metrics, tuning_iter;
  // The areas, made once the area is set up.
  py::object tune_out{}, train_out{}, register_widget_out{}, register_result_out{}, cap_out{};
  // The engine's preparation when the area was built: its metric menu is that one's.
  py::object prepared_for{};
};

// The search and its redraws, once "Model Tuning ..." is shown.
void tune_run(const Run& r) {
  // Runs inside the io::attempt of tune_data_f, so an exception thrown at any step here ends up as
  // an error notice.
  py::object self = r.self;
  const std::string class_name = estimator_class(self.attr("experiment"), r.model);
  const char* family = family_of(class_name);
  if (family == nullptr) {
    // Searching would reuse the space of a model tuned before: say why nothing runs instead.
    io::show_notice(ns, r.cap_out, "warn", unknown_family_notice(class_name));
    return;
  }
  // The assignment happens after search_space has returned, so a size field that cannot be read
  // stops the run before the engine is called and leaves the previous config_space in place.
  self.attr("config_space") = search_space(self, family);
  py::object result = self.attr("experiment").attr("tune_all")(
      py::arg("model_name") = r.model, py::arg("tune_iteration") = r.tuning_iter.attr("value"),
      py::arg("search_algorithm") = r.tuning_method.attr("value"), py::arg("config_space") = self.attr("config_space"),
      py::arg("scoring_metric") = r.tuning_metrics.attr("value"));
  // The conversion accepts any iterable, so a list of two items passes as well as a tuple.
  py::tuple items(result);
  if (py::len(items) != 2)
    throw py::value_error("tune_all must give (leaderboard, parameter sets), not " + std::to_string(py::len(items)) +
                          " items");
  // The registration row opens at the board's first trial, so a board without one is no result.
  if (py::len(items[0]) == 0) throw py::value_error("tune_all gave a leaderboard without trials");
  // Both results are stored after the checks, so a malformed answer leaves the board and
  // parameters of the previous search on self.
  self.attr("tuned_leaderboard") = items[0];
  self.attr("tuned_params_all") = items[1];
  io::redraw(ns, r.tune_out, [&] {
    show_board("<h4 style='margin-top: 5px;margin-bottom: 0px;'>Leaderboard</h4>", self.attr("tuned_leaderboard"),
               py::int_(1));
  });
  // Should building the registration row below fail, tune_data_f replaces this message with the
  // error.
  io::show_notice(ns, r.cap_out, "info", "Model Tuning Done", io::Quote::Double);
  // This is the index label of the board's first row, not its position. If the first row is
  // labelled 7, the row opens at 7, and register_tuned uses that number as the key into the
  // parameter sets.
  py::object first = self.attr("tuned_leaderboard").attr("index")[py::int_(0)];
  // A new row is built after each completed search because the Register callback holds on to the
  // parameter sets it was built with. The row shown before would keep looking in the old ones.
  py::object row = self.attr("register_panel")(r.register_result_out, self.attr("tuned_params_all"), first, r.model);
  io::redraw(ns, r.register_widget_out, [&] { io::display(ns, row); });
}

// Handles a click on RUN. The preparation is compared first because the metric names in the menu
// were read when the area was built; if the experiment has been prepared anew since, the click
// gets a notice and no search starts.
void tune_data_f(const Run& r) {
  if (prepared_anew(r.self.attr("experiment"), r.prepared_for)) {
    io::show_notice(ns, r.cap_out, "error", page_outdated_text(r.self.attr("experiment"), "tuning page"));
    return;
  }
  io::show_notice(ns, r.cap_out, "info", "Model Tuning ...", io::Quote::Double);
  // A search that fails says so in place of "Model Tuning ...", which would read as still running.
  if (auto failure = io::attempt([&] { tune_run(r); }))
    io::show_notice(ns, r.cap_out, "error", failed("Model Tuning", *failure));
}

// The returned order is the one build_content unpacks. self.tuning_name must already be set,
// because the registration row made here reads it.
py::tuple tune_register_panel(py::object self, py::object model, py::object tuning_method, py::object tuning_metrics,
                              py::object tuning_iter) {
  Run r{self, model, tuning_method, tuning_metrics, tuning_iter};
  r.prepared_for = preparation_key(self.attr("experiment"));
  r.tune_out = W("Output")();
  r.cap_out = W("Output")();
  r.register_widget_out = W("Output")();
  r.register_result_out = W("Output")();
  // A row is shown before any search has run, with an empty dict as its parameter sets. Clicking
  // Register on it makes the lookup in register_tuned fail with a length of 0, which produces the
  // message that no search has run yet.
  py::object reg_box = self.attr("register_panel")(r.register_result_out, py::dict(), 0, model);
  io::redraw(ns, r.register_widget_out, [&] { io::display(ns, reg_box); });
  r.train_out = W("Output")();
  py::object tune_button = io::action_button(ns, "RUN", io::layout_width(ns, "48%"));
  // The lambda copies r, so the output areas and prepared_for have to be assigned before this
  // line. A member set later would be missing from the callback's copy.
  on_click(tune_button, "tune_data_f", [r](py::object) { tune_data_f(r); });
  py::object run_button =
      W("Box")(io::list_of(ns["OmWidget"].attr("margin_top")("20px"), tune_button),
               py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"},
                                                {"justify_content", "space-between"}, {"width", "40%"}}));
  io::with_context(r.train_out, [&] { io::display(ns, run_button); });
  return py::make_tuple(r.tune_out, r.train_out, r.register_widget_out, r.register_result_out, r.cap_out);
}

// ---- Registration of a tuned trial ----

std::string quoted_name(const py::object& field) {
  // Reads the field at the time of the call and escapes it, since the name is typed by the user
  // and goes into notice markup.
  return "'" + io::escape_html(py::str(field.attr("value")).cast<std::string>()) + "'";
}

// Handles a click on Register: looks up the parameters of the chosen trial, refits the model with
// them and registers the result under the typed name. The outcomes replace one another in cap_out,
// so "Registering ..." gives way to a result or an error.
void register_tuned(const py::object& self, const py::object& cap_out, const py::object& tuned_params_all,
                    const py::object& model, const py::object& reg_feature, const py::object& tuning_name) {
  io::show_notice(ns, cap_out, "info", "Registering " + quoted_name(tuning_name) + " ...");
  auto fail = [&](const py::error_already_set& error) {
    io::show_notice(ns, cap_out, "error", failed("Register " + quoted_name(tuning_name), error));
  };
  py::object index = reg_feature.attr("value");
  py::object params;
  // The item is fetched when it is assigned to params, inside the attempt, so a missing key comes
  // back as a value rather than leaving the function as an exception.
  if (auto missing = io::attempt([&] { params = tuned_params_all[index]; })) {
    // LookupError is the base of both KeyError and IndexError, so a dict and a list of parameter
    // sets are handled alike. Other errors are reported as a failed registration.
    if (!missing->matches(PyExc_LookupError)) return fail(*missing);
    // No such trial: say so rather than leave "Registering ..." standing.
    Py_ssize_t trials = PyObject_Size(tuned_params_all.ptr());
    // PyObject_Size returns -1 and sets a Python error for an object without a length. The error
    // has to be cleared, or it would still be pending during the Python calls that follow. The
    // message then falls to the "not among the trials" text.
    if (trials < 0) PyErr_Clear();
    io::show_notice(ns, cap_out, "warn",
                    trials == 0 ? std::string("No tuning search has run yet: run one before registering a tuned model")
                                : "Trial " + py::str(index).cast<std::string>() + " is not among the trials of the search");
    return;
  }
  py::object experiment = self.attr("experiment");
  bool replaced = false;
  auto failure = io::attempt([&] {
    // The refit comes first, so if it fails nothing has been registered.
    py::object refitted = experiment.attr("refit_tuned")(model, params);
    py::object name = tuning_name.attr("value");
    // This must be asked before register_model: afterwards the name would be found even if it was
    // new, and the replacement warning would appear for a first registration.
    replaced = already_registered(experiment, name);
    io::registering_quietly(
        ns, [&] { experiment.attr("register_model")(refitted, py::arg("name") = name, py::arg("_mlflow") = false); });
  });
  if (failure) return fail(*failure);
  io::Notices notices = {{"info", "Register " + quoted_name(tuning_name) + " Done"}};
  // The warning is added to the "Done" notice rather than shown in its place, so replacing a model
  // still counts as a success.
  if (replaced) notices.emplace_back("warn", io::escape_html(io::replaced_model_text(tuning_name.attr("value"))));
  io::show_notices(ns, cap_out, notices);
}

// Called twice in the life of a tuning area: when it is built, with no parameter sets, and after a
// search, with the real ones. cap_out is the area that receives the registration messages, not the
// one used for the search.
py::object register_panel(py::object self, py::object cap_out, py::object tuned_params_all, py::object initial_index,
                          py::object model) {
  // The field takes 0 to 1000 whatever the number of trials, so an index outside the search can be
  // entered; register_tuned answers it with a notice.
  py::object reg_feature = W("BoundedIntText")(
      py::arg("value") = initial_index, py::arg("min") = 0, py::arg("max") = 1000, py::arg("disabled") = false,
      py::arg("description") = "Select Index:", py::arg("style") = io::initial_style(),
      py::arg("layout") = io::layout_width(ns, "28%"));
  // The proposed name is copied from self when the row is built. An edit in the field stays in the
  // widget and does not change self.tuning_name, so the row made after a search opens with the
  // proposal again.
  py::object tuning_name = W("Text")(
      py::arg("value") = self.attr("tuning_name"), py::arg("placeholder") = "Tuned model name",
      py::arg("description") = "Tuned model name:", py::arg("style") = io::initial_style(), py::arg("disabled") = false,
      py::arg("layout") = io::layout_width(ns, "40%"));
  py::object reg_butt = io::action_button(ns, "Register", io::layout_width(ns, "20%"));
  // The callback keeps the widgets themselves, not their values, so the index and name are read at
  // the click.
  on_click(reg_butt, "register_m", [self, cap_out, tuned_params_all, model, reg_feature, tuning_name](py::object) {
    register_tuned(self, cap_out, tuned_params_all, model, reg_feature, tuning_name);
  });
  return W("HBox")(io::list_of(reg_feature, tuning_name, reg_butt),
                   py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "row"}, {"align_items", "center"},
                                                    {"justify_content", "space-between"}, {"width", "98%"}}));
}

// ---- Tuning page ----

void build_content(const py::object& self, const py::object& tuning_panel_output, const py::object& model) {
  // The steps go through self, so a Python subclass can override them. That is why the lengths of
  // the returned tuples are checked before they are indexed.
  py::tuple form = self.attr("tuning_basic_panel")();
  if (py::len(form) != 7) throw py::value_error("tuning_basic_panel must give seven widgets");
  // This call has to precede tune_register_panel, which builds a registration row from the
  // tuning_name set here.
  py::object settings = self.attr("tune_setting_panel")(model, form[6]);
  py::tuple areas = self.attr("tune_register_panel")(model, form[3], form[4], form[5]);
  if (py::len(areas) != 5) throw py::value_error("tune_register_panel must give five output areas");
  py::object tune_out = areas[0], train_out = areas[1], register_widget_out = areas[2], register_result_out = areas[3],
             cap_out = areas[4];
  py::object kit = ns["OmWidget"];
  py::object results = W("Box")(io::list_of(tune_out, cap_out),
                                py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "50%"}}));
  py::object tuning_all = W("Box")(
      io::list_of(kit.attr("divider")(), settings, train_out, results, kit.attr("divider")(),
                  html("<h4>Register Tuned model:</h4>"), register_widget_out, register_result_out),
      py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "100%"}}));
  // Drawing comes last, when every part exists, so a failure above does not leave half a page on
  // display.
  io::redraw(ns, tuning_panel_output, [&] { io::display(ns, tuning_all); });
}

void display_content(const py::object& self, const py::object& tuning_panel_output, const py::object& model) {
  // Choosing the placeholder returns before any drawing, so the area keeps what it showed.
  if (io::equals_text(model, "Select Model")) return;
  // The toolkit would keep the error in an output area that is not on the page.
  if (auto failure = io::attempt([&] { build_content(self, tuning_panel_output, model); }))
    io::show_notice(ns, tuning_panel_output, "error",
                    "Cannot tune " + io::escape_html(py::str(model).cast<std::string>()) + ": " +
                        io::escape_html(io::error_text(*failure)));
}

py::object tune_all_panel(py::object self, py::object model_drop) {
  py::object tuning_panel_output = W("Output")();
  // interactive passes the drop-down's value by keyword, so the argument name "model" has to match
  // here, in named_callback and in the call below.
  py::cpp_function content([self, tuning_panel_output](py::object model) { display_content(self, tuning_panel_output, model); },
                           py::name("display_content"), py::arg("model"));
  W("interactive")(io::named_callback(content, {"model"}), py::arg("model") = model_drop);
  return tuning_panel_output;
}

void show(py::object self) {
  // Runs before the drop-down is built from the same experiment. It returns an empty text when
  // there is nothing to tell the user.
  const std::string dropped = drop_other_preparations(self.attr("experiment"));
  if (!dropped.empty()) io::display(ns, html(io::notice("warn", dropped)));
  py::object model_drop = trained_model_dropdown(self.attr("experiment"), "Select Model:", "45%");
  py::object area = self.attr("tune_all_panel")(model_drop);
  const bool colab = io::equals_text(self.attr("platform"), "colab");
  py::object wid = io::with_class(
      W("Box")(io::list_of(model_drop, area),
               py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", colab ? "50%" : "100%"}})),
      "card");
  io::display(ns, wid);
}

}  // namespace

// The names given to def are also looked up as strings through self.attr by the functions above,
// so renaming a method here breaks those calls when the page is built or a search ends.
void define_model_tuning_panel(const py::module_& m) {
  io::PyClass(m, "ModelTuningPanel", "The tuning page: search one trained model's hyper-parameters and register a trial.")
      .def(
          "__init__",
          [](py::object self, py::object platform, py::object experiment, py::object data_set) {
            // These three attributes exist from construction. The others, such as tuning_name,
            // config_space and tuned_leaderboard, are created by the methods that compute them, so
            // reading one earlier raises an AttributeError.
            self.attr("platform") = platform;
            self.attr("experiment") = experiment;
            self.attr("DataSet") = data_set;
          },
          py::arg("platform") = py::none(), py::arg("experiment") = py::none(), py::arg("DataSet") = py::none())
      .def("tuning_basic_panel", tuning_basic_panel,
           "Return the search form as (three labels, method, metric and trials inputs, the form).")
      .def("tune_setting_panel", tune_setting_panel, py::arg("model"), py::arg("hpo_widget"),
           "Return a new output showing the search form beside the chosen model's range card (None for \"Select Model\").")
      .def("register_panel", register_panel, py::arg("cap_out"), py::arg("tuned_params_all"), py::arg("initial_index"),
           py::arg("model"), "Return the register row of a tuned trial.")
      .def("tune_register_panel", tune_register_panel, py::arg("model"), py::arg("tuning_method"),
           py::arg("tuning_metrics"), py::arg("tuning_iter"),
           "Return the output areas of a search, its RUN button bound: (tune_out, train_out, register_widget_out, "
           "register_result_out, cap_out).")
      .def("tune_all_panel", tune_all_panel, py::arg("model_drop"), "Return the output area that the model drop-down `model_drop` fills with the tuning form.")
      .def("show", show, "Display the tuning page; return None.");
}

}  // namespace ombrix::trainerdeck
