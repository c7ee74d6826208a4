// ManualSlicing: the sample counts and mean scores of a box the caller names, on the training
// and the test data.

#include "frailscan.hpp"

namespace ombrix::frailscan {

namespace {

constexpr const char* kManualDoc = R"(Specify a weak region by manually specifying a slice condition.

Example
-------
>>> score_config = {"score_name": "FP rate",
...                 "greater_is_better": False,
...                 "score_func": lambda label, pred: ((label == 0) & (pred == 1)).astype(int)}
>>> slicer = ManualSlicing(estimator=classifier, score_config=score_config)
>>> slicer.analyze(train_x, train_y, test_x, test_y,
...                slice_config={"X2": {"lb": 0, "ub": 0.2}, "X5": {"lb": -np.inf, "ub": 0.8}})
)";

}  // namespace

void define_manual_slicing(const py::module_& m) {
  interop::PyClass(m, "ManualSlicing", kManualDoc)
      .def(
          "__init__",
          [](py::object self, py::object estimator, py::object feature_names, py::object score_config) {
            self.attr("estimator") = estimator;
            self.attr("score_config") = score_config;
            self.attr("feature_names") = feature_names;
            set_up_scoring(self, estimator, score_config);
          },
          py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("score_config") = py::none());
}

}  // namespace ombrix::frailscan
