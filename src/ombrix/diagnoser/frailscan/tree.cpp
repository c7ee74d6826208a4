// TreeSlicing: weak regions from the leaves of a shallow decision tree fitted to the model's
// per-sample scores over one or two features. `dfs` walks the tree lazily, recursing through the
// instance's own `dfs`; `fit` takes every rule from the root in one native pass over the node
// arrays unless `dfs` is overridden. The weak leaves become regions clipped to the data's range.

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/core/leaf_rules.hpp"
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

/// `np.asarray(value)`.
py::array as_array(py::handle value) { return ns["np"].attr("asarray")(value); }

/// The tree's per-node array `field` as `T`, converted only when it holds another type.
template <typename T>
py::array node_array(py::handle tree, const char* field) {
  py::object raw = as_array(tree.attr(field));
  auto typed = py::array_t<T, py::array::forcecast>::ensure(raw);
  if (!typed) throw py::error_already_set();
  if (typed.ndim() != 1) throw py::value_error(std::string("the tree's ") + field + " must hold one entry per node");
  return std::move(typed);
}

/// Per node, the first element of the node's entry of `field` flattened, in the field's own type.
py::object first_elements(py::handle tree, const char* field) {
  py::array all = as_array(tree.attr(field));
  if (all.ndim() == 0) throw py::value_error(std::string("the tree's ") + field + " must hold one entry per node");
  if (all.ndim() == 1) return std::move(all);
  py::object rows = all.attr("reshape")(all.shape(0), -1);
  return rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
}

/// `x[:, columns]` for a column position or a list of them.
py::object columns_of(py::handle x, py::handle columns) {
  return x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
}

/// A bound as the walk writes it: the split value as a numpy float, an open side as a float.
py::object bound_value(double v) {
  if (std::isinf(v)) return py::float_(v);
  return ns["np"].attr("float64")(v);
}

// ---- The walk, one node per call ----

/// `dict(value)`: a new dictionary with the entries of `value`, in their order.
py::object dict_of(py::handle value) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(value);
}

/// `{k: dict(v) for k, v in rule.items()}`: new outer and inner dictionaries with the same bounds.
py::dict two_level_copy(py::handle rule) {
  py::dict copy;
  for (py::handle item : rule.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    copy[pair[0]] = dict_of(pair[1]);
  }
  return copy;
}

/// Narrows the bounds under `key` for one branch at `threshold`: a left branch takes the smaller
/// "ub", a right branch the larger "lb" (the threshold on ties, as `min` and `max` do); a key
/// first met gets {"ub": threshold, "lb": -inf} on the left and {"lb": threshold, "ub": inf} on
/// the right.
void narrow(py::dict& rule, py::handle key, py::handle threshold, bool left) {
  if (!rule.contains(key)) {
    py::dict bounds;
    if (left) {
      bounds["ub"] = threshold;
      bounds["lb"] = py::float_(-INFINITY);
    } else {
      bounds["lb"] = threshold;
      bounds["ub"] = py::float_(INFINITY);
    }
    rule[key] = bounds;
    return;
  }
  py::object bounds = rule[key];
  const char* side = left ? "ub" : "lb";
  py::object present = bounds[side];
  const int tighter = PyObject_RichCompareBool(present.ptr(), threshold.ptr(), left ? Py_LT : Py_GT);
  if (tighter < 0) throw py::error_already_set();
  bounds[side] = tighter ? present : py::reinterpret_borrow<py::object>(threshold);
}

/// `np.ravel(value)[0]`.
py::object first_element(py::handle value) { return ns["np"].attr("ravel")(value)[py::int_(0)]; }

/// The iterator that one call of `dfs` returns, run like a generator: nothing is read before
/// the first `next`; a leaf gives its one rule; an inner node gives every rule of
/// `self.dfs(tree, left_idx, rule_left)` and only then builds `rule_right` and gives every rule
/// of `self.dfs(tree, right_idx, rule_right)`. An error ends the walk.
class LeafRuleWalk {
 public:
  LeafRuleWalk(py::object self, py::object tree, py::object node, py::object rule)
      : self_(std::move(self)), tree_(std::move(tree)), node_(std::move(node)), rule_(std::move(rule)) {}

