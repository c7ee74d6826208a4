// ModelTrainingPanel: the training page. The user ticks model families and edits their cards,
// a run parses the cards into one engine configuration, names every new model, trains the models
// behind a progress bar and shows the leaderboard; the register row registers a trained model.

#include <optional>
#include <vector>

#include "trainerdeck.hpp"

namespace ombrix::trainerdeck {

namespace {

// ---- Default parameter cards ----

struct Setting {
  // Also the key of the field: `settings` looks the widget up by this exact text, so a label
  // changed here must be changed there too.
  const char* label;
  const char* kind;
  // `third` stays an empty handle for text fields, which is how `specification` tells the two
  // forms apart.
  py::object first, second, third;  // value, min, max; or value, placeholder
};

// Turns the settings into label -> [kind, arguments]: `bounded("n_interactions", 10, 0, 100)`
// becomes "n_interactions" -> ["BoundedIntText", [10, 0, 100]]. The dictionary keeps the order of
// the list, and a label used twice would keep the later entry.
py::dict specification(const std::vector<Setting>& settings) {
  py::dict spec;
  for (const Setting& s : settings) {
    py::list args = io::list_of(s.first, s.second);
    // Tests for an empty handle, not for a Python false value, so a maximum of 0 would still be
    // passed.
    if (s.third) args.append(s.third);
    spec[s.label] = io::list_of(s.kind, args);
  }
  return spec;
}

Setting bounded(const char* label, long value, long min, long max) {
  return {label, "BoundedIntText", py::int_(value), py::int_(min), py::int_(max)};
}

Setting text(const char* label, const char* value, const char* placeholder) {
  return {label, "Text", py::str(value), py::str(placeholder), py::object()};
}

// The placeholder of the monotonicity fields: positions or quoted names.
constexpr const char* kFeatureHint = "1,2... or \"f1\",\"f2\"...";

py::dict ebm_specification() {
  return specification({bounded("n_interactions", 10, 0, 100), bounded("Outer_bags", 8, 0, 100),
                        bounded("Inner_bags", 0, 0, 100), bounded("Max_bins", 256, 0, 10000),
                        bounded("Max_interaction_bins", 32, 0, 1000)});
}

// The text defaults must be readable by the parsers further down: "[20,]" goes through
// `subnet_sizes` and gives [20], and the empty monotonicity fields give empty lists.
py::dict gaminet_specification() {
  return specification({bounded("n_interactions", 10, 0, 100), bounded("Batch_size", 1000, 1, 10000),
                        text("Feature_increasing", "", kFeatureHint), text("Feature_decreasing", "", kFeatureHint),
                        text("Subnet1_size", "[20,]", "[40,40]..."), text("Subnet2_size", "[20,20]", "[40,40]..."),
                        text("Max_epochs", "1000, 1000, 1000", "1000, 1000, 1000"),
                        text("Learning_rates", "1e-3, 1e-3, 1e-4", "1e-3, 1e-3, 1e-4"),
                        bounded("Random_state", 0, 0, 10000)});
}

py::dict reludnn_specification() {
  // `Layer_sizes` is read as JSON, unlike the subnet sizes of GAMI-Net: "[40,40]" is accepted,
  // while a trailing comma as in "[40,]" is an error.
  return specification({text("Layer_sizes", "[40,40]", ""), bounded("Max_epochs", 1000, 1, 100000),
                        {"Learning_rate", "BoundedFloatText", py::float_(0.001), py::int_(0), py::int_(1)},
                        bounded("Batch_size", 500, 1, 100000),
                        {"L1_regularization", "BoundedFloatText", py::float_(0.00001), py::int_(0), py::int_(1)},
                        bounded("Early_stop_epochs", 20, 1, 10000), bounded("Random_state", 0, 0, 10000)});
}

// ---- Model box: check list and card toggles ----

// The card toggle of family `key`: shows its card, or empties the area when it is shown.
void toggle_card(const py::object& self, const py::object& config_output, const py::dict& cards, const char* key) {
  // `last_but` is the key of the card on show, or 0 for none. A click on ebm shows its card; a
  // second click clears the area and sets 0; a click on gaminet instead replaces the card at once.
  if (io::equals_text(self.attr("last_but"), key)) {
    io::with_context(config_output, [&] {
      self.attr("last_but") = 0;
      ns["clear_output"]();
    });
    return;
  }
  self.attr("last_but") = key;
  io::redraw(ns, config_output, [&] { io::display(ns, cards[key]); });
}

// Makes one row per family, with a tick box and a button that toggles its card. Returns key ->
// widgets for the run to read, and appends the boxes to the caller's `rows` in the same order.
py::dict add_model(const py::object& self, const py::dict& model_dict, const py::object& config_output,
                   py::list& rows) {
  // Paired with `kFamilies` by index, so the two arrays must keep the same order.
  static constexpr const char* kToggleNames[] = {"ebm_button_clicked", "gaminet_button_clicked",
                                                 "reludnn_button_clicked"};
  py::dict click_dict;
  for (int i = 0; i < 3; ++i) {
    const char* key = kFamilies[i];
    // Capturing the bare `key` pointer is enough, because it points at a string literal that lives
    // as long as the program.
    click_dict[key] = py::cpp_function([self, config_output, model_dict, key](py::object) {
      toggle_card(self, config_output, model_dict, key);
    }, py::name(kToggleNames[i]), py::arg("b"));
  }
  self.attr("click_dict") = click_dict;
  py::dict model_to_train;
  for (auto item : model_dict) {
    py::handle key = item.first;
    py::dict entry;
    // `model_name_list` is indexed by family key, so despite its name it has to be a mapping. Each
    // family starts ticked.
    entry["check"] = W("Checkbox")(py::arg("value") = true, py::arg("description") = self.attr("model_name_list")[key],
                                   py::arg("indent") = false, py::arg("layout") = io::layout_width(ns, "100%"));
    py::dict size;
    size["width"] = "35px";
    size["height"] = "25px";
    entry["button"] = io::action_button(ns, "", io::layout(ns, size), "cog");
    entry["button"].attr("on_click")(self.attr("click_dict")[key]);
    entry["box"] = io::with_class(
        W("HBox")(io::list_of(entry["check"], entry["button"]),
                  py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "row"}, {"align_items", "center"},
                                                   {"width", "100%"}})),
        "list-item");
    // The run reads the tick through `["check"]` of this entry, so the same widget must be both
    // shown and stored.
    model_to_train[key] = entry;
    rows.append(entry["box"]);
  }
  return model_to_train;
}

