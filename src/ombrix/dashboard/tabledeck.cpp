// ombrix.dashboard.tabledeck: the data panel. `TableDeck` shows the data set's summary with
// attribute-type change and exclusion, and the data-preparation form that applies the target,
// task type, folds, test ratio and seed to the data set.

#include <optional>
#include <string>

#include "ombrix/interop/config_table.hpp"
#include "ombrix/interop/context.hpp"
#include "ombrix/interop/failure.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace py = pybind11;
namespace io = ombrix::interop;

namespace {

// Builds two ipywidgets views of one data set and wires their buttons back to the Python panel
// object. The summary view shows the tables of `DataSet.summary()` and edits attribute types and
// the `exclude_lis` attribute; the form view reads `exclude_lis`, prepares the data set and, on
// success, records the settings it applied. The state the two views share sits on the Python
// object, so a click in one is seen by the next click in the other. `data_summary_panel` creates
// `exclude_lis`, so it has to run on an object before `data_prepare_panel`, which reads that list.
io::Namespace ns;

// The icon sheet that draws the refresh buttons' "history" icon (and the training page's "cog").
constexpr const char* kIconSheet =
    "<link rel=\"stylesheet\" href=\"//maxcdn.bootstrapcdn.com/font-awesome/4.7.0/css/font-awesome.min.css\"/>";

// Gives the widget class, not an instance: callers call the result with the widget's own
// arguments.
py::object W(const char* kind) { return io::widget(ns, kind); }

py::object width(const char* w) { return io::layout_width(ns, w); }

py::object html(const std::string& value) { return W("HTML")(value); }

// "Select" followed by each of `names`.
py::list with_placeholder(const char* placeholder, py::handle names) {
  // The placeholder goes in first because a Dropdown refuses a value that is not among its
  // options, and the callers start the menu on it.
  py::list options;
  options.append(placeholder);
  for (py::handle name : names) options.append(name);
  return options;
}

// An attribute drop-down of the summary panel: no description, a fifth of the row.
py::object summary_dropdown(py::handle options, const char* value) {
  // `value` has to be one of `options`, otherwise ipywidgets raises when the widget is made.
  return W("Dropdown")(py::arg("options") = options, py::arg("value") = value, py::arg("disabled") = false,
                       py::arg("style") = io::initial_style(), py::arg("layout") = width("20%"));
}

// ---- Data summary panel ----

// The widgets the summary's callbacks share.
struct Summary {
  // `numer` and `cate` are the output areas of the two tables, and `cap_out` takes the notices.
  // Each member is a reference to a Python object, so a copy of the struct still points at the
  // same widgets.
  py::object self, numer, cate, cap_out, change_feature, change_type, exclude_feature;
};

// Keeps both tables on the panel under the attribute names that `redraw_table` is given, so a
// later redraw needs no new `summary()` call.
void store_summary(const py::object& self, const py::object& res) {
  self.attr("numerical_df") = res["Numerical"];
  self.attr("categorical_df") = res["Categorical"];
}

// Redraws `df` in `area`, the rows of excluded attributes greyed (flags by first-column value).
void redraw_table(const py::object& self, const py::object& area, const char* df_name) {
  io::redraw(ns, area, [&] {
    py::object df = self.attr(df_name);
    py::object exclude_lis = self.attr("exclude_lis");
    py::list flags;
    // Column 0 of the summary table holds the attribute names, which is what `exclude_lis` is
    // compared with.
    py::object first = df.attr("iloc")[py::make_tuple(io::slice_from(0), 0)];
    // One flag per row, in row order: with rows x1, x2, x3 and `exclude_lis` holding x2, the flags
    // are False, True, False.
    for (py::handle value : first) flags.append(py::bool_(io::contains(exclude_lis, value)));
    io::display(ns, ns["OmWidget"].attr("table")(df, py::arg("exclude_list") = flags));
  });
}

// Both tables are redrawn, so a caller need not know which of them holds the attribute it changed.
void redraw_tables(const Summary& s) {
  redraw_table(s.self, s.numer, "numerical_df");
  redraw_table(s.self, s.cate, "categorical_df");
}

// Reads the summary again and redraws from it. `exclude_lis` is not touched, so the rows of
// excluded attributes stay greyed after it.
void revert_fea(const Summary& s) {
  store_summary(s.self, s.self.attr("DataSet").attr("summary")());
  redraw_tables(s);
}

// The new type has to reach the data set before `revert_fea` runs, because that call asks the data
// set for the summary the tables are drawn from.
void change_fea_type(const Summary& s) {
  s.self.attr("DataSet").attr("set_meta_info")(s.change_feature.attr("value"), s.change_type.attr("value"));
  revert_fea(s);
}

// Records the exclusion on the panel alone. The data set learns of it when the form's `apply`
// passes `exclude_lis` as the inactive features.
void exclude_fea(const Summary& s) {
  py::object value = s.exclude_feature.attr("value");
  s.self.attr("exclude_lis").attr("append")(value);
  // Redraws from the stored tables: an exclusion changes which rows are greyed, not the figures,
  // so no new summary is needed.
  redraw_tables(s);
  // The attribute's name comes from the data: escaped, so a name reads as the text it is.
  io::show_notice(ns, s.cap_out, "info",
                  "Excluded attribute \"" + io::escape_html(py::str(value).cast<std::string>()) + "\"",
                  io::Quote::Double);
}

// Binds `fn(summary)` as the click handler of `button`, under the callback's own name.
void on_click(const py::object& button, const char* name, void (*fn)(const Summary&), const Summary& s) {
  // The handler owns copies of `fn` and `s`, so it keeps working after the function that built the
  // panel has returned. ipywidgets passes the clicked button, which is accepted and ignored.
  button.attr("on_click")(py::cpp_function([fn, s](py::object) { fn(s); }, py::name(name), py::arg("b")));
}

// Builds the summary view and returns it for the caller to display. One `summary()` result feeds
// the first tables, the stored tables and the shape line, so the three agree.
py::object data_summary_panel(py::object self) {
  // Displayed at once instead of being put in the returned box, so calling this method already
  // produces output where it is called.
  io::display(ns, html(kIconSheet));
  py::object res = self.attr("DataSet").attr("summary")();
  // The three drop-downs start as empty handles and are filled in below, before a handler takes
  // its copy of `s`.
  Summary s{self, W("Output")(), W("Output")(), W("Output")(), {}, {}, {}};
  io::with_context(s.numer, [&] { io::display(ns, ns["OmWidget"].attr("table")(res["Numerical"])); });
  io::with_context(s.cate, [&] { io::display(ns, ns["OmWidget"].attr("table")(res["Categorical"])); });

  // Both attribute menus are built from a copy of the columns, so nothing done to the list here
  // can reach the data set's own.
  py::object names = ns["copy"].attr("deepcopy")(self.attr("DataSet").attr("columns"));
  py::object change_text = W("HTML")(py::arg("value") = "Update Attribute:", py::arg("layout") = width("20%"));
  s.change_feature = summary_dropdown(with_placeholder("Select", names), "Select");
  s.change_type = summary_dropdown(py::make_tuple("Type", "categorical", "numerical"), "Type");
  py::object change_butt = io::action_button(ns, "OK");
  py::object but_space = W("HBox")(py::arg("layout") = width("2px"));
  py::object revert_but_1 = io::action_button(ns, "", width("25px"), "history");
  py::object cr_butt =
      W("HBox")(io::list_of(change_butt, but_space, revert_but_1), py::arg("layout") = width("20%"));
  py::object space1 = W("Box")(py::arg("layout") = width("14%"));

  py::object exclude_text = W("HTML")(py::arg("value") = "Exclude Attribute:", py::arg("layout") = width("20%"));
  s.exclude_feature = summary_dropdown(with_placeholder("Select", names), "Select");

  // Opening the summary starts a new exclusion list, so exclusions made in an earlier summary of
  // this panel are gone. The list must exist before a click handler or the preparation form reads
  // it.
  self.attr("exclude_lis") = py::list();
  // `exclude_fea` redraws from these stored tables, so they have to be in place before its button
  // can be pressed.
  store_summary(self, res);

  // Each binding copies `s` as it is now, so the three drop-downs must be set by this point: a
  // member assigned later would stay empty in the handler's copy.
  on_click(change_butt, "change_fea_type", change_fea_type, s);
  on_click(revert_but_1, "revert_fea", revert_fea, s);
  py::object exclude_butt = io::action_button(ns, "OK");
  py::object revert_but_2 = io::action_button(ns, "", width("25px"), "history");
  on_click(exclude_butt, "exclude_fea", exclude_fea, s);
  // Both refresh buttons run the same function, so either one reloads both tables.
  on_click(revert_but_2, "revert_fea", revert_fea, s);
  py::object er_butt =
      W("HBox")(io::list_of(exclude_butt, but_space, revert_but_2), py::arg("layout") = width("20%"));

  // Spreads the width the children leave free: the parts of each row add up to 94% (four of 20%
  // and one of 14%).
  py::dict between;
  between["justify_content"] = "space-between";
  py::object change_box = W("HBox")(io::list_of(change_text, s.change_feature, s.change_type, cr_butt, space1),
                                    py::arg("layout") = io::layout(ns, between));
  // Takes the fifth of the row that the second drop-down fills in the row above. It stands after
  // the buttons, so the OK button of this row comes under the type menu.
  py::object space0 = W("Box")(py::arg("layout") = width("20%"));
  py::object exclude_box =
      W("HBox")(io::list_of(exclude_text, s.exclude_feature, er_butt, space0, W("Box")(py::arg("layout") = width("14%"))),
                py::arg("layout") = io::layout(ns, between));

  // The order of the children fixes the tab numbers used for the titles below: 0 is the numerical
  // table, 1 the categorical one.
  py::object summary_tab = io::with_class(W("Tab")(py::arg("children") = io::list_of(s.numer, s.cate)),
                                          "data-summary-tab");
  summary_tab.attr("set_title")(0, "Numerical Attributes");
  summary_tab.attr("set_title")(1, "Categorical Attributes");
  // The shape is passed to `format` as one argument, so a tuple (100, 5) reads "Data Shape:(100,
  // 5)".
  py::object shape = html(py::str("Data Shape:{}").attr("format")(res["Shape"]).cast<std::string>());
  py::object margin_top = ns["OmWidget"].attr("margin_top");
  return W("VBox")(io::list_of(shape, summary_tab, margin_top("5px"), change_box, margin_top("5px"), exclude_box,
                                 s.cap_out));
}

// ---- Data-preparation form ----

// The widgets the UPDATE callback reads.
struct Form {
  // Holds the widgets and not their values, so a handler with a copy of the struct reads what the
  // user has entered at the time of the click. `cap_out` takes the notices and `config_out` the
  // configuration table.
  py::object self, prepare_target, prepare_type, cv, holdout, ranseed, cap_out, config_out;
};

// Called by `report`, after an `apply` that succeeded, so these attributes describe the
// preparation in force and not an attempt that was refused.
void record_choice(const Form& f) {
  f.self.attr("inact_lis") = f.self.attr("exclude_lis");
  f.self.attr("target_f") = f.prepare_target.attr("value");
  f.self.attr("task_type") = f.prepare_type.attr("value");
  f.self.attr("cv_fold") = f.cv.attr("value");
  f.self.attr("test_ratio") = f.holdout.attr("value");
  f.self.attr("random_state") = f.ranseed.attr("value");
}

// The form's values applied to the data set, whole or not at all: a step that fails leaves the
// preparation in force as it was, so that training never meets half of a new one.
void apply(const Form& f) {
  py::object data_set = f.self.attr("DataSet");
  io::prepare_whole(data_set, [&] {
    // The three calls share one guarded callable, so a failure in the last, `prepare_splits`, also
    // takes back what `data_prepare` did. A step moved outside it would lose that.
    data_set.attr("data_prepare")(py::arg("inactive_feature") = f.self.attr("exclude_lis"),
                                  py::arg("target_feature") = f.prepare_target.attr("value"),
                                  py::arg("task_type") = f.prepare_type.attr("value"));
    data_set.attr("preprocessing")(py::arg("normalize_strategy") = "minmax");
    data_set.attr("prepare_splits")(py::arg("test_ratio") = f.holdout.attr("value"),
                                    py::arg("cv_fold") = f.cv.attr("value"),
                                    py::arg("random_state") = f.ranseed.attr("value"));
  });
}

// The panel takes the settings it applied, and the notice and the configuration table say so.
void report(const Form& f, const char* message) {
  // Recorded before the redraw below, because the configuration table is built from the panel
  // object.
  record_choice(f);
  io::show_notice(ns, f.cap_out, "info", message + io::left_out_text(f.self.attr("DataSet")), io::Quote::Double);
  // Called through the Python attribute, so a subclass that overrides `config_panel` gets its own
  // version shown.
  io::redraw(ns, f.config_out, [&] { f.self.attr("config_panel")(); });
}

// Whether the latest preparation of the panel took: None when it did, else why not. Those who
// follow the form's UPDATE read it to know whether the data set holds the form's values.
void note_failure(const Form& f, const std::optional<py::error_already_set>& failure) {
  // The error is kept as text, not as the exception object. The explicit `py::object` gives both
  // branches of the choice one type.
  f.self.attr("prepare_failure") = failure ? py::object(py::str(io::error_text(*failure))) : py::none();
}

// A refused update is said in the form, and the panel's settings and table keep the preparation
// in force.
void click_prepare(const Form& f) {
  // `attempt` hands a Python error back as a value, and an empty result means success. Both this
  // click and the default preparation go through `apply`, so they treat the form's values alike.
  auto failure = io::attempt([&] { apply(f); });
  // Set on both paths, so a success also clears the reason left by an earlier refusal.
  note_failure(f, failure);
  if (!failure) return report(f, "Update Data Preparation Done");
  io::show_notice(ns, f.cap_out, "error",
                  "Update Data Preparation Failed: " + io::escape_html(io::error_text(*failure)) +
                      " The preparation above stays in force.",
                  io::Quote::Double);
}

// A refused default preparation, when the caller keeps the form: the form is the user's way to
// another target or task, so the notice says to use it, and no configuration is shown as applied.
void refuse_default(const Form& f, const py::error_already_set& failure) {
  // Does not call `report`, so no setting is recorded on the panel and the configuration area
  // stays empty until an UPDATE succeeds.
  io::show_notice(ns, f.cap_out, "error",
                  "Default Data Preparation Failed: " + io::escape_html(io::error_text(failure)) +
                      " Choose another target or task type above and press UPDATE.",
                  io::Quote::Double);
}

// A bound given as None is left out of the call, so the widget's own default holds. The seed box
// passes no bounds and gets the 0 to 100 of BoundedIntText.
py::object number_box(const char* kind, py::object value, py::object min, py::object max, py::object step,
                      const char* justify = nullptr) {
  py::dict kwargs;
  kwargs["value"] = value;
  if (!min.is_none()) kwargs["min"] = min;
  if (!max.is_none()) kwargs["max"] = max;
  if (!step.is_none()) kwargs["step"] = step;
  kwargs["style"] = io::initial_style();
  kwargs["disabled"] = false;
  py::dict l;
  l["width"] = "auto";
  if (justify != nullptr) l["justify_content"] = justify;
  kwargs["layout"] = io::layout(ns, l);
  return W(kind)(**kwargs);
}

// A null width, justification or alignment is left out of the layout. `justify` comes before
// `align` in the arguments, so (children, nullptr, "flex-end", "center") pushes the children to
// the end of the column and centres them across it.
py::object column(py::list children, const char* w, const char* justify = nullptr, const char* align = nullptr) {
  py::dict l;
  if (w != nullptr) l["width"] = w;
  if (align != nullptr) l["align_items"] = align;
  if (justify != nullptr) l["justify_content"] = justify;
  return W("VBox")(children, py::arg("layout") = io::layout(ns, l));
}

// Builds the widgets, applies their starting values to the data set at once, then returns the
// form. The data set is therefore prepared by opening the form, before a click on UPDATE.
py::object data_prepare_panel(py::object self, bool show_failure) {
  Form f;
  f.self = self;
  py::object data_set = self.attr("DataSet");
  // Excluded attributes are left out of the target menu. The list is read here once, so an
  // exclusion made later changes what `apply` passes on but not this menu.
  py::list kept;
  for (py::handle name : data_set.attr("columns"))
    if (!io::contains(self.attr("exclude_lis"), name)) kept.append(name);
  f.cap_out = W("Output")();
  f.prepare_type = W("Dropdown")(py::arg("options") = py::make_tuple("Task Type", "Classification", "Regression"),
                                 py::arg("value") = "Task Type", py::arg("disabled") = false,
                                 py::arg("style") = io::initial_style());
  py::list options = with_placeholder("Select", kept);
  // The last attribute left is the default target: with columns a, b, y and b excluded, the
  // options are Select, a, y, and index 3 - 1 = 2 gives y.
  py::object target = options[py::len(options) - 1];
  f.prepare_target = W("Dropdown")(py::arg("options") = options, py::arg("value") = target,
                                   py::arg("disabled") = false, py::arg("style") = io::initial_style());
  // The default task follows the type of the default target. It is set once: no observer ties the
  // two menus, so picking another target leaves the task type as it is.
  bool numerical = io::equals_text(data_set.attr("meta_info")[target]["type"], "numerical");
  f.prepare_type.attr("value") = numerical ? "Regression" : "Classification";

  f.config_out = W("Output")();
  f.cv = number_box("BoundedIntText", py::int_(5), py::int_(0), py::int_(10), py::int_(1));
  f.ranseed = number_box("BoundedIntText", py::int_(0), py::none(), py::none(), py::none(), "flex-end");
  // A ratio between 0 and 1 that moves in steps of 0.01, starting with a fifth of the data as the
  // test part.
  f.holdout = number_box("BoundedFloatText", py::float_(0.2), py::int_(0), py::int_(1), py::float_(0.01));
  // `apply` reads the widgets, so each input of the form must exist and hold its default before
  // this line.
  auto failure = io::attempt([&] { apply(f); });
  // Stored before the choice below, so `prepare_failure` can be read on the panel even when the
  // error is thrown to the caller.
  note_failure(f, failure);
  if (!failure)
    report(f, "Default Data Preparation Done");
  else if (show_failure)
    refuse_default(f, *failure);
  else
    throw *failure;

  py::object update = io::action_button(ns, "UPDATE", width("100%"));
  // The handler takes its copy of `f` here, after the last member has been set.
  update.attr("on_click")(py::cpp_function([f](py::object) { click_prepare(f); }, py::name("click_prepare"),
                                           py::arg("b")));

  py::object margin_right = ns["OmWidget"].attr("margin_right");
  // Labels and inputs are separate columns matched by position: the first label stands beside the
  // first input of the next column, so both lists of a pair must keep the same order.
  py::object forms = io::with_class(
      W("HBox")(io::list_of(column(io::list_of(html("<p>Target Variable:</p>"), html("<p>CV Folds:</p>")), "100px"),
                              column(io::list_of(f.prepare_target, f.cv), "15%"), margin_right("10px"),
                              column(io::list_of(html("<p>Task Type:</p>"), html("<p>Test Ratio:</p>")), "70px"),
                              column(io::list_of(f.prepare_type, f.holdout), "15%"), margin_right("10px"),
                              column(io::list_of(html("<p>Random Seed:</p>")), "100px", "flex-end"),
                              column(io::list_of(f.ranseed), "15%", "flex-end"), margin_right("10px"),
                              io::with_class(column(io::list_of(update), nullptr, "flex-end", "center"),
                                             "split-btn")),
                py::arg("layout") = width("100%")),
      "form");
  return io::with_class(W("VBox")(io::list_of(forms, ns["OmWidget"].attr("divider")(), f.config_out, f.cap_out)),
                        "input-width-with-parent");
}

void config_panel(py::object self) {
  // This pandas option is global: it stays in force for other tables shown in the same Python
  // process.
  ns["pd"].attr("set_option")("display.max_colwidth", 200);
  // Kept on the panel as well as displayed, so the table can be read back from `config_info`.
  self.attr("config_info") = io::config_table(ns, self);
  io::display(ns, self.attr("config_info"));
}

}  // namespace