  py::object next() {
    try {
      for (;;) {
        switch (stage_) {
          case Stage::Start: {
            py::object feature = tree_.attr("feature")[node_];
            threshold_ = tree_.attr("threshold")[node_];
            if (feature.equal(py::int_(core::kLeafFeature))) {
              py::dict record;
              record["splits"] = rule_;
              record["values"] = first_element(tree_.attr("value")[node_]);
              record["counts"] = first_element(tree_.attr("n_node_samples")[node_]);
              finish();
              return std::move(record);
            }
            key_ = py::reinterpret_steal<py::object>(PyUnicode_Concat(py::str("f").ptr(), py::str(feature).ptr()));
            if (!key_) throw py::error_already_set();
            branch_ = descend(true);
            stage_ = Stage::Left;
            break;
          }
          case Stage::Left:
            if (py::object rule = step()) return rule;
            branch_ = descend(false);
            stage_ = Stage::Right;
            break;
          case Stage::Right:
            if (py::object rule = step()) return rule;
            finish();
            break;
          case Stage::Done:
            throw py::stop_iteration();
        }
      }
    } catch (...) {
      finish();
      throw;
    }
  }

  /// Lets the garbage collector see the objects the walk holds.
  int traverse(visitproc visit, void* arg) const {
    for (const py::object* held : {&self_, &tree_, &node_, &rule_, &key_, &threshold_, &branch_})
      Py_VISIT(held->ptr());
    return 0;
  }

  /// Drops everything the walk holds; it gives no more rules.
  void finish() {
    stage_ = Stage::Done;
    self_ = tree_ = node_ = rule_ = key_ = threshold_ = branch_ = py::object();
  }

 private:
  enum class Stage { Start, Left, Right, Done };

  /// The walk of one child, with the bounds copied and narrowed for its branch.
  py::object descend(bool left) {
    py::dict rule = two_level_copy(rule_);
    py::object child = tree_.attr(left ? "children_left" : "children_right")[node_];
    narrow(rule, key_, threshold_, left);
    return py::iter(self_.attr("dfs")(tree_, child, rule));
  }

  /// The next rule of the child's walk, or null when that walk is done.
  py::object step() {
    // Each level of the tree nests one call, so a tree with a cycle ends in RecursionError.
    if (Py_EnterRecursiveCall(" in the leaf-rule walk")) throw py::error_already_set();
    PyObject* rule = PyIter_Next(branch_.ptr());
    Py_LeaveRecursiveCall();
    if (rule) return py::reinterpret_steal<py::object>(rule);
    if (PyErr_Occurred()) throw py::error_already_set();
    branch_ = py::object();
    return py::object();
  }

  py::object self_, tree_, node_, rule_;
  py::object key_, threshold_;  // of the inner node being walked
  py::object branch_;           // the child walk in progress
  Stage stage_ = Stage::Start;
};

/// Gives the walk's class garbage-collector support, so a walk in a reference cycle is freed.
void collectable(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!py::detail::is_holder_constructed(self)) return 0;
    return py::cast<const LeafRuleWalk&>(py::handle(self)).traverse(visit, arg);
  };
  type->tp_clear = [](PyObject* self) {
    if (py::detail::is_holder_constructed(self)) py::cast<LeafRuleWalk&>(py::handle(self)).finish();
    return 0;
  };
}

// The leaf rules of `tree` from node `curr_node_idx` down, narrowing the bounds `rule` holds on
// the way there: {"splits": ..., "values": ..., "counts": ...} per leaf, left subtrees first.
py::object dfs(py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
  return py::cast(LeafRuleWalk(std::move(self), std::move(tree), std::move(curr_node_idx), std::move(rule)));
}

// ---- The whole walk from the root, in one native pass ----

