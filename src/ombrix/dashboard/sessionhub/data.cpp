// The data side of `Experiment`: loading (by name, by value, by drop-down or upload), the scripted
// and the interactive preparation with the engine it creates, and the data views.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sessionhub.hpp"

#include "ombrix/interop/config_table.hpp"
#include "ombrix/interop/context.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::sessionhub {

namespace {

// Names accepted by `intake(direct_data_name=...)`, with the built-in set each loads.
const std::vector<std::pair<const char*, const char*>>& direct_names() {
  // The accepted name and the set's own name can differ: "CaliforniaHousing" loads
  // "CaliforniaHousing_raw". The two trimmed sets have no entry, so they can be picked in the
  // drop-down but are unknown to a load by name.
  static const std::vector<std::pair<const char*, const char*>> table = {
      {"BikeSharing", "BikeSharing"},
      {"TaiwanCredit", "TaiwanCredit"},
      {"Friedman", "Friedman"},
      {"CoCircles", "CoCircles"},
      {"CaliforniaHousing", "CaliforniaHousing_raw"},
  };
  return table;
}

// Entries go to `load_online_data` as they stand, except the last, which `data_load` recognises by
// its exact text and turns into the upload form.
const char* const kDropdownSets[] = {"CoCircles",
                                     "Friedman",
                                     "BikeSharing",
                                     "TaiwanCredit",
                                     "CaliforniaHousing_raw",
                                     "CaliforniaHousing_trim1",
                                     "CaliforniaHousing_trim2",
                                     "Upload new data"};

void show(py::handle obj) { interop::display(ns, obj); }

py::object html(const std::string& value) { return W("HTML")(value); }

// Whether the download never reached its server; an HTTP error answer did reach it.
bool network_failure(const py::error_already_set& error) {
  if (error.matches(ns["HTTPError"])) return false;
  for (const char* name : {"URLError", "gaierror", "HTTPException"})
    if (error.matches(ns[name])) return true;
  return error.matches(PyExc_ConnectionError) || error.matches(PyExc_TimeoutError);
}

// Why a load failed, as the notice says it.
std::string load_failure(const py::error_already_set& error) {
  return network_failure(error) ? "No network." : failure_text(error);
}

std::string loading_fail(const std::string& reason) { return "Loading Fail: " + reason; }

// `load_online_data(name)` inside the muted area `mute_out`; None when it raised, with `reason` set.
py::object load_muted(py::handle mute_out, py::handle name, std::string& reason) {
  // The caller has two outcomes to tell apart: a raised error gives None with `reason` set, while
  // a loader that simply returned None leaves `reason` empty.
  py::object data = py::none();
  interop::with_context(mute_out, [&] {
    // The error is caught inside the muted area, so it comes back to the caller as text instead of
    // passing through the output widget's context.
    auto failure = attempt([&] { data = ns["load_online_data"](name); });
    if (failure) reason = load_failure(*failure);
  });
  return data;
}

// With the name "Foo" and a frame in `data`, the notice says the set is unknown and the frame
// becomes the data set. Without a frame the notice is the whole effect. A failed download takes
// the same two ways.
void load_by_name(py::object self, py::handle name, py::object data, py::handle mute_out) {
  const char* entry = nullptr;
  for (const auto& [accepted, set] : direct_names())
    if (interop::equals_text(name, accepted)) entry = set;
  std::string reason;
  py::object loaded = py::none();
  // The caller's name is escaped because the notice is HTML. The entry used further down comes
  // from the table of literals and needs no escaping.
  if (entry == nullptr)
    reason = "unknown data set \"" + interop::escape_html(py::str(name).cast<std::string>()) + "\".";
  else
    loaded = load_muted(mute_out, py::str(entry), reason);
  // `entry` cannot be null when it is used here: an unknown name has already set `reason`, which
  // ends the condition early. What remains is a known set for which the loader returned None.
  if (reason.empty() && loaded.is_none()) reason = "unknown data set \"" + std::string(entry) + "\".";
  if (!reason.empty()) {
    // The current data set stays unless the caller handed a frame to fall back on.
    show_error(loading_fail(reason));
    if (data.is_none()) return;
    loaded = data;
  }
  // This runs outside `attempt`, so a frame that `DataSet` rejects raises to the caller instead of
  // becoming a notice as it does in `load_chosen`.
  self.attr("DataSet") = ns["DataSet"](py::arg("data") = loaded);
}

// Reads the uploaded CSV; a file that cannot be read is reported and the upload offered again.
void read_upload(py::object self, py::object csv_upload, py::object cap_out, py::object change) {
  py::object files = change["new"];
  // The value also changes when the selection is emptied; there is no first file then, and
  // indexing it would raise.
  if (py::len(files) == 0) return;
  interop::redraw(ns, cap_out, [&] {
    // The button is locked while the file is read, so that no second upload starts meanwhile. It
    // stays locked after a success, and the failure path at the end unlocks it.
    csv_upload.attr("disabled") = true;
    show(html("Loading..."));
  });
  auto failure = attempt([&] {
    py::object content = files[py::int_(0)]["content"];
    // The content may be a memoryview, which has no `decode`, so it is copied into bytes first.
    // The call returns a new reference, or null with a Python error set, hence the steal and the
    // check.
    py::object raw = py::reinterpret_steal<py::object>(PyBytes_FromObject(content.ptr()));
    if (!raw) throw py::error_already_set();
    // `data_name` becomes a text stream here, not a name, and `read_csv` reads it to its end. Text
    // that is not UTF-8 raises in `decode` and is reported like a malformed CSV.
    self.attr("data_name") = ns["io"].attr("StringIO")(raw.attr("decode")("utf-8"));
    py::object data = ns["pd"].attr("read_csv")(self.attr("data_name"));
    // The data set is replaced after parsing has succeeded, so an unreadable file leaves the
    // previous one in place.
    self.attr("DataSet") = ns["DataSet"](py::arg("data") = data);
    interop::redraw(ns, cap_out, [&] { show(data); });
  });
  if (!failure) return;
  csv_upload.attr("disabled") = false;
  interop::show_notice(ns, cap_out, "error", loading_fail(failure_text(*failure)));
}

void offer_upload(py::object self, py::object cap_out) {
  py::dict size;
  size["width"] = "30%";
  size["height"] = "50px";
  py::object csv_upload = W("FileUpload")(py::arg("accept") = "csv", py::arg("multiple") = false,
                                          py::arg("description") = "Upload Data",
                                          py::arg("layout") = interop::layout(ns, size));
  // Observing "value" alone keeps the handler from running when `read_upload` changes `disabled`
  // on the same widget. The captured references keep the widgets and the Experiment alive as long
  // as the handler is registered.
  csv_upload.attr("observe")(py::cpp_function(
                                 [self, csv_upload, cap_out](py::object change) {
                                   read_upload(self, csv_upload, cap_out, change);
                                 },
                                 py::name("read_data_f"), py::arg("change")),
                             py::arg("names") = "value");
  py::object sig = html("File size limit 10MB for the widget");
  py::object upload_widgets = W("HBox")(interop::list_of(csv_upload, sig));
  show(W("VBox")(interop::list_of(upload_widgets, cap_out)));
}

void load_chosen(py::object self, py::handle data_name, py::handle cap_out, py::handle mute_out) {
  // The area is displayed before it is filled, so "Loading..." is visible during the download.
  show(cap_out);
  interop::redraw(ns, cap_out, [] { show(html("Loading...")); });
  std::string reason;
  py::object data = load_muted(mute_out, data_name, reason);
  if (reason.empty()) {
    // Building the data set and displaying the frame are guarded too, so a download that succeeds
    // but cannot be used ends in the same "Loading Fail" notice as a failed one.
    auto failure = attempt([&] {
      self.attr("DataSet") = ns["DataSet"](py::arg("data") = data);
      // The loading text is cleared before the table is shown, because the table goes to the
      // surrounding output and not into `cap_out`.
      interop::redraw(ns, cap_out, [] {});
      show(data);
    });
    if (failure) reason = failure_text(*failure);
  }
  if (reason.empty()) return;
  show_error(loading_fail(reason));
  interop::redraw(ns, cap_out, [] {});
}

void data_load(py::object self, py::object cap_out, py::object mute_out, py::object data_name) {
  // `interactive_output` calls this once as soon as it is created, with the placeholder still
  // selected, so that value must do nothing.
  if (interop::equals_text(data_name, "Select Data")) return;
  if (interop::equals_text(data_name, "Upload new data")) return offer_upload(self, cap_out);
  load_chosen(self, data_name, cap_out, mute_out);
}

// The Experiment takes the panel's settings; its lists are the panel's own objects.
void follow_panel(py::handle self, py::handle panel) {
  // Both attributes refer to one list: an in-place edit by the panel shows up in both at once, but
  // a list newly assigned in the panel arrives with the next call of this function.
  self.attr("feature_exclude") = panel.attr("exclude_lis");
  self.attr("inact_lis") = panel.attr("exclude_lis");
  for (const char* setting : {"target_f", "task_type", "cv_fold", "test_ratio", "random_state"})
    self.attr(setting) = panel.attr(setting);
}

// The first button described `description` in the widget tree under `root`, or None.
py::object find_button(py::handle root, const char* description) {
  // The search is depth first and takes the parent before its children, so with two equal labels
  // the one met first wins. A widget without `children` ends its branch.
  if (py::isinstance(root, W("Button")) && interop::equals_text(root.attr("description"), description))
    return py::reinterpret_borrow<py::object>(root);
  if (!py::hasattr(root, "children")) return py::none();
  for (py::handle child : root.attr("children")) {
    py::object found = find_button(child, description);
    if (!found.is_none()) return found;
  }
  return py::none();
}

void create_engine(py::object self);

// After each UPDATE of the form that took, the Experiment follows the preparation it applied to
// the data set. A form whose default preparation was refused made no engine: its first update
// that takes makes it, as the default would have, and says in the form when that fails.
void follow_updates(py::object self, py::object panel, py::handle form, bool engine_due) {
  py::object update = find_button(form, "UPDATE");
  if (update.is_none()) return;
  py::object cap_out = form.attr("children")[py::int_(-1)];
  auto due = std::make_shared<bool>(engine_due);
  update.attr("on_click")(py::cpp_function(
      [self, panel, cap_out, due](py::object) {
        if (!panel.attr("DataSet").is(self.attr("DataSet"))) return;
        if (!py::getattr(panel, "prepare_failure", py::none()).is_none()) return;
        follow_panel(self, panel);
        if (!*due) return;
        *due = false;
        interop::with_context(cap_out, [&] { create_engine(self); });
      },
      py::name("follow_update"), py::arg("b")));
}

// The panel that prepares the current data set: the summary's panel, or a new one without exclusions.
bool has_summary_panel(py::handle self) {
  // Object identity decides, not equal content: loading the same data again makes a new `DataSet`,
  // so the old panel no longer counts and `data_prepare` builds a fresh one.
  if (!py::hasattr(self, "tabledeck") || !py::hasattr(self, "DataSet")) return false;
  py::object panel = self.attr("tabledeck");
  return py::hasattr(panel, "exclude_lis") && panel.attr("DataSet").is(self.attr("DataSet"));
}

void create_engine(py::object self) {
  // The clock makes the name differ between calls: a time of 1700000000.25 gives
  // "test_1700000000.25".
  std::string name = "test_" + py::str(ns["time"].attr("time")()).cast<std::string>();
  std::optional<py::error_already_set> failure;
  // This output widget is not displayed, so what the engine prints while starting stays hidden.
  // The failure is carried out in `failure` because it has to be reported outside the widget.
  interop::with_context(W("Output")(), [&] {
    failure = attempt([&] {
      self.attr("experiment") = ns["Model"](self.attr("DataSet"), py::arg("model_list") = self.attr("model_lis"),
                                            py::arg("experiment_name") = name,
                                            py::arg("tracking_uri") = "sqlite:///mlruns.db");
    });
  });
  if (!failure) return;
  // An engine of an earlier preparation does not match this one: it goes.
  if (py::hasattr(self, "experiment")) py::delattr(self, "experiment");
  show_error("Model engine not created: " + failure_text(*failure));
}

}  // namespace

