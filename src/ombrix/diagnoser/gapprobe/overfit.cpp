// OverFit, and the front-end body it shares with UnderFit: the settings, the data, the detector
// built for `method`, and the regions of one or two features shown or handed back.

#include <cctype>
#include <string>
#include <vector>

#include "gapprobe.hpp"
#include "ombrix/diagnoser/front_end.hpp"

namespace ombrix::gapprobe {

namespace {

// "Detect <overfit> regions based on 1D or 2D features." and a usage example of class `name`.
std::string front_end_doc(const std::string& name, std::string mode) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold. The string was taken by value, so the caller's word keeps its
  // capital: "Overfit" reads "overfit" only in the documentation.
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "Detect " + mode + " regions based on 1D or 2D features.\n\nExample\n-------\n>>> detector = " + name +
         "(estimator, threshold_ratio=1.2, method=\"tree\", n_neighbors=1, min_support=20)\n"
         ">>> detector.fit(train_x, train_y, test_x, test_y)\n"
         ">>> detector.show(feature_name0=\"X0\", feature_id1=4)\n";
}

// The detector for each method, and the one setting it gets besides the shared ones.
const std::vector<diagnoser::Strategy> kDetectors = {{"tree", "TreeDetector", "max_depth"},
                                                     {"histogram", "HistogramDetector", "n_bins"}};

void fit(py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y,
         const std::string& mode) {
  // Everything is checked and built before anything is stored: a refused fit leaves the earlier
  // one whole, its data with the detector fitted to them.
  py::list names = diagnoser::fit_names(ns, self, train_x, test_x);
  py::dict given;
  given["mode"] = mode;
  py::object diag = diagnoser::build_strategy(
      ns, self, kDetectors, {"estimator", "feature_names", "threshold_ratio", "n_neighbors"}, names, given);
  if (!diag)
    throw py::value_error("Unknown method " + py::repr(self.attr("method")).cast<std::string>() +
                          ": choose 'tree' or 'histogram'.");
  diagnoser::keep_fit(self, train_x, train_y, test_x, test_y, names, diag);
}

// For the overfit front end the printed line starts "Overfit Regions cut-off at test - train ";
// the mode word is the one part that differs between the two classes.
void show(py::object self, py::object feature_name0, py::object feature_name1, py::object feature_id0,
          py::object feature_id1, py::object figsize, py::object plot_response, const std::string& mode) {
  diagnoser::show_chosen(ns, self, feature_name0, feature_name1, feature_id0, feature_id1, figsize, plot_response,
                         mode + " Regions cut-off at test - train ", " gap: ");
}

}  // namespace

// The lambdas below are thin: they add the mode word and hand over to the free functions above, so
// a change there reaches both front ends.
void define_front_end(const py::module_& m, const char* name, const char* mode) {
  // An owned copy, captured by value in the lambdas, because they stay callable long after this
  // function and its pointer argument are gone.
  const std::string word = mode;
  interop::PyClass cls(m, name, front_end_doc(name, word).c_str());
  cls.def(
         "__init__",
         [](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
            py::object n_neighbors, py::object method, py::object n_bins, py::object max_depth,
            py::object min_support) {
           // Settings are stored unchecked; an unknown `method` is refused only in `fit`. The
           // attribute names must stay as they are, since `fit` reads them by name, `n_bins` and
           // `max_depth` through the detector table.
           self.attr("estimator") = estimator;
           self.attr("feature_names") = feature_names;
           self.attr("threshold_ratio") = threshold_ratio;
           self.attr("n_neighbors") = n_neighbors;
           self.attr("method") = method;
           self.attr("n_bins") = n_bins;
           self.attr("max_depth") = max_depth;
           self.attr("min_support") = min_support;
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.2,
         py::arg("n_neighbors") = 1, py::arg("method") = "tree", py::arg("n_bins") = 10, py::arg("max_depth") = 3,
         py::arg("min_support") = 20)
      .def(
          "fit",
          [word](py::object self, py::object train_x, py::object train_y, py::object test_x, py::object test_y) {
            fit(self, train_x, train_y, test_x, test_y, word);
          },
          py::arg("train_x"), py::arg("train_y"), py::arg("test_x"), py::arg("test_y"),
          "Keep the training and test data and build the detector of `method`; return None.")
      .def("parse_params", diagnoser::chosen_features, py::arg("feature_name0"), py::arg("feature_name1"), py::arg("feature_id0"),
           py::arg("feature_id1"), "Return the list of the one or two feature names that the names or positions choose.")
      // The analysis itself is the result: its report table, or the text of an analysis without regions.
      .def("diagnose", diagnoser::analyze_chosen, py::arg("feature_name0") = py::none(), py::arg("feature_name1") = py::none(),
           py::arg("feature_id0") = py::none(), py::arg("feature_id1") = py::none(),
           "Analyse the chosen feature or pair and return its region table, or a text when no region is found.")
      .def(
          "show",
          [word](py::object self, py::object feature_name0, py::object feature_name1, py::object feature_id0,
                 py::object feature_id1, py::object figsize, py::object plot_response) {
            show(self, feature_name0, feature_name1, feature_id0, feature_id1, figsize, plot_response, word);
          },
          py::arg("feature_name0") = py::none(), py::arg("feature_name1") = py::none(),
          py::arg("feature_id0") = py::none(), py::arg("feature_id1") = py::none(),
          py::arg("figsize") = py::make_tuple(6, 5), py::arg("plot_response") = false,
          "Analyse the chosen feature or pair, draw its regions, print the cut-off line and display the region "
          "table; return None.");
}

// The class name and the mode word differ in capitals on purpose of use: the detector receives
// "Overfit", the same text as `kMode`.
void define_overfit(const py::module_& m) { define_front_end(m, "OverFit", "Overfit"); }

}  // namespace ombrix::gapprobe
