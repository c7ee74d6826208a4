// ombrix.automl.tune: cross-validated hyper-parameter search with a TPE or random-search
// optimiser, one MLflow run per trial, nine default search spaces and a bi-objective Pareto plot.

#include <string>

#include "tune.hpp"

namespace ombrix::tune {
interop::Namespace ns;
}  // namespace ombrix::tune

namespace tn = ombrix::tune;
namespace py = pybind11;

PYBIND11_MODULE(tune, m) {
  m.doc() = "Hyper-parameter search: Tuner, CustomHPO, default search spaces and the Pareto plot.";
  tn::ns.bind(m);
  // Importing the search silences warnings for the whole process, before anything else loads.
  tn::ns.import_as("warnings", "warnings");
  tn::ns["warnings"].attr("filterwarnings")("ignore");

  tn::ns.import_as("time", "time");
  tn::ns.import_as("mlflow", "mlflow");
  tn::ns.import_as("numpy", "np");
  tn::ns.import_as("matplotlib.pylab", "plt");
  tn::ns.import_from("sklearn.base", {"clone"});
  tn::ns.import_from("sklearn.model_selection", {"cross_val_score", "KFold", "StratifiedKFold"});
  tn::ns.import_from("sklearn.metrics", {"get_scorer"});
  tn::ns.import_from("IPython.display", {"display"});
  // The optimisers are sibling modules of this one's package.
  const std::string name = m.attr("__name__").cast<std::string>();
  const std::string package = name.substr(0, name.rfind('.'));
  tn::ns.import_from((package + ".tpe").c_str(), {"TPE"});
  tn::ns.import_from((package + ".random_search").c_str(), {"RandomSearch"});

  tn::define_default_spaces(m);
  tn::define_pareto_plot(m);
  tn::define_tuner(m);
  tn::define_custom_hpo(m);
}
