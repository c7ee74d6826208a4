// ombrix.dashboard.sessionhub: the workflow object. `Experiment` loads a data set, prepares it,
// creates the model engine, and opens the data, exploration, training, interpretation,
// explanation, diagnosis and comparison panels.

#include <stdexcept>
#include <string>

#include "sessionhub.hpp"

#include "ombrix/interop/config_table.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::sessionhub {

// The single definition of the namespace declared in the header. It is filled while the module is
// initialised, and the functions look names up in it when they run, so none of them may be called
// before that.
interop::Namespace ns;

// Already escaped, so the result can go straight to `show_error`; escaping it again would show the
// entities as text.
std::string failure_text(const py::error_already_set& error) { return interop::escape_html(interop::error_text(error)); }

// Puts `text` into the notice as markup. Callers must escape whatever comes from a user or an
// exception first, as `failure_text` does.
void show_error(const std::string& text) { interop::display(ns, W("HTML")(interop::notice("error", text))); }

py::object W(const char* kind) { return interop::widget(ns, kind); }

namespace {

// An engine made for an earlier table would train and diagnose that table's rows: after `intake`
// of another, only a preparation of the new one makes the engine its panels use.
bool engine_of_this_table(py::handle self) {
  // Before the first preparation there is no `experiment` attribute at all, which counts as no
  // engine.
  if (!py::hasattr(self, "experiment")) return false;
  // An engine without a `data` member, or with None in it, cannot be tied to a table and is
  // accepted.
  py::object data = py::getattr(self.attr("experiment"), "data", py::none());
  // Compares identity, not content. If table A is prepared and B is then loaded, the engine still
  // holds A and the result is false until B is prepared; loading an equal copy of A has the same
  // effect.
  return data.is_none() || data.is(self.attr("DataSet"));
}

// What is missing for `needs`, as the notice says it; empty when nothing is. A table comes
// first: preparing needs one.
std::string missing(py::handle self, Needs needs) {
  if (!py::hasattr(self, "DataSet")) return "No table is loaded. Load one first: exp.intake(data=...).";
  // Reached only when a table is present, because the engine test reads `self.DataSet`. With
  // `Needs::Table` the engine is not looked at, so a data panel opens even if the engine belongs
  // to an earlier table.
  if (needs == Needs::Engine && !engine_of_this_table(self))
    return "The data is not prepared yet. Prepare the data first: exp.data_prepare().";
  return "";
}

}  // namespace

// Works out the text once and uses its emptiness as the answer. On false the notice is already on
// screen, so the caller should just return without adding another.
bool ready(py::handle self, Needs needs) {
  const std::string text = missing(self, needs);
  if (text.empty()) return true;
  show_error(text);
  return false;
}

void require(py::handle self, Needs needs) {
  const std::string text = missing(self, needs);
  // pybind11 turns this exception into a Python RuntimeError. The text is plain, with no notice
  // markup around it.
  if (!text.empty()) throw std::runtime_error(text);
}

