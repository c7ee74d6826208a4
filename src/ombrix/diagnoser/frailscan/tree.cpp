// TreeSlicing: weak regions from the leaves of a shallow decision tree fitted to the model's
// per-sample scores over one or two features. `dfs` walks the tree lazily, recursing through the
// instance's own `dfs`, and `fit` takes every rule from the root through it. The weak leaves
// become regions clipped to the data's range.

#include <cstdint>
#include <utility>

#include "frailscan.hpp"
#include "ombrix/core/leaf_rules.hpp"
#include "ombrix/diagnoser/leaf_walk.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::frailscan {

using interop::truthy;

namespace {

constexpr const char* kTreeDoc = R"(Tree based slicing for analyzing 1D or 2D features.

Example
-------
>>> slicer = TreeSlicing(estimator=estimator)
>>> slicer.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
>>> slicer.global_visualize()
>>> slicer.local_visualize(region_id=0)
)";

constexpr const char* kTooManyFeatures = "Only Support at most two slicing features.";
constexpr const char* kWho = "the tree slicer";

/// `np.asarray(value)`.
py::array as_array(py::handle value) { return ns["np"].attr("asarray")(value); }

/// The class position whose share a node's value gives: with two classes or more, the second.
constexpr std::size_t kSharedClass = 1;

/// A classifier tree's node table: per node the share of class position 1 with the tree's arrays.
py::object node_table(py::handle tree_estimator) {
  py::object tree = tree_estimator.attr("tree_");
  auto weights = py::array_t<double, py::array::forcecast>::ensure(as_array(tree.attr("value")));
  if (!weights) throw py::error_already_set();
  if (weights.ndim() != 3 || weights.shape(1) < 1)
    throw py::value_error("the tree's value must hold one row of class weights per node");
  const std::size_t n_nodes = static_cast<std::size_t>(weights.shape(0));
  const std::size_t n_classes = static_cast<std::size_t>(weights.shape(2));
  py::array_t<double> shares(static_cast<py::ssize_t>(n_nodes));
  double* out = shares.mutable_data();
  if (n_classes >= 2) {
    const char* row = reinterpret_cast<const char*>(weights.data());
    const std::ptrdiff_t node_stride = weights.strides(0), class_stride = weights.strides(2);
    py::gil_scoped_release unlocked;
    core::class_shares(row, n_nodes, node_stride, n_classes, class_stride, kSharedClass, out);
  } else {
    // Scores of one class only: every sample of a node scores that class, so the share of
    // samples scoring 1 is 1 when that class is 1 and 0 otherwise.
    py::object only = tree_estimator.attr("classes_")[py::int_(0)];
    const double share = truthy(only.attr("__eq__")(1)) ? 1.0 : 0.0;
    for (std::size_t i = 0; i < n_nodes; ++i) out[i] = share;
  }
  py::dict columns;
  columns["value"] = shares;
  for (const char* field : {"n_node_samples", "feature", "threshold", "children_left", "children_right"})
    columns[field] = tree.attr(field);
  return ns["pd"].attr("DataFrame")(columns);
}

void fit(py::object self, py::object x, py::object y, py::object fnames) {
  const auto [fidx, scores] = score_rows(self, x, y, fnames, kWho);
  if (fidx.empty() || fidx.size() > 2) throw py::value_error(kTooManyFeatures);

  // In the tree, feature 0 is the column fidx[0] and feature 1 the column fidx[1].
  py::object tree_estimator = self.attr("tree_estimator");
  tree_estimator.attr("fit")(interop::columns_at(x, fidx), scores);
  py::object tree = truthy(ns["is_classifier"](tree_estimator)) ? node_table(tree_estimator)
                                                                 : py::object(tree_estimator.attr("tree_"));
  py::list rules(self.attr("dfs")(tree, 0, py::dict()));
  self.attr("rule_list") = rules;
  self.attr("weak_region") = py::list();
  self.attr("weak_region") = diagnoser::leaf_regions(ns, self, rules, x, fidx);
}

// Draws the fitted tree with its splits labelled by the slicing features' names.
void visualize_tree(py::object self, py::object figsize) {
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  py::object feature_names = self.attr("feature_names");
  py::list names;
  for (py::handle position : self.attr("fidx")) names.append(feature_names[position]);
  ns["plot_tree"](self.attr("tree_estimator"), py::arg("filled") = true, py::arg("feature_names") = names);
  plt.attr("show")();
}

}  // namespace

void define_tree_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass cls(m, "TreeSlicing", kTreeDoc, py::make_tuple(base));
  cls.def(
         "__init__",
         [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                py::object threshold, py::object max_depth, py::object min_support, py::object score_config) {
           init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
           self.attr("max_depth") = max_depth;
           py::object kind =
               by_estimator_kind(self.attr("estimator"), "DecisionTreeRegressor", "DecisionTreeClassifier");
           if (kind)
             self.attr("tree_estimator") = kind(py::arg("max_depth") = max_depth,
                                                py::arg("min_samples_leaf") = diagnoser::tree_leaf_size(min_support));
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = kThresholdRatio,
         py::arg("threshold") = py::none(), py::arg("max_depth") = 3, py::arg("min_support") = kMinSupport,
         py::arg("score_config") = py::none());
  diagnoser::define_tree_dfs(cls);
  cls.def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"),
          "Fit the slicing tree on the features `fnames` of x and the per-sample scores, and keep its weak leaves "
          "in `weak_region`; return None.")
      .def("visualize_tree", visualize_tree, py::arg("figsize") = py::make_tuple(14, 6),
           "Draw the fitted slicing tree; return None.");
}

}  // namespace ombrix::frailscan