py::dict splits_of(const core::LeafRule& rule) {
  py::dict splits;
  for (const core::Bound& b : rule.splits) {
    py::dict pair;
    if (b.ub_first) {
      pair["ub"] = bound_value(b.ub);
      pair["lb"] = bound_value(b.lb);
    } else {
      pair["lb"] = bound_value(b.lb);
      pair["ub"] = bound_value(b.ub);
    }
    splits[py::str("f" + std::to_string(b.feature))] = pair;
  }
  return splits;
}

/// What `list(self.dfs(tree, 0, {}))` gives, read from the node arrays at once.
py::list native_leaf_rules(py::handle tree) {
  py::array feature = node_array<std::int64_t>(tree, "feature");
  py::array threshold = node_array<double>(tree, "threshold");
  py::array left = node_array<std::int64_t>(tree, "children_left");
  py::array right = node_array<std::int64_t>(tree, "children_right");
  py::object values = first_elements(tree, "value");
  py::object counts = first_elements(tree, "n_node_samples");
  const core::TreeNodes nodes{view_of(feature), view_of(threshold), view_of(left), view_of(right)};
  std::vector<core::LeafRule> leaves;
  {
    py::gil_scoped_release unlocked;
    leaves = core::leaf_rules(nodes);
  }
  py::list rules;
  for (const core::LeafRule& leaf : leaves) {
    py::dict record;
    record["splits"] = splits_of(leaf);
    record["values"] = values[py::int_(leaf.node)];
    record["counts"] = counts[py::int_(leaf.node)];
    rules.append(record);
  }
  return rules;
}

/// Whether `self.dfs` is `own`, the class's walk, rather than an override on a subclass or
/// on the instance.
bool walks_natively(py::handle self, py::handle own) {
  py::object bound = self.attr("dfs");
  return PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == own.ptr() &&
         PyMethod_GET_SELF(bound.ptr()) == self.ptr();
}