// The sources have a fixed priority: a name first, then a frame, then the drop-down. When both
// arguments are given, the frame serves just as the fallback of `load_by_name`.
void intake(py::object self, py::object direct_data_name, py::object data) {
  py::object cap_out = W("Output")();
  py::object mute_out = W("Output")();
  if (!direct_data_name.is_none()) return load_by_name(self, direct_data_name, data, mute_out);
  if (!data.is_none()) {
    self.attr("DataSet") = ns["DataSet"](py::arg("data") = data);
    show(data);
    return;
  }
  py::list options;
  options.append("Select Data");
  for (const char* name : kDropdownSets) options.append(name);
  py::object data_select = W("Dropdown")(py::arg("options") = options, py::arg("value") = "Select Data",
                                         py::arg("disabled") = false, py::arg("style") = interop::initial_style(),
                                         py::arg("layout") = interop::layout_width(ns, "20%"));
  py::cpp_function loader(
      [self, cap_out, mute_out](py::object data_name) { data_load(self, cap_out, mute_out, data_name); },
      py::name("data_load"), py::arg("data_name"));
  py::dict controls;
  // The key must equal the argument name of `loader`, because `interactive_output` passes the
  // selected value by keyword.
  controls["data_name"] = data_select;
  py::object area = W("interactive_output")(loader, controls);
  show(data_select);
  show(area);
}