namespace {

void init(py::object self, py::object platform) {
  // These keys and those of `model_name_list` below must stay in step: the training panel receives
  // both, the list for the keys and the dict for their labels. A new family needs an entry in
  // each.
  self.attr("model_lis") = interop::list_of("ebm", "gaminet", "reludnn");
  py::dict names;
  names["ebm"] = "EBM";
  names["gaminet"] = "GAMI-Net";
  names["reludnn"] = "ReLU-DNN";
  self.attr("model_name_list") = names;
  // Gives the settings a value from the start, so reading one before any preparation does not
  // raise AttributeError. The value is the text "None", not Python's None, so an `is None` test on
  // it is false.
  for (const char* setting : {"inact_lis", "target_f", "task_type", "cv_fold", "test_ratio", "random_state",
                              "inpute_enable", "outlier_enable", "transform_enabl"})
    self.attr(setting) = "None";
  self.attr("tuned_leaderboard") = ns["pd"].attr("DataFrame")(py::list());
  self.attr("platform") = platform;
  // Outside IPython `get_ipython()` returns None, and reading `events` from it would fail, hence
  // the guard. The registered function then runs before each cell the user executes.
  if (interop::truthy(ns["is_notebook"]()) || interop::truthy(ns["is_colab"]()))
    ns["get_ipython"]().attr("events").attr("register")("pre_run_cell", ns["dispaly_css"]);
  // The inline back end crops figures to their content by default ("tight"); None keeps the full
  // figure size. The back end is a singleton, so this replaces the options for all figures in the
  // kernel, not just those of this object.
  py::dict uncropped;
  uncropped["bbox_inches"] = py::none();
  ns["InlineBackend"].attr("instance")().attr("print_figure_kwargs") = uncropped;
}

// Builds a new dict on each call, so changing the settings of one experiment cannot alter
// another's. Strategies are filled in even where their switch is off, as with `outlier` and
// "Drop".
py::dict preprocess_defaults() {
  py::dict config;
  config["impute"] = true;
  config["numeric_imputation_strategy"] = "median";
  config["categorical_imputation_strategy"] = "most_frequent";
  config["outlier"] = false;
  config["outlier_detection_strategy"] = "Drop";
  config["normalize"] = true;
  config["normalize_strategy"] = "min_max";
  config["binning"] = false;
  config["group_rare"] = false;
  config["binning_strategy"] = "quantile";
  config["bins_num"] = 10;
  config["group_ratio"] = 0.01;
  config["encode"] = true;
  config["encode_strategy"] = "ordinal";
  return config;
}

void config(py::object self) {
  // Set before the table is built, since `config_table` is given `self`. Each call puts the
  // defaults back in place of whatever the attribute held.
  self.attr("preprocess_config") = preprocess_defaults();
  // A global pandas option: it lets cells show up to 200 characters before they are cut, in the
  // user's own tables too.
  ns["pd"].attr("set_option")("display.max_colwidth", 200);
  self.attr("config_info") = interop::config_table(ns, self);
  interop::display(ns, self.attr("config_info"));
}

// The imports, in the order the module binds them; `pkg_resources` only where setuptools still has it.
void bind_imports() {
  // `W` finds widget classes through this binding, so nothing can be drawn without it. These
  // imports run during module initialisation, so a required package that is absent makes the
  // import of this module fail.
  ns.import_as("ipywidgets", "widgets");
  ns.import_from("IPython.display", {"display", "clear_output", "Javascript", "HTML"});
  ns.import_as("numpy", "np");
  ns.import_as("pandas", "pd");
  ns.import_as("io", "io");
  ns.import_as("time", "time");
  ns.import_as("warnings", "warnings");
  ns.import_as_if_available("pkg_resources", "pkg_resources");
  ns.import_as("mlflow", "mlflow");
  // The equivalent of `from matplotlib import pyplot as plt`.
  ns.import_from_as("matplotlib", "pyplot", "plt");
  ns.import_from("ombrix.data.base", {"DataSet"});
  ns.import_from("ombrix.models.base", {"Model"});
  ns.import_from("ombrix.data.prepstage", {"PrepStage"});
  ns.import_from("ombrix.data.intake", {"load_online_data"});
  ns.import_from("ombrix.dashboard.trainerdeck", {"ModelParameterPanel", "ModelTuningPanel", "ModelTrainingPanel"});
  ns.import_from("ombrix.dashboard.plots", {"PlotHeatmap", "PlotEffect", "PlotHBar"});
  ns.import_from("ombrix.dashboard.checkupdeck", {"CheckupDeck"});
  ns.import_from("ombrix.dashboard.reasondeck", {"ExplainPanel"});
  ns.import_from("ombrix.dashboard.insightdeck", {"InsightDeck"});
  ns.import_from("ombrix.dashboard.surveydeck", {"EdaPanel"});
  ns.import_from("ombrix.dashboard.tabledeck", {"TableDeck"});
  ns.import_from("ombrix.dashboard.versusdeck", {"ModelVersusDeck"});
  ns.import_from("ombrix.dashboard.widgets", {"OmWidget"});
  // Names are bound and looked up by their exact spelling. `dispaly_css` must read the same here,
  // in the module it comes from and in `init`.
  ns.import_from("ombrix.dashboard.util", {"dispaly_css", "is_notebook", "expand_colab_cell_height", "is_colab"});
  ns.import_from("IPython", {"get_ipython"});
  // The kernel's inline figure back end, which ipykernel now takes from matplotlib-inline.
  ns.import_from("matplotlib_inline.config", {"InlineBackend"});
  // The errors of a download that never reached its server (with the builtin ConnectionError
  // and TimeoutError), and the one of an answer that refused it.
  ns.import_from("urllib.error", {"URLError", "HTTPError"});
  // Raised when a host name cannot be resolved. HTTPError above is a subclass of URLError, so code
  // that tells a refusal from an unreachable server has to test for HTTPError first.
  ns.import_from("socket", {"gaierror"});
  // Derives directly from Exception, not from OSError as URLError and `gaierror` do, so a handler
  // for those would not catch it.
  ns.import_from("http.client", {"HTTPException"});
}

}  // namespace

}  // namespace ombrix::sessionhub