PYBIND11_MODULE(tabledeck, m) {
  m.doc() = "The data panel: data summary with type change and exclusion, and the data-preparation form.";
  // The functions above find `widgets`, `pd`, `copy` and `OmWidget` in `ns` by these names, so a
  // renamed import breaks them when they are called, not when they are compiled.
  ns.bind(m);
  ns.import_as("ipywidgets", "widgets");
  ns.import_as("pandas", "pd");
  ns.import_from("IPython.display", {"display", "clear_output"});
  ns.import_as("copy", "copy");
  ns.import_from("ombrix.dashboard.widgets", {"OmWidget"});

  io::PyClass(m, "TableDeck", "The data panel of one data set: its summary and its preparation form.")
      .def(
          "__init__", [](py::object self, py::object data_set) { self.attr("DataSet") = data_set; },
          py::arg("DataSet") = py::none())
      .def("data_summary_panel", data_summary_panel,
           "Return the data summary: shape, numerical and categorical tables, type change and exclusion.")
      .def("config_panel", config_panel, "Display the configuration table of the latest preparation; return None.")
      .def("data_prepare_panel", data_prepare_panel, py::arg("show_failure") = false,
           "Apply the default preparation to the data set and return the data-preparation form; when the "
           "default is refused, raise, or with `show_failure` say why in the form and return it all the same.");
}