/// A classifier tree's node table: per node the share of class position 1 with the tree's arrays.
py::object node_table(py::handle tree_estimator) {
  py::object tree = tree_estimator.attr("tree_");
  auto weights = py::array_t<double, py::array::forcecast>::ensure(as_array(tree.attr("value")));
  if (!weights) throw py::error_already_set();
  if (weights.ndim() != 3) throw py::value_error("the tree's value must hold one row of class weights per node");
  const std::size_t n_nodes = static_cast<std::size_t>(weights.shape(0));
  const std::size_t n_classes = static_cast<std::size_t>(weights.shape(2));
  py::array_t<double> shares(static_cast<py::ssize_t>(n_nodes));
  double* out = shares.mutable_data();
  if (n_classes >= 2) {
    const char* row = reinterpret_cast<const char*>(weights.data());
    const std::ptrdiff_t node_stride = weights.strides(0), class_stride = weights.strides(2);
    py::gil_scoped_release unlocked;
    core::class_shares(row, n_nodes, node_stride, n_classes, class_stride, 1, out);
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

// The weak leaves of `rules` as region records over the slicing columns `fidx` of `x`, worst first.
py::list weak_regions(py::handle self, const py::list& rules, py::handle x, const py::list& fidx) {
  const std::size_t n_features = fidx.size();
  std::vector<core::LeafBox> boxes;
  std::vector<bool> weak;
  bool any = false;
  for (py::handle rule : rules) {
    core::LeafBox box{0, {false, false}, {0, 0}, {0, 0}};
    const bool is = is_weak(self, rule["values"]);
    if (is) {
      box.value = py::float_(rule["values"]);
      py::object splits = rule["splits"];
      for (std::size_t k = 0; k < n_features; ++k) {
        const std::string key = "f" + std::to_string(k);
        if (!splits.contains(key)) continue;
        py::object pair = splits[py::str(key)];
        box.bounded[k] = true;
        box.lb[k] = py::float_(pair["lb"]);
        box.ub[k] = py::float_(pair["ub"]);
      }
    }
    boxes.push_back(box);
    weak.push_back(is);
    any = any || is;
  }
  py::list regions;
  if (!any) return regions;

  // Open and outlying sides end where the fitted data end.
  double low[2] = {0, 0}, high[2] = {0, 0};
  py::object np = ns["np"];
  for (std::size_t k = 0; k < n_features; ++k) {
    py::object column = columns_of(x, fidx[k]);
    low[k] = py::float_(np.attr("min")(column));
    high[k] = py::float_(np.attr("max")(column));
  }
  const double sign = py::float_(self.attr("_sign"));
  const std::vector<core::LeafRegion> found = core::weak_regions(boxes, weak, n_features, sign, low, high);

  py::object score_name = self.attr("score_name");
  for (const core::LeafRegion& r : found) {
    py::object rule = rules[r.leaf];
    py::dict region;
    region["lb1"] = bound_value(r.lb[0]);
    if (n_features == 2) region["lb2"] = bound_value(r.lb[1]);
    region["ub1"] = bound_value(r.ub[0]);
    if (n_features == 2) region["ub2"] = bound_value(r.ub[1]);
    region[score_name] = rule["values"];
    region["Support"] = rule["counts"];
    regions.append(region);
  }
  return regions;
}

void fit(py::object self, py::object x, py::object y, py::object fnames, const py::object& own_walk) {
  py::object np = ns["np"];
  self.attr("x") = x;
  self.attr("y") = y;
  self.attr("feature_names") = settle_feature_names(self.attr("feature_names"), x);
  py::object pred = self.attr("estimator").attr("predict")(x);
  py::object scores = self.attr("scoring")(np.attr("ravel")(y), np.attr("ravel")(pred));
  self.attr("scores") = scores;
  derive_threshold(self, scores);
  py::list fidx = first_positions(self.attr("feature_names"), fnames);
  self.attr("fidx") = fidx;
  if (fidx.empty() || fidx.size() > 2) throw py::value_error(kTooManyFeatures);

  // In the tree, feature 0 is the column fidx[0] and feature 1 the column fidx[1].
  py::object tree_estimator = self.attr("tree_estimator");
  tree_estimator.attr("fit")(columns_of(x, fidx), scores);
  py::object tree = truthy(ns["is_classifier"](tree_estimator)) ? node_table(tree_estimator)
                                                                 : py::object(tree_estimator.attr("tree_"));
  // From a fresh empty rule, the lazy walk and the native pass give the same records.
  py::list rules = walks_natively(self, own_walk) ? native_leaf_rules(tree)
                                                  : py::list(self.attr("dfs")(tree, 0, py::dict()));
  self.attr("rule_list") = rules;
  self.attr("weak_region") = py::list();
  self.attr("weak_region") = weak_regions(self, rules, x, fidx);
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
  // The walk's iterators belong to a class the module keeps to itself, for the life of the process.
  py::class_<LeafRuleWalk> walk(m, "LeafRuleWalk", py::module_local(), py::custom_type_setup(collectable));
  walk.def("__iter__", [](py::object self) { return self; }).def("__next__", &LeafRuleWalk::next);
  walk.inc_ref();
  py::delattr(m, "LeafRuleWalk");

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
             self.attr("tree_estimator") = kind(py::arg("max_depth") = max_depth, py::arg("min_samples_leaf") = min_support);
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = 1.3,
         py::arg("threshold") = py::none(), py::arg("max_depth") = 3, py::arg("min_support") = 30,
         py::arg("score_config") = py::none())
      .def("dfs", dfs, py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"),
           "A lazy walk over the leaf rules of `tree` below node `curr_node_idx`, narrowing the bounds `rule`, "
           "left subtrees first.");
  py::object own_walk = cls.type().attr("dfs");
  cls.def(
         "fit",
         [own_walk](py::object self, py::object x, py::object y, py::object fnames) { fit(self, x, y, fnames, own_walk); },
         py::arg("x"), py::arg("y"), py::arg("fnames"))
      .def("visualize_tree", visualize_tree, py::arg("figsize") = py::make_tuple(14, 6));
}

}  // namespace ombrix::frailscan