// Builds the three cards and the check list. The card area is shared: one card is shown in it at a
// time, and `last_but` remembers which.
py::tuple train_box_panel(py::object self) {
  // The output area made below is new and empty, so a card key left from an earlier page must not
  // count as shown: the first click on that family would then clear the area instead of filling
  // it.
  self.attr("last_but") = 0;
  py::object config_output = W("Output")();
  py::object model_lis = self.attr("model_lis");
  py::object names = self.attr("model_name_list");
  const py::dict specs[] = {ebm_specification(), gaminet_specification(), reludnn_specification()};
  py::dict tuning_names, configs, cards;
  for (int i = 0; i < 3; ++i) {
    // `specs[i]` and `kFamilies[i]` are paired with entry i of `model_lis`, so that list must hold
    // ebm, gaminet and reludnn in this order. Otherwise a card would carry another family's name.
    py::tuple form = ns["ModelParameterPanel"](names[model_lis[py::int_(i)]], specs[i]).attr("train_panel")();
    // The parts of the form are taken by position: 0 is the card, 1 the field with the model's
    // name, 2 the parameter widgets by label.
    cards[kFamilies[i]] = form[0];
    tuning_names[kFamilies[i]] = form[1];
    configs[kFamilies[i]] = form[2];
  }
  py::list rows;
  py::dict model_to_train = add_model(self, cards, config_output, rows);
  py::object model_box_0 = io::with_class(
      W("Box")(rows, py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"},
                                                      {"align_items", "center"}, {"width", "99%"}})),
      "list");
  return py::make_tuple(model_box_0, config_output, model_to_train, configs, tuning_names);
}

// ---- Parsing the cards ----

py::object slice(py::handle text, Py_ssize_t start, Py_ssize_t stop) {
  // `PySequence_GetSlice` returns a new reference, which is taken over here, or null with a Python
  // error set, which has to be thrown at once. Bounds past the end are clipped, so slicing an
  // empty text gives an empty text.
  py::object piece = py::reinterpret_steal<py::object>(PySequence_GetSlice(text.ptr(), start, stop));
  if (!piece) throw py::error_already_set();
  return piece;
}