namespace py = pybind11;
namespace sh = ombrix::sessionhub;

PYBIND11_MODULE(sessionhub, m) {
  m.doc() = "The workflow object: data loading and preparation, the model engine, and the panels.";
  // The order matters: the namespace must be bound before the imports are stored in it, and the
  // imports must be done before `warnings` is looked up on the line after them.
  sh::ns.bind(m);
  sh::bind_imports();
  // Acts on the whole Python process, so warnings raised by the user's own cells are silenced as
  // well.
  sh::ns["warnings"].attr("filterwarnings")("ignore");

  // The shared defaults of `data_process`: made once, here.
  py::list no_include, no_exclude;
  // Attaches the free functions as methods, each taking the Python object as its first argument
  // `self`. State therefore lives in Python attributes, not in a C++ object. `register` is a
  // reserved word in C++, which is why that method is backed by `register_pipeline`. The two lists
  // above are single objects reused by each call that omits the argument, so `data_process` must
  // not modify them in place.
  ombrix::interop::PyClass(m, "Experiment",
                           "The workflow of one notebook: data set, preparation, model engine and panels.")
      .def("__init__", sh::init, py::arg("platform") = "jupyter")
      .def("config", sh::config, "Show the configuration table of the current preparation; return None.")
      .def("intake", sh::intake, py::arg("direct_data_name") = py::none(), py::arg("data") = py::none(),
           "Load a data set: a built-in one by name, the DataFrame `data`, or one chosen in a drop-down or uploaded.")
      .def("data_process", sh::data_process, py::arg("feature_include") = no_include,
           py::arg("feature_exclude") = no_exclude, py::arg("target") = "", py::arg("test_ratio") = 0.2,
           py::arg("cv_fold") = 5, py::arg("random_state") = 0, py::arg("task_type") = py::none(),
           py::arg("with_display") = true, "Prepare the data set with the given features, target, task type and splits, and create the model engine.")
      .def("data_summary_show", sh::data_summary_show, "Show a read-only summary of the data set; return None.")
      .def("data_summary", sh::data_summary, "Show the data panel's summary, with type change and exclusion; return None.")
      .def("data_prepare", sh::data_prepare,
           "Show the data panel's preparation form, which prepares the data set, and create the model engine; a "
           "refused default is said in the form, whose first UPDATE that takes creates the engine.")
      .def("eda", sh::eda, "Show the exploration panel of the data set; return None.")
      .def("get_raw_data", sh::get_raw_data, py::arg("show_summary") = true, "Return the loaded table as a new DataFrame, showing its summary when `show_summary` is true.")
      .def("get_processed_data", sh::get_processed_data, "Return the prepared data, as the data set gives it.")
      .def("model_train", sh::model_train, "Show the training page; return None.")
      .def("get_model", sh::get_model, py::arg("reg_model_name"), "Return the estimator of the model registered as `reg_model_name`.")
      .def("model_tune", sh::model_tune, "Show the notice that tuning is not available here; return None.")
      .def("model_diagnose", sh::model_diagnose, "Show a drop-down of the registered models; choosing one shows its diagnosis panel.")
      .def("get_model_config", sh::get_model_config, py::arg("reg_model_name") = "",
           "Show the parameters of the model registered as `reg_model_name`; return None.")
      .def("register", sh::register_pipeline, py::arg("pipeline"), py::arg("name"),
           "Register `pipeline` in the model engine as `name` and show a notice; return None.")
      .def("make_pipeline", sh::make_pipeline, py::arg("model"), py::arg("normalize") = true,
           py::arg("encode") = true, py::arg("normalize_encode") = true, py::arg("normalize_strategy") = "minmax",
           py::arg("encode_strategy") = "ordinal", "Return the engine's pipeline of the data set's preprocessing followed by the estimator `model`.")
      .def("model_interpret", sh::model_interpret, py::arg("model") = py::none(),
           "Show the interpretation panel of a registered model chosen in a drop-down, or of the model object `model` "
           "(a pipeline offering `estimator` and `get_feature_names`, registered as \"custom_model\") when given.")
      .def("model_explain", sh::model_explain, py::arg("model") = py::none(),
           "Show the explanation panel of a registered model chosen in a drop-down, or of the model object `model` "
           "(a pipeline offering `estimator` and `get_feature_names`, registered as \"custom_model\") when given.")
      .def("model_compare", sh::model_compare, py::arg("model1") = py::none(), py::arg("model2") = py::none(),
           "Show drop-downs of the registered models; \"Compare\" shows the comparison panel of the chosen two or three.");
}
