// ombrix.dashboard.sessionhub: the workflow object. `Experiment` loads a data set, prepares it,
// creates the model engine, and opens the data, exploration, training, interpretation,
// explanation, diagnosis and comparison panels.

#include "sessionhub.hpp"

#include "ombrix/interop/config_table.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::sessionhub {

interop::Namespace ns;

std::string failure_text(const py::error_already_set& error) { return interop::escape_html(interop::error_text(error)); }

void show_error(const std::string& text) { interop::display(ns, W("HTML")(interop::notice("error", text))); }

py::object W(const char* kind) { return interop::widget(ns, kind); }

namespace {

void init(py::object self, py::object platform) {
  self.attr("model_lis") = interop::list_of("ebm", "gaminet", "reludnn");
  py::dict names;
  names["ebm"] = "EBM";
  names["gaminet"] = "GAMI-Net";
  names["reludnn"] = "ReLU-DNN";
  self.attr("model_name_list") = names;
  for (const char* setting : {"inact_lis", "target_f", "task_type", "cv_fold", "test_ratio", "random_state",
                              "inpute_enable", "outlier_enable", "transform_enabl"})
    self.attr(setting) = "None";
  self.attr("tuned_leaderboard") = ns["pd"].attr("DataFrame")(py::list());
  self.attr("platform") = platform;
  if (interop::truthy(ns["is_notebook"]()) || interop::truthy(ns["is_colab"]()))
    ns["get_ipython"]().attr("events").attr("register")("pre_run_cell", ns["dispaly_css"]);
  py::dict uncropped;
  uncropped["bbox_inches"] = py::none();
  ns["InlineBackend"].attr("instance")().attr("print_figure_kwargs") = uncropped;
}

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
  self.attr("preprocess_config") = preprocess_defaults();
  ns["pd"].attr("set_option")("display.max_colwidth", 200);
  self.attr("config_info") = interop::config_table(ns, self);
  interop::display(ns, self.attr("config_info"));
}

// The imports, in the order the module binds them; `pkg_resources` only where setuptools still has it.
void bind_imports() {
  ns.import_as("ipywidgets", "widgets");
  ns.import_from("IPython.display", {"display", "clear_output", "Javascript", "HTML"});
  ns.import_as("numpy", "np");
  ns.import_as("pandas", "pd");
  ns.import_as("io", "io");
  ns.import_as("time", "time");
  ns.import_as("warnings", "warnings");
  ns.import_as_if_available("pkg_resources", "pkg_resources");
  ns.import_as("mlflow", "mlflow");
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
  ns.import_from("ombrix.dashboard.util", {"dispaly_css", "is_notebook", "expand_colab_cell_height", "is_colab"});
  ns.import_from("IPython", {"get_ipython"});
  // The kernel's inline figure back end, which ipykernel now takes from matplotlib-inline.
  ns.import_from("matplotlib_inline.config", {"InlineBackend"});
}

}  // namespace

}  // namespace ombrix::sessionhub

namespace py = pybind11;
namespace sh = ombrix::sessionhub;

PYBIND11_MODULE(sessionhub, m) {
  m.doc() = "The workflow object: data loading and preparation, the model engine, and the panels.";
  sh::ns.bind(m);
  sh::bind_imports();
  sh::bind_network_errors();
  sh::ns["warnings"].attr("filterwarnings")("ignore");

  // The shared defaults of `data_process`: made once, here.
  py::list no_include, no_exclude;
  ombrix::interop::PyClass(m, "Experiment",
                           "The workflow of one notebook: data set, preparation, model engine and panels.")
      .def("__init__", sh::init, py::arg("platform") = "jupyter")
      .def("config", sh::config, "Shows the configuration table of the current preparation.")
      .def("intake", sh::intake, py::arg("direct_data_name") = py::none(), py::arg("data") = py::none(),
           "Loads a data set: a built-in one by name, a data frame, or through a drop-down and an upload.")
      .def("data_process", sh::data_process, py::arg("feature_include") = no_include,
           py::arg("feature_exclude") = no_exclude, py::arg("target") = "", py::arg("test_ratio") = 0.2,
           py::arg("cv_fold") = 5, py::arg("random_state") = 0, py::arg("task_type") = py::none(),
           py::arg("with_display") = true, "Prepares the data set from the arguments.")
      .def("data_summary_show", sh::data_summary_show, "Shows a read-only summary of the data set.")
      .def("data_summary", sh::data_summary, "Shows the data panel's summary, with type change and exclusion.")
      .def("data_prepare", sh::data_prepare,
           "Shows the data panel's preparation form, which prepares the data set, and creates the model engine.")
      .def("eda", sh::eda, "Shows the exploration panel of the data set.")
      .def("get_raw_data", sh::get_raw_data, py::arg("show_summary") = true, "The loaded table, as a new frame.")
      .def("get_processed_data", sh::get_processed_data, "The prepared data, as the data set gives it.")
      .def("model_train", sh::model_train, "Shows the training page.")
      .def("get_model", sh::get_model, py::arg("reg_model_name"), "The estimator of a registered model.")
      .def("model_tune", sh::model_tune, "Shows the tuning notice.")
      .def("model_diagnose", sh::model_diagnose, "Opens the diagnosis panel on a registered model.")
      .def("get_model_config", sh::get_model_config, py::arg("reg_model_name") = "",
           "Shows the configuration of a registered model.")
      .def("register", sh::register_pipeline, py::arg("pipeline"), py::arg("name"),
           "Registers a pipeline in the model engine under a name.")
      .def("make_pipeline", sh::make_pipeline, py::arg("model"), py::arg("normalize") = true,
           py::arg("encode") = true, py::arg("normalize_encode") = true, py::arg("normalize_strategy") = "minmax",
           py::arg("encode_strategy") = "ordinal", "Wraps an estimator into the data set's preprocessing.")
      .def("model_interpret", sh::model_interpret, py::arg("model") = py::none(),
           "Opens the interpretation panel on a registered model, or on the given one.")
      .def("model_explain", sh::model_explain, py::arg("model") = py::none(),
           "Opens the explanation panel on a registered model, or on the given one.")
      .def("model_compare", sh::model_compare, py::arg("model1") = py::none(), py::arg("model2") = py::none(),
           "Opens the comparison panel on two or three registered models.");
}