bool less(py::handle a, py::handle b) {
  // The result is -1 when the comparison itself raised. Treating that as "not less" would leave a
  // Python error pending for some later call to trip over.
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

// "1,3" gives the features at those positions; "\"a\",\"b\"" the names a and b; "" none.
py::list monotonic_features(py::handle text, py::handle feature_names) {
  py::list features;
  if (io::equals_text(text, "")) return features;
  py::list pieces = text.attr("split")(",");
  // The first piece decides for the whole field, so names and positions cannot be mixed. Slicing
  // rather than indexing keeps an empty first piece, as in ",2", from raising at this point.
  const bool quoted = io::equals_text(slice(pieces[0], 0, 1), "\"");
  for (py::handle piece : pieces) {
    if (quoted) {
      // Blanks around a quoted name are the separator's, not the name's.
      py::object name = piece.attr("strip")(" ");
      // Cuts the first and last character, the quotes: `"a", "b"` splits into `"a"` and ` "b"`,
      // and after the strip both lose their quotes.
      features.append(slice(name, 1, py::len(name) - 1));
    } else {
      // A negative position would count from the end of the list: only the list's own positions are taken.
      py::int_ position(py::reinterpret_borrow<py::object>(piece));
      py::int_ count(py::len(feature_names));
      // Positions count from 0: with features a, b, c the text "1,2" gives b and c, and "3" is
      // refused. The comparison is made on Python integers, so a very long number is refused as
      // well and does not overflow.
      if (less(position, py::int_(0)) || !less(position, count))
        throw py::index_error("position " + py::str(position).cast<std::string>() +
                              " is not a feature position (0 to " + std::to_string(py::len(feature_names) - 1) + ")");
      features.append(feature_names[position]);
    }
  }
  return features;
}

// "[20,]" gives [20], "[40,40]" gives [40, 40]: brackets and a trailing comma around the sizes.
py::list subnet_sizes(py::handle text) {
  // Traced on "[20,]": the pieces are "[20" and "]"; the first loses its bracket and gives 20, the
  // last loses its bracket, is empty and is skipped.
  py::list sizes;
  py::list pieces = text.attr("split")(",");
  const Py_ssize_t last = static_cast<Py_ssize_t>(py::len(pieces)) - 1;
  for (Py_ssize_t i = 0; i <= last; ++i) {
    py::object piece = pieces[i];
    // Tested before the last piece, so a text without a comma is handled here and loses its
    // opening bracket alone. A single size is therefore written with a trailing comma, as in the
    // card's default.
    if (i == 0) {
      sizes.append(py::int_(slice(piece, 1, PY_SSIZE_T_MAX)));
    } else if (i == last) {
      py::object digits = slice(piece, 0, py::len(piece) - 1);
      // Only the last piece may be empty, which is what a trailing comma leaves. An empty piece in
      // the middle raises in the conversion below.
      if (!io::equals_text(digits, "")) sizes.append(py::int_(digits));
    } else {
      sizes.append(py::int_(piece));
    }
  }
  return sizes;
}

// "1000, 1000" gives [1000, 1000]; empty pieces are dropped.
template <typename Number>
py::list numbers(py::handle text) {
  // "1000, 1000," splits into "1000", " 1000" and "": the blank is accepted by the conversion and
  // the empty end is dropped. A piece made of blanks alone is not empty and raises.
  py::list values;
  for (py::handle piece : text.attr("split")(","))
    if (!io::equals_text(piece, "")) values.append(Number(py::reinterpret_borrow<py::object>(piece)));
  return values;
}

// ---- Training run ----

// What one training area keeps for its RUN callback.
struct Area {
  // `model_to_train` holds the tick boxes, `model_config_dict` the parameter widgets by label and
  // `model_tuning_name_dict` the name fields, each by family key.
  py::object self, model_to_train, model_config_dict, model_tuning_name_dict;
  // The areas and the metric menu, made once the area is set up.
  py::object out_c{}, out_d{}, out_cap{}, prog_out{}, reg_out{}, reg_res_out{}, train_out_mute{}, train_metrics{};
  // The engine's preparation when the area was built: its metric menu and feature lists are that one's.
  py::object prepared_for{};
};

py::object value_of(const py::object& config, const char* label) { return config[label].attr("value"); }

// The text field `label` of a family's card, parsed; an error says which field and text it was.
template <typename Parse>
py::object read_field(const py::object& config, const char* family, const char* label, Parse parse) {
  // Whatever the parser raised, the caller gets a ValueError that names the field. "[a,]" in the
  // first subnet field gives: GAMI-Net Subnet1_size '[a,]' cannot be read: invalid literal for
  // int() with base 10: 'a'.
  py::object text = value_of(config, label);
  py::object parsed;
  auto failure = io::attempt([&] { parsed = parse(text); });
  if (failure) {
    py::object message = failure->value();
    throw py::value_error(std::string(family) + " " + label + " " + py::repr(text).cast<std::string>() +
                          " cannot be read: " + py::str(message).cast<std::string>());
  }
  return parsed;
}

// The twenty keywords of the engine's configuration, every text field parsed.
py::dict settings(const Area& a, py::handle feature_names) {
  // The cards of the three families are read whether they are ticked or not, so a text that cannot
  // be parsed ends the run even when its family is not ticked.
  py::object gami = a.model_config_dict["gaminet"];
  py::object ebm = a.model_config_dict["ebm"];
  py::object relu = a.model_config_dict["reludnn"];
  // Quoted names are taken as they are written; `feature_names` serves to turn positions into
  // names.
  auto features = [&](py::handle text) -> py::object { return monotonic_features(text, feature_names); };
  auto sizes = [](py::handle text) -> py::object { return subnet_sizes(text); };
  py::object mono_inc = read_field(gami, "GAMI-Net", "Feature_increasing", features);
  py::object mono_dec = read_field(gami, "GAMI-Net", "Feature_decreasing", features);
  py::object main_sizes = read_field(gami, "GAMI-Net", "Subnet1_size", sizes);
  py::object interaction_sizes = read_field(gami, "GAMI-Net", "Subnet2_size", sizes);
  py::object epochs =
      read_field(gami, "GAMI-Net", "Max_epochs", [](py::handle t) -> py::object { return numbers<py::int_>(t); });
  py::object rates =
      read_field(gami, "GAMI-Net", "Learning_rates", [](py::handle t) -> py::object { return numbers<py::float_>(t); });
  auto json = [](py::handle t) -> py::object { return ns["json"].attr("loads")(t); };
  py::object layers = read_field(relu, "ReLU-DNN", "Layer_sizes", json);
  py::dict kw;
  // The keys are the keyword names of the engine's `model_config_setting`, which gets this
  // dictionary unpacked, so they must match its parameters. The bounded fields are passed as the
  // widgets hold them.
  kw["gami_interactions"] = value_of(gami, "n_interactions");
  kw["gami_random"] = value_of(gami, "Random_state");
  kw["gami_mono_inc"] = mono_inc;
  kw["gami_mono_dec"] = mono_dec;
  kw["gami_subnet_size_main_effect"] = main_sizes;
  kw["gami_subnet_size_interaction"] = interaction_sizes;
  kw["gami_max_epochs"] = epochs;
  kw["gami_learning_rates"] = rates;
  kw["ebm_interactions"] = value_of(ebm, "n_interactions");
  kw["ebm_outer_bags"] = value_of(ebm, "Outer_bags");
  kw["ebm_inner_bags"] = value_of(ebm, "Inner_bags");
  kw["ebm_max_bins"] = value_of(ebm, "Max_bins");
  kw["ebm_max_interaction_bins"] = value_of(ebm, "Max_interaction_bins");
  kw["relu_layer"] = layers;
  kw["relu_epochs"] = value_of(relu, "Max_epochs");
  kw["relu_lr"] = value_of(relu, "Learning_rate");
  kw["relu_batch"] = value_of(relu, "Batch_size");
  kw["relu_l1"] = value_of(relu, "L1_regularization");
  kw["relu_earlystop_thres"] = value_of(relu, "Early_stop_epochs");
  kw["relu_random"] = value_of(relu, "Random_state");
  return kw;
}

std::string text_of(py::handle value) { return io::escape_html(py::str(value).cast<std::string>()); }

// The name fields' texts, family key -> text, in the order of the family mappings.
py::dict name_texts(const Area& a) {
  py::dict names;
  // Read once per run, so the check and the naming work on the same texts.
  for (const char* key : kFamilies) names[key] = a.model_tuning_name_dict[key].attr("value");
  return names;
}

// A ticked family whose name field could never be picked from a model drop-down is refused.
void check_names(const Area& a, const py::list& ticked, const py::dict& names) {
  py::list base_names(names.attr("values")());
  Py_ssize_t position = 0;
  // `names` follows `kFamilies` and this loop follows `model_lis`, paired by position, so both
  // must have the same order. The counter also advances for families that are not ticked, or later
  // ones would be checked against the wrong name.
  for (py::handle key : a.self.attr("model_lis")) {
    if (io::contains(ticked, key) && io::unusable_model_name(base_names[position]))
      throw py::value_error(py::str(a.self.attr("model_name_list")[key]).cast<std::string>() +
                            " model name: " + io::unusable_name_reason(base_names[position]));
    ++position;
  }
}

// The first free name among `base`, `base_v2`, ..., `base_v19`, or an empty object.
template <typename Taken>
py::object free_name(const py::object& base, const Taken& taken) {
  // With "m" and "m_v2" taken the result is "m_v3". When `base` and v2 to v19 are all taken, the
  // empty object tells the caller to skip the family.
  if (!taken(base)) return base;
  for (int v = 2; v <= 19; ++v) {
    py::object candidate = base + py::str("_v" + std::to_string(v));
    if (!taken(candidate)) return candidate;
  }
  return py::object();
}

// Gives each prepared family a free name and stores its entry in the engine's trained models at
// once, so a later family of the run sees the name taken; `run` gets name -> entry. `skipped`
// says why a ticked family got none.
void name_models(const Area& a, const py::list& ticked, py::handle prepared, py::dict& run, std::string& skipped) {
  py::object experiment = a.self.attr("experiment");
  // Asks the engine's live dictionary on each call, so it also sees the names stored earlier in
  // this run: two families both named "m" become "m" and "m_v2".
  auto taken = [&](py::handle name) { return io::contains(experiment.attr("custom_model_dict").attr("keys")(), name); };
  py::list base_names(a.self.attr("model_name_config").attr("values")());
  Py_ssize_t position = 0;
  for (py::handle key : a.self.attr("model_lis")) {
    const bool prepared_key = io::contains(prepared.attr("keys")(), key);
    py::object name = prepared_key ? free_name(base_names[position], taken) : py::object();
    // Tests for an empty handle, which stands for "not prepared" or "no free name", not for an
    // empty Python text.
    if (name) {
      py::object entry = prepared[key];
      experiment.attr("custom_model_dict")[name] = entry;
      run[name] = entry;
    } else if (io::contains(ticked, key)) {
      const std::string base = prepared_key ? text_of(base_names[position]) : "";
      skipped += (skipped.empty() ? "" : "; ") + text_of(a.self.attr("model_name_list")[key]) + " skipped: " +
                 (prepared_key ? "the names \"" + base + "\" and \"" + base + "_v2\" to \"" + base + "_v19\" are all taken"
                               : std::string("the engine prepared no model for it"));
    }
    ++position;
  }
}

// Removes the run's model `name` from the engine's trained models, so that nothing offers it.
void forget_model(const Area& a, py::handle name) {
  py::object trained = a.self.attr("experiment").attr("custom_model_dict");
  // `pop` raises a KeyError for a missing name, so the test lets this be called for a model that
  // has already been removed.
  if (io::contains(trained, name)) trained.attr("pop")(name);
}

// Everything of a run up to its models: the configuration, the preparation and the names.
void prepare_run(const Area& a, const py::list& ticked, py::dict& run, std::string& skipped) {
  // `run` and `skipped` are filled in place, so when a step throws midway the caller still knows
  // which names were handed out and can take them back.
  py::object experiment = a.self.attr("experiment");
  // The feature names come from the engine's gaminet pipeline even when that family is not ticked,
  // because the monotonicity fields are parsed in each run.
  py::object feature_names = experiment.attr("model_dict")["gaminet"]["pipeline"].attr("get_feature_names")();
  py::dict kw = settings(a, feature_names);
  py::dict names = name_texts(a);
  // Field parsing and the name check come before the engine's configuration is assigned, so an
  // input error leaves the previous configuration in place.
  check_names(a, ticked, names);
  experiment.attr("model_config") = experiment.attr("model_config_setting")(**kw);
  // `name_models` reads the names from this attribute, so it has to be set before that call.
  a.self.attr("model_name_config") = names;
  py::object prepared = experiment.attr("model_prepare")();
  name_models(a, ticked, prepared, run, skipped);
}

// Trains the run's models in order, each behind the bar and muted. A model that fails is
// reported and forgotten; the leaderboard is shown after each model that trained.
io::Notices train_models(const Area& a, const py::dict& run, const py::object& bar, std::size_t ticked) {
  // Works through the names in `run` one by one. An error of one model goes into the returned
  // notices and the loop moves on to the next.
  py::object experiment = a.self.attr("experiment");
  io::Notices failures;
  py::object frame;
  std::size_t counter = 0;
  for (auto item : run) {
    py::handle name = item.first;
    ++counter;
    bar.attr("description") = py::str("Training {}:").attr("format")(name);
    std::optional<py::error_already_set> fit_error, board_error;
    // The error is caught inside the muted area. An Output widget prints an exception that leaves
    // its block, so one escaping here could end up in an area that is not shown.
    io::with_context(a.train_out_mute, [&] { fit_error = io::attempt([&] { experiment.attr("singlerun")(name); }); });
    if (fit_error) {
      failures.emplace_back("error", failed("Training " + text_of(name), *fit_error));
      // Without this the half-made entry would be offered in the register drop-down that is
      // rebuilt after the run.
      forget_model(a, name);
    } else {
      io::with_context(a.train_out_mute, [&] {
        // Attempted apart from the training, so a leaderboard that cannot be built is reported
        // while the trained model is kept.
        board_error = io::attempt([&] { frame = experiment.attr("get_leaderboard")(a.train_metrics.attr("value")); });
      });
    }
    if (board_error)
      failures.emplace_back("error", failed("The leaderboard after " + text_of(name), *board_error));
    else if (!fit_error)
      io::redraw(ns, a.out_c, [&] {
        // Row 1 is highlighted just for the last ticked family. With three ticked and one skipped
        // the counter ends at 2, so that run shows its board without a highlight.
        show_board("<h4 style='margin-top: 0px;margin-bottom: 0px;'>Leaderboard</h4>", frame,
                   counter == ticked ? py::object(py::int_(1)) : py::object(py::none()));
      });
    // Advances for a failed model too, so the bar counts models dealt with and not models trained.
    bar.attr("value") = counter;
  }
  // Still an empty handle when no leaderboard was read; the panel then keeps the empty table set
  // at the start of the run.
  if (frame) a.self.attr("leaderboard_df") = frame;
  return failures;
}

// What a run ends with: its failures and skipped families, or "Model Training Done" when every
// ticked family trained.
io::Notices run_outcome(const py::dict& run, std::size_t ticked, const std::string& skipped, io::Notices failures) {
  // Tells the two ways to an empty run apart: nothing was ticked, or each ticked family was
  // skipped, and then `skipped` holds the reasons.
  if (py::len(run) == 0)
    return {{"warn", "No model trained: " + (ticked == 0 ? std::string("no model family is ticked") : skipped)}};
  if (!skipped.empty()) failures.emplace_back("warn", skipped);
  // The success notice appears only when nothing else was reported: with one failure among three
  // models, the failure stands alone.
  if (failures.empty()) failures.emplace_back("info", "Model Training Done");
  return failures;
}

// One press of RUN, from the check for an outdated page to the rebuilt register row. Errors from
// the preparation and the training steps end as notices, so the progress bar is still cleared and
// the row still renewed after them.
void train_data_f(const Area& a) {
  py::object self = a.self;
  py::object experiment = self.attr("experiment");
  // A run of this page would train with another task's metric and features.
  if (prepared_anew(experiment, a.prepared_for)) {
    io::show_notice(ns, a.out_cap, "error", page_outdated_text(experiment, "training page"));
    return;
  }
  self.attr("leaderboard_df") = ns["pd"].attr("DataFrame")(py::list());
  py::list ticked;
  for (py::handle key : self.attr("model_lis"))
    if (io::truthy(a.model_to_train[key]["check"].attr("value"))) ticked.append(key);
  // The engine must know the ticked families before `prepare_run` asks it for their models. They
  // are listed in `model_lis` order, not in the order they were ticked.
  experiment.attr("model_list") = ticked;
  py::object bar = io::with_class(W("IntProgress")(py::arg("min") = 0, py::arg("max") = py::len(ticked),
                                                   py::arg("description") = "", py::arg("style") = io::initial_style()),
                                  "progress-train");
  io::with_context(a.prog_out, [&] { io::display(ns, bar); });
  bar.attr("value") = 0;

  py::dict run;
  std::string skipped;
  io::Notices outcome;
  // Done before the naming, so the names of the removed models are free again for this run.
  const std::string dropped = drop_other_preparations(experiment);
  // A failure at this stage may come after some names were stored in the engine, hence the
  // clean-up that follows.
  if (auto failure = io::attempt([&] { prepare_run(a, ticked, run, skipped); })) {
    // Nothing was trained: the names this run gave are taken back.
    for (auto item : run) forget_model(a, item.first);
    outcome = {{"error", "No model trained: " + io::escape_html(io::error_text(*failure))}};
  } else {
    outcome = run_outcome(run, py::len(ticked), skipped, train_models(a, run, bar, py::len(ticked)));
  }
  // Added whether the run succeeded or not, since the older models are gone in both cases.
  if (!dropped.empty()) outcome.emplace_back("warn", dropped);
  io::show_notices(ns, a.out_cap, outcome);
  io::with_context(a.prog_out, [&] { ns["clear_output"](); });
  // The register drop-down lists the models as they were when it was made, so a new row is built
  // to offer this run's models. Its board goes to `out_d`, because `out_c` now holds the
  // leaderboard.
  py::object row = self.attr("register_panel")(a.reg_res_out, a.out_d, a.train_metrics.attr("value"));
  io::redraw(ns, a.reg_out, [&] { io::display(ns, row); });
}

// Makes the output areas, the metric menu and the RUN button, and ties them together in one
// `Area`. The returned areas are empty or lightly filled; placing them on the page is left to the
// caller.
py::tuple train_register_panel(py::object self, py::object model_to_train, py::object model_config_dict,
                               py::object model_tuning_name_dict) {
  Area a{self, model_to_train, model_config_dict, model_tuning_name_dict};
  a.out_c = W("Output")();
  a.out_d = W("Output")();
  a.out_cap = W("Output")();
  a.prog_out = W("Output")();
  a.reg_out = W("Output")();
  a.reg_res_out = W("Output")();
  a.train_out_mute = W("Output")();
  py::object experiment = self.attr("experiment");
  // Remembered for `train_data_f`, which compares it with the engine's key at each click and
  // refuses to run when the data set has been prepared anew.
  a.prepared_for = preparation_key(experiment);
  const std::string dropped = drop_other_preparations(experiment);
  if (!dropped.empty()) io::show_notice(ns, a.out_cap, "warn", dropped);
  py::list metrics(self.attr("DataSet").attr("scoring").attr("keys")());
  // The first metric of the data set's scoring is the default, so the scoring must hold at least
  // one entry.
  a.train_metrics = W("Dropdown")(py::arg("options") = metrics, py::arg("value") = metrics[0],
                                  py::arg("description") = "Rank Metric:", py::arg("disabled") = false,
                                  py::arg("style") = io::initial_style(), py::arg("layout") = io::layout_width(ns, "55%"));
  // Built after the models of other preparations are dropped, so that the drop-down does not offer
  // them.
  py::object row = self.attr("register_panel")(a.reg_res_out, a.out_c, a.train_metrics.attr("value"));
  io::redraw(ns, a.reg_out, [&] { io::display(ns, row); });
  py::object run_button = io::action_button(ns, "RUN", io::layout_width(ns, "40%"));
  // The handler copies `a` here, so its areas, metric menu and preparation key must be set before
  // this line.
  on_click(run_button, "train_data_f", [a](py::object) { train_data_f(a); });
  py::object run_row =
      W("HBox")(io::list_of(a.train_metrics, run_button),
                py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "row"}, {"align_items", "center"},
                                                 {"justify_content", "space-between"}, {"width", "100%"}}));
  py::object train_but = W("Output")();
  io::with_context(train_but, [&] { io::display(ns, run_row); });
  // `train_all_panel` unpacks this tuple by position, so a change of order or length has to be
  // made in both places.
  return py::make_tuple(train_but, a.reg_out, a.reg_res_out, a.out_cap, a.out_c, a.out_d, a.prog_out);
}

