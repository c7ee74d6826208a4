// ombrix.diagnoser.frailscan: finds the weak regions of a fitted model (slices of one or two
// features where its per-sample score is markedly worse than on average), reports them on the
// training and test data, and draws them.

#include "frailscan.hpp"
#include "ombrix/diagnoser/leaf_walk.hpp"

namespace ombrix::frailscan {
interop::Namespace ns;
}  // namespace ombrix::frailscan

namespace fs = ombrix::frailscan;
namespace py = pybind11;

PYBIND11_MODULE(frailscan, m) {
  m.doc() = "Weak-spot detection: histogram, density, tree and ensemble slicing of a model's scores.";
  fs::ns.bind(m);
  fs::ns.import_as("scipy", "scipy");
  fs::ns.import_as("numpy", "np");
  fs::ns.import_as("pandas", "pd");
  fs::ns.import_from("copy", {"copy"});
  fs::ns.import_as("matplotlib.pylab", "plt");
  fs::ns.import_from("matplotlib.colors", {"LinearSegmentedColormap"});
  fs::ns.import_from("IPython.display", {"display"});
  fs::ns.import_from("sklearn.neighbors", {"KernelDensity"});
  fs::ns.import_from("sklearn.base", {"is_regressor", "is_classifier"});
  fs::ns.import_from("sklearn.tree", {"DecisionTreeRegressor", "DecisionTreeClassifier", "plot_tree"});
  fs::ns.import_from("xgboost", {"XGBRegressor", "XGBClassifier"});
  fs::ns.import_from("statsmodels.nonparametric.smoothers_lowess", {"lowess"});
  fs::ns.import_as("ipywidgets", "widgets");

  ombrix::diagnoser::define_leaf_walk(m, fs::ns);
  py::object base = fs::define_base_slicing(m);
  fs::define_histogram_slicing(m, base);
  fs::define_hdr_slicing(m, base);
  fs::define_tree_slicing(m, base);
  fs::define_ensemble_tree_slicing(m, base);
  fs::define_manual_slicing(m);
  fs::define_weak_spot(m);
}