void data_process(py::object self, py::object feature_include, py::object feature_exclude, py::object target,
                  py::object test_ratio, py::object cv_fold, py::object random_state, py::object task_type,
                  py::object with_display) {
  require(self, Needs::Table);
  py::object data_set = self.attr("DataSet");
  py::object columns = data_set.attr("columns");
  if (interop::equals_text(target, "")) target = columns[py::int_(-1)];
  if (task_type.is_none()) {
    bool numerical = interop::equals_text(data_set.attr("meta_info")[target]["type"], "numerical");
    task_type = py::str(numerical ? "Regression" : "Classification");
  }
  py::object excluded = feature_exclude;
  if (!interop::equals_value(feature_include, py::list())) {
    excluded = py::reinterpret_steal<py::object>(PyNumber_Subtract(columns.ptr(), feature_include.ptr()));
    if (!excluded) throw py::error_already_set();
  }
  // The settings and the data set take the new preparation together or not at all: a step that
  // fails leaves both as they were, so that the configuration shown is the one in force.
  interop::prepare_whole(self, [&] {
    self.attr("feature_exclude") = feature_exclude;
    self.attr("feature_include") = feature_include;
    self.attr("inact_lis") = excluded;
    self.attr("target_f") = target;
    self.attr("task_type") = task_type;
    self.attr("cv_fold") = cv_fold;
    self.attr("test_ratio") = test_ratio;
    self.attr("random_state") = random_state;
    interop::prepare_whole(data_set, [&] {
      data_set.attr("data_prepare")(py::arg("inactive_feature") = excluded, py::arg("target_feature") = target,
                                    py::arg("task_type") = task_type);
      data_set.attr("preprocessing")(py::arg("normalize_strategy") = "minmax");
      data_set.attr("prepare_splits")(py::arg("test_ratio") = test_ratio, py::arg("cv_fold") = cv_fold,
                                      py::arg("random_state") = random_state);
    });
  });
  if (!interop::truthy(with_display)) return;
  const std::string left_out = interop::left_out_text(data_set);
  if (!left_out.empty()) show(html(interop::notice("info", "Data Preparation Done" + left_out)));
  self.attr("config")();
}