// ---- Registration ----

void register_trained(const py::object& self, const py::object& reg_feature, const py::object& cap_out,
                      const py::object& d_out, const py::object& metric) {
  // Reads the drop-down at the time of the click. Nothing is registered for the placeholder or
  // when the metric no longer belongs to the data set's scoring.
  py::object name = reg_feature.attr("value");
  if (io::equals_text(name, "Select Model")) {
    io::show_notice(ns, cap_out, "warn", "Please select a model to register");
    return;
  }
  py::object experiment = self.attr("experiment");
  // The row's metric is that of the preparation the page was opened for.
  if (!io::contains(self.attr("DataSet").attr("scoring"), metric)) {
    io::show_notice(ns, cap_out, "error", page_outdated_text(experiment, "training page"));
    return;
  }
  bool replaced = false;
  auto failure = io::attempt([&] {
    // Asked before the registration, since afterwards the name would be found in any case and each
    // model would be reported as a replacement.
    replaced = already_registered(experiment, name);
    io::registering_quietly(ns, [&] {
      experiment.attr("register_model")(experiment.attr("custom_model_dict")[name]["pipeline"],
                                        py::arg("name") = name, py::arg("_mlflow") = false);
    });
  });
  if (failure) {
    io::show_notice(ns, cap_out, "error", failed("Register " + text_of(name), *failure));
    return;
  }
  io::Notices notices = {{"info", "Register " + text_of(name) + " Done"}};
  if (replaced) notices.emplace_back("warn", io::escape_html(io::replaced_model_text(name)));
  io::show_notices(ns, cap_out, notices);
  io::with_context(d_out, [&] {
    // Fetched before the area is cleared, so an error here leaves the earlier board standing.
    py::object board = experiment.attr("get_Regboard")(metric);
    ns["clear_output"]();
    show_board("<h4 style='margin-top: 5px;margin-bottom: 0px;'>Registered Model</h4>", board);
  });
}

