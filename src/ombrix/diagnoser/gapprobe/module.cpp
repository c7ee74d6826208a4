// ombrix.diagnoser.gapprobe: finds the regions where a model overfits (its test error far above
// the training error of the nearest training samples) or underfits (the reverse), over one or
// two features, reports them on the training and test data, and draws them.

#include "gapprobe.hpp"
#include "ombrix/diagnoser/leaf_walk.hpp"

namespace ombrix::gapprobe {
interop::Namespace ns;
}  // namespace ombrix::gapprobe

namespace gp = ombrix::gapprobe;
namespace py = pybind11;

PYBIND11_MODULE(gapprobe, m) {
  m.doc() = "Overfit and underfit detection: regions where the nearest-neighbour gap between test and "
            "training error passes a threshold.";
  gp::ns.bind(m);
  gp::ns.import_as("scipy", "scipy");
  gp::ns.import_as("numpy", "np");
  gp::ns.import_as("pandas", "pd");
  gp::ns.import_from("copy", {"copy"});
  gp::ns.import_as("matplotlib.pylab", "plt");
  gp::ns.import_from("matplotlib.colors", {"LinearSegmentedColormap"});
  gp::ns.import_from("IPython.display", {"display"});
  gp::ns.import_from("sklearn.neighbors", {"NearestNeighbors"});
  gp::ns.import_from("sklearn.base", {"is_regressor", "is_classifier"});
  gp::ns.import_from("sklearn.tree", {"DecisionTreeRegressor"});
  gp::ns.import_from("statsmodels.nonparametric.smoothers_lowess", {"lowess"});
  gp::ns.import_as("ipywidgets", "widgets");

  ombrix::diagnoser::define_leaf_walk(m, gp::ns);
  py::object base = gp::define_base_detector(m);
  gp::define_histogram_detector(m, base);
  gp::define_tree_detector(m, base);
  gp::define_overfit(m);
  gp::define_underfit(m);
}
