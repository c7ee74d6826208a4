// WeakSpot: the front end a caller works with. It keeps the settings and the data, builds the
// slicing strategy named by `method`, and shows or returns the weak regions of one or two features.

#include <string>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/diagnoser/front_end.hpp"

namespace ombrix::frailscan {

namespace {

// The strategy for each method, and the front-end setting it receives besides the three every
// strategy gets (`estimator`, `threshold_ratio`, `feature_names`) and `min_support`.
const std::vector<diagnoser::Strategy> kStrategies = {
    {"tree", "TreeSlicing", "max_depth"},
    {"hdr", "HDRSlicing", nullptr},
    {"xgb", "EnsembleTreeSlicing", "n_estimators"},
    {"histogram", "HistogramSlicing", "n_bins"},
};

// The one `names` list goes both into the strategy and into what is stored, so the two agree on
// what the columns are called.
void fit(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y) {
  // Everything is checked and built before anything is stored: a refused fit leaves the earlier one whole.
  py::list names = diagnoser::fit_names(ns, self, train_x, test_x);
  // The list names the attributes handed over for any method, and the matching row of
  // `kStrategies` adds at most one more. With method "tree" that is `max_depth`, so `n_bins` and
  // `n_estimators` have no effect; "hdr" has a null entry and adds none.
  py::object diag = diagnoser::build_strategy(ns, self, kStrategies, {"estimator", "threshold_ratio", "feature_names"},
                                              names);
  // An empty `diag` means that no row of `kStrategies` has this method. The names in the message
  // are written by hand, so a new row in the table needs a new name here. `repr` keeps the quotes,
  // which tells the text "None" from a real None.
  if (!diag)
    throw py::value_error("Unknown method " + py::repr(self.attr("method")).cast<std::string>() +
                          ": choose \"histogram\", \"hdr\", \"tree\" or \"xgb\".");
  diagnoser::keep_fit(self, train_x, train_y, test_x, test_y, names, diag);
}

// Both names come before both positions, here and in the bindings. All four are plain
// `py::object`, so a swapped pair would still compile and would choose the wrong feature.
py::list parse_params(py::object self, py::object feature_name0, py::object feature_name1, py::object feature_id0,
                      py::object feature_id1) {
  return diagnoser::chosen_features(self, feature_name0, feature_name1, feature_id0, feature_id1);
}

py::object diagnose(py::object self, py::object feature_name0, py::object feature_name1, py::object feature_id0,
                    py::object feature_id1) {
  return diagnoser::analyze_chosen(self, feature_name0, feature_name1, feature_id0, feature_id1);
}

// The two texts at the end of the call are the fixed parts of the printed cut-off line; their
// spaces belong to the output.
void show(py::object self, py::object feature_name0, py::object feature_name1, py::object feature_id0,
          py::object feature_id1, py::object figsize, py::object plot_response) {
  diagnoser::show_chosen(ns, self, feature_name0, feature_name1, feature_id0, feature_id1, figsize, plot_response,
                         "Weak Regions cut-off at test ", ": ");
}

}  // namespace

// This text becomes the Python class's help. Its example picks one feature by name and the other
// by position, which the separate arguments of `show` allow.
constexpr const char* kWeakSpotDoc = R"(Detect weak regions based on 1D or 2D features.

The slicing strategy is chosen by `method`: "histogram", "hdr", "tree" or "xgb".

Example
-------
>>> detector = WeakSpot(estimator, threshold_ratio=1.2, method="tree", min_support=20)
>>> detector.fit(train_x, train_y, test_x, test_y)
>>> detector.show(feature_name0="X0", feature_id1=4)
)";

void define_weak_spot(const py::module_& m) {
  interop::PyClass cls(m, "WeakSpot", kWeakSpotDoc);
  // Default values are turned into Python objects once, when the method is defined, and are shared
  // by later calls. `figsize` is a tuple, so no call can alter it for the next one.
  cls.def(
         "__init__",
         [](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
            py::object method, py::object n_bins, py::object max_depth, py::object n_estimators,
            py::object min_support) {
           // The constructor only stores; an unknown `method` is refused in `fit`, not here. The
           // attribute names must match the strings in `fit` and `kStrategies`, since the settings
           // are looked up by those strings.
           self.attr("estimator") = estimator;
           self.attr("feature_names") = feature_names;
           self.attr("threshold_ratio") = threshold_ratio;
           self.attr("method") = method;
           self.attr("n_bins") = n_bins;
           self.attr("max_depth") = max_depth;
           self.attr("n_estimators") = n_estimators;
           self.attr("min_support") = min_support;
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.2,
         py::arg("method") = "tree", py::arg("n_bins") = 10, py::arg("max_depth") = 3, py::arg("n_estimators") = 50,
         py::arg("min_support") = 20)
      .def("fit", fit, py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
           "Keep the training and test data and build the slicing strategy of `method`; return None.")
      .def("parse_params", parse_params, py::arg("feature_name0"), py::arg("feature_name1"), py::arg("feature_id0"),
           py::arg("feature_id1"), "Return the list of the one or two feature names that the names or positions choose.")
      .def("show", show, py::arg("feature_name0") = py::none(), py::arg("feature_name1") = py::none(),
           py::arg("feature_id0") = py::none(), py::arg("feature_id1") = py::none(),
           py::arg("figsize") = py::make_tuple(6, 5), py::arg("plot_response") = false,
           "Analyse the chosen feature or pair, draw its weak regions, print the cut-off line and display the "
           "region table; return None.")
      .def("diagnose", diagnose, py::arg("feature_name0") = py::none(), py::arg("feature_name1") = py::none(),
           py::arg("feature_id0") = py::none(), py::arg("feature_id1") = py::none(),
           "Analyse the chosen feature or pair and return its region table, or a text when no region is weak.");
}

}  // namespace ombrix::frailscan