// The areas belong to the caller, and `metric` is a value, not the menu: changing the menu later
// does not affect this row until a new one is built.
py::object register_panel(py::object self, py::object cap_out, py::object d_out, py::object metric) {
  py::object reg_feature = trained_model_dropdown(self.attr("experiment"), "Model Name:", "55%");
  py::object reg_butt = io::action_button(ns, "Register", io::layout_width(ns, "40%"));
  on_click(reg_butt, "register_m",
           [self, reg_feature, cap_out, d_out, metric](py::object) { register_trained(self, reg_feature, cap_out, d_out, metric); });
  return W("HBox")(io::list_of(reg_feature, reg_butt),
                   py::arg("layout") = box_layout({{"align_items", "center"}, {"justify_content", "space-between"},
                                                    {"width", "100%"}}));
}

// ---- Training page ----

py::object train_all_panel(py::object self) {
  // Assembles the page from the two parts. They are called through the Python object, so a
  // subclass may replace either one.
  py::tuple box = self.attr("train_box_panel")();
  // Entries 2, 3 and 4 of the box are the tick boxes, the parameter widgets and the name fields; 0
  // and 1, the check list and the card area, are placed below.
  py::tuple areas = self.attr("train_register_panel")(box[2], box[3], box[4]);
  // The areas are taken by index, so an override that returns another number of them is refused
  // here with a clear message.
  if (py::len(areas) != 7) throw py::value_error("train_register_panel must give seven output areas");
  py::object train_but = areas[0], reg_out = areas[1], reg_res_out = areas[2], out_cap = areas[3], out_c = areas[4],
             out_d = areas[5], prog_out = areas[6];
  py::object choose = html("<h4 style='margin: 10px 0px;'>Choose Model</h4>");
  py::object register_heading = html("<h4 style='margin-top: 0px;'>Register Trained Model</h4>");
  // The check list side takes 50% and the card side 48%, and the remaining 2% becomes the gap
  // between them.
  py::object left = W("Box")(io::list_of(choose, box[0], train_but),
                             py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "50%"}}));
  py::object right = io::with_class(
      W("Box")(io::list_of(box[1]),
               py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "column"}, {"width", "48%"}})),
      "fix-config-from-overflow");
  // The platform affects appearance alone: the width of the top row and the style class of the
  // register area.
  const bool colab = io::equals_text(self.attr("platform"), "colab");
  py::object top = W("Box")(io::list_of(left, right),
                            py::arg("layout") = box_layout({{"display", "flex"}, {"flex_flow", "row"},
                                                             {"justify_content", "space-between"},
                                                             {"width", colab ? "80%" : "99%"}}));
  io::with_class(reg_out, colab ? "register-btn-colab" : "register-btn");
  py::object kit = ns["OmWidget"];
  // From top to bottom: the choice and cards, the leaderboard, the progress bar, the run's
  // notices, then the register row with its own notices and board.
  return io::with_class(
      W("VBox")(io::list_of(top, kit.attr("margin_top")("20px"), out_c, prog_out, out_cap, kit.attr("margin_top")("15px"),
                            kit.attr("divider")(), register_heading, reg_out, kit.attr("margin_top")("10px"), reg_res_out,
                            out_d)),
      "card");
}

}  // namespace