void data_summary_show(py::object self) {
  if (!ready(self, Needs::Table)) return;
  show(html(kIconSheet));
  py::object res = self.attr("DataSet").attr("summary")();
  py::object numer = W("Output")();
  py::object cate = W("Output")();
  interop::with_context(numer, [&] { show(res["Numerical"]); });
  interop::with_context(cate, [&] { show(res["Categorical"]); });
  py::dict height;
  height["height"] = "350px";
  py::object summary_tab =
      W("Tab")(py::arg("children") = interop::list_of(numer, cate), py::arg("layout") = interop::layout(ns, height));
  summary_tab.attr("set_title")(0, "Numerical Attributes");
  summary_tab.attr("set_title")(1, "Categorical Attributes");
  py::object shape = W("HTML")(py::str("Data Shape:{}").attr("format")(res["Shape"]));
  show(shape);
  show(summary_tab);
}

void data_summary(py::object self) {
  if (!ready(self, Needs::Table)) return;
  self.attr("tabledeck") = ns["TableDeck"](py::arg("DataSet") = self.attr("DataSet"));
  py::object summary_all = self.attr("tabledeck").attr("data_summary_panel")();
  show(summary_all);
}

void data_prepare(py::object self) {
  if (!ready(self, Needs::Table)) return;
  py::object prepare_all;
  if (has_summary_panel(self)) {
    // A failure of the summary's own panel is the user's to see: a fresh panel would drop the exclusions.
    auto failure = attempt(
        [&] { prepare_all = self.attr("tabledeck").attr("data_prepare_panel")(py::arg("show_failure") = true); });
    if (failure) {
      show_error("Data preparation failed: " + failure_text(*failure));
      return;
    }
  } else {
    // A refused default leaves the settings as they were; the form below says why and offers the
    // way to another target.
    attempt([&] { self.attr("data_process")(py::arg("with_display") = false); });
    self.attr("tabledeck") = ns["TableDeck"](py::arg("DataSet") = self.attr("DataSet"));
    self.attr("tabledeck").attr("exclude_lis") = py::list();
    prepare_all = self.attr("tabledeck").attr("data_prepare_panel")(py::arg("show_failure") = true);
  }
  py::object panel = self.attr("tabledeck");
  const bool refused = !py::getattr(panel, "prepare_failure", py::none()).is_none();
  if (!refused) follow_panel(self, panel);
  follow_updates(self, panel, prepare_all, refused);
  show(prepare_all);
  if (!refused) create_engine(self);
}

void eda(py::object self) {
  ns["expand_colab_cell_height"]();
  if (!ready(self, Needs::Table)) return;
  py::object panel = ns["EdaPanel"](py::arg("DataSet") = self.attr("DataSet"), py::arg("platform") = self.attr("platform"));
  show(interop::with_class(panel.attr("surveydeck")(), "card"));
}

py::object get_raw_data(py::object self, py::object show_summary) {
  require(self, Needs::Table);
  if (interop::truthy(show_summary)) self.attr("data_summary_show")();
  py::object data_set = self.attr("DataSet");
  return ns["pd"].attr("DataFrame")(data_set.attr("data"), py::arg("columns") = data_set.attr("columns"));
}

py::object get_processed_data(py::object self) {
  require(self, Needs::Table);
  return self.attr("DataSet").attr("get_processed_data")();
}

}  // namespace ombrix::sessionhub