void define_model_training_panel(const py::module_& m) {
  io::PyClass(m, "ModelTrainingPanel", "The training page: choose, configure, train and register model families.")
      .def(
          "__init__",
          [](py::object self, py::object platform, py::object experiment, py::object data_set, py::object model_lis,
             py::object model_name_list) {
            self.attr("experiment") = experiment;
            self.attr("DataSet") = data_set;
            // Expected to be the family keys in the order of `kFamilies`, since the methods pair
            // the two by position.
            self.attr("model_lis") = model_lis;
            // Maps each family key to the name shown to the user.
            self.attr("model_name_list") = model_name_list;
            self.attr("platform") = platform;
          },
          py::arg("platform") = py::none(), py::arg("experiment") = py::none(), py::arg("DataSet") = py::none(),
          py::arg("model_lis") = py::list(), py::arg("model_name_list") = py::list())
      .def("train_box_panel", train_box_panel,
           "Return the model choice as (check list, card area, family -> check widgets, family -> parameter widgets, "
           "family -> name field).")
      .def("register_panel", register_panel, py::arg("cap_out"), py::arg("d_out"), py::arg("metric"),
           "Return the register row of the trained models.")
      .def("train_register_panel", train_register_panel, py::arg("model_to_train"), py::arg("model_config_dict"),
           py::arg("model_tuning_name_dict"),
           "Return the run row and the output areas of a training run: (train_but, reg_out, reg_res_out, out_cap, "
           "out_c, out_d, prog_out).")
      .def("train_all_panel", train_all_panel, "Return the whole training page.");
}

}  // namespace ombrix::trainerdeck
