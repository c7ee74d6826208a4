#include "ombrix/diagnoser/leaf_walk.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "ombrix/core/leaf_rules.hpp"
#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/scoring.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"
#include "ombrix/interop/pyclass.hpp"

namespace ombrix::diagnoser {

namespace {

const interop::Namespace* names = nullptr;

// Where a walk stands: at its node, in its left or right child's walk, or done.
enum Stage { kStart, kLeft, kRight, kDone };

// The walk's state. The collector sees every reference it holds: a slicer may keep its own walk,
// which keeps the slicer.
struct Walk {
  py::object self, tree, node, rule, key, threshold, branch;
  Stage stage = kStart;
  std::size_t depth = 0;  // nodes above this walk's node on its path from the root
  bool counts = false;
  bool running = false;  // being stepped: a walk that reaches itself again is refused
};

constexpr py::object Walk::*kHeld[] = {&Walk::self, &Walk::tree,      &Walk::node,  &Walk::rule,
                                       &Walk::key,  &Walk::threshold, &Walk::branch};

void finish(Walk& w) {
  w.stage = kDone;
  for (py::object Walk::*field : kHeld) w.*field = py::object();
}

// `dict(value)`: a new dictionary with the entries of `value`, in their order.
py::object dict_of(py::handle value) {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(value);
}

// `{k: dict(v) for k, v in rule.items()}`.
py::dict two_level_copy(py::handle rule) {
  py::dict copy;
  for (py::handle item : rule.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    copy[pair[0]] = dict_of(pair[1]);
  }
  return copy;
}

// Narrows the bounds under `key` for one branch at `threshold`: the smaller "ub" on the left, the
// larger "lb" on the right (the threshold on ties, as `min` and `max` give).
void narrow(py::dict& rule, py::handle key, py::handle threshold, bool left) {
  if (!rule.contains(key)) {
    py::dict bounds;
    bounds[left ? "ub" : "lb"] = threshold;
    bounds[left ? "lb" : "ub"] = py::float_(left ? -INFINITY : INFINITY);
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

py::object first_element(py::handle value) { return (*names)["np"].attr("ravel")(value)[py::int_(0)]; }

enum class Child { Left, Right };

// The walk of one child, with the bounds copied and narrowed for its branch.
py::object descend(Walk& w, Child child_side) {
  const bool left = child_side == Child::Left;
  py::dict rule = two_level_copy(w.rule);
  py::object child = w.tree.attr(left ? "children_left" : "children_right")[w.node];
  narrow(rule, w.key, w.threshold, left);
  py::object walk = w.self.attr("dfs")(w.tree, child, rule);
  if (!py::isinstance<Walk>(walk)) return py::iter(walk);
  walk.cast<Walk&>().depth = w.depth + 1;
  return walk;
}

// A node position in arrays or lists must name one of the tree's nodes: a negative one would be
// read from their end. A table read by label, and a position that is not an integer, are left
// to the table's own indexing.
void require_node(py::handle features, py::handle node, std::size_t n_nodes) {
  const bool positional = PyList_Check(features.ptr()) || PyTuple_Check(features.ptr()) ||
                          py::isinstance(features, (*names)["np"].attr("ndarray"));
  if (!positional) return;
  py::object position = py::reinterpret_steal<py::object>(PyNumber_Index(node.ptr()));
  if (!position) {
    PyErr_Clear();
    return;
  }
  const long long value = position.cast<long long>();
  if (value < 0 || static_cast<unsigned long long>(value) >= n_nodes)
    throw py::index_error("Node " + std::to_string(value) + " is not a node of the tree, which has " +
                          std::to_string(n_nodes) + " nodes.");
}

py::object advance(Walk& w);

// The next rule of the child's walk in progress, or an empty object when that walk is done. A
// child that is a walk of this kind is stepped here, without a `__next__` call and the C++ unwind
// of its StopIteration.
py::object step(Walk& w) {
  if (Py_EnterRecursiveCall(" in the leaf-rule walk")) throw py::error_already_set();
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  py::object child = w.branch;
  if (py::isinstance<Walk>(child)) return advance(child.cast<Walk&>());
  PyObject* rule = PyIter_Next(child.ptr());
  if (rule) return py::reinterpret_steal<py::object>(rule);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::object();
}

// Reads the walk's node: its one rule at a leaf, else the start of the left child's walk.
py::object start(Walk& w) {
  py::object features = w.tree.attr("feature");
  const std::size_t n_nodes = py::len(features);
  require_node(features, w.node, n_nodes);
  // A path from the root longer than the tree has nodes comes back to a node it passed.
  if (w.depth >= n_nodes)
    throw py::value_error("The tree's children lead back to a node above them: a tree of " +
                          std::to_string(n_nodes) + " nodes has no path that long.");
  py::object feature = features[w.node];
  w.threshold = w.tree.attr("threshold")[w.node];
  if (feature.equal(py::int_(core::kLeafFeature))) {
    py::dict record;
    record["splits"] = w.rule;
    record["values"] = first_element(w.tree.attr("value")[w.node]);
    if (w.counts) record["counts"] = first_element(w.tree.attr("n_node_samples")[w.node]);
    finish(w);
    return std::move(record);
  }
  py::object key = py::reinterpret_steal<py::object>(PyUnicode_Concat(py::str("f").ptr(), py::str(feature).ptr()));
  if (!key) throw py::error_already_set();
  w.key = key;
  w.branch = descend(w, Child::Left);
  w.stage = kLeft;
  return py::object();
}

py::object next_rule(Walk& w) {
  for (;;) {
    switch (w.stage) {
      case kStart:
        if (py::object rule = start(w)) return rule;
        break;
      case kLeft:
        if (py::object rule = step(w)) return rule;
        w.branch = descend(w, Child::Right);
        w.stage = kRight;
        break;
      case kRight:
        if (py::object rule = step(w)) return rule;
        finish(w);
        break;
      default:
        return py::object();
    }
  }
}

// The walk's next rule, or an empty object once it is done; an error ends the walk.
py::object advance(Walk& w) {
  if (w.running) throw py::value_error("generator already executing");
  struct Running {
    Walk& w;
    ~Running() { w.running = false; }
  } running{w};
  w.running = true;
  try {
    return next_rule(w);
  } catch (...) {
    finish(w);
    throw;
  }
}

py::object walk_next(Walk& w) {
  if (py::object rule = advance(w)) return rule;
  throw py::stop_iteration();
}

// The collector's view of a walk: what it holds, and how to let go of it.
void make_collected(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* o, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(o));
    if (!py::detail::is_holder_constructed(o)) return 0;
    const Walk& w = py::cast<const Walk&>(py::handle(o));
    for (py::object Walk::*field : kHeld) Py_VISIT((w.*field).ptr());
    return 0;
  };
  type->tp_clear = [](PyObject* o) {
    if (py::detail::is_holder_constructed(o)) finish(py::cast<Walk&>(py::handle(o)));
    return 0;
  };
}

/// A leaf's bounds name only the features the tree was fitted on, "f0" (and "f1" for two).
void require_slicing_keys(py::handle splits, std::size_t n_features) {
  for (py::handle key : splits) {
    const std::string name = py::str(key);
    if (name == "f0" || (n_features == 2 && name == "f1")) continue;
    throw py::value_error("A leaf rule bounds the feature " + name + ", but the tree was fitted on " +
                          std::to_string(n_features) + " slicing column" + (n_features == 1 ? "" : "s") + ".");
  }
}

/// A bound as the walk writes it: the split value as a numpy float, an open side as a float.
py::object bound_value(const interop::Namespace& ns, double v) {
  if (std::isinf(v)) return py::float_(v);
  return ns["np"].attr("float64")(v);
}

}  // namespace

void define_leaf_walk(const py::module_& m, const interop::Namespace& ns) {
  names = &ns;
  py::class_<Walk> cls(m, "LeafRuleWalk", "The leaf rules below one node of a tree, one at a time.", py::is_final(),
                       py::module_local(), py::custom_type_setup(make_collected));
  cls.def("__iter__", [](py::object self) { return self; }).def("__next__", walk_next);
  cls.inc_ref();  // the type lives as long as the process, off the module's namespace
  py::delattr(m, "LeafRuleWalk");
}

py::object leaf_rule_walk(py::handle self, py::handle tree, py::handle node, py::handle rule, LeafCounts counts) {
  Walk w;
  w.self = py::reinterpret_borrow<py::object>(self);
  w.tree = py::reinterpret_borrow<py::object>(tree);
  w.node = py::reinterpret_borrow<py::object>(node);
  w.rule = py::reinterpret_borrow<py::object>(rule);
  w.counts = counts == LeafCounts::Kept;
  return py::cast(std::move(w));
}

void define_tree_dfs(interop::PyClass& cls) {
  cls.def(
      "dfs",
      [](py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
        return leaf_rule_walk(self, tree, curr_node_idx, rule, LeafCounts::Kept);
      },
      py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"),
      "Return a lazy walk over the leaf rules of `tree` below node `curr_node_idx`, narrowing the bounds `rule`, "
      "left subtrees first.");
}

py::object tree_leaf_size(py::handle min_support) {
  py::object given = py::reinterpret_borrow<py::object>(min_support);
  // Only whole numbers are raised to one row: a float is a share of the rows to the tree.
  if (PyIndex_Check(given.ptr())) {
    py::int_ count = py::reinterpret_steal<py::int_>(PyNumber_Index(given.ptr()));
    if (!count) throw py::error_already_set();
    if (count < py::int_(1)) return py::int_(1);
  }
  return given;
}

py::list leaf_regions(const interop::Namespace& ns, py::handle self, const py::list& rules, py::handle x,
                      const py::list& fidx) {
  const std::size_t n_features = fidx.size();
  std::vector<core::LeafBox> boxes;
  std::vector<bool> weak;
  bool any = false;
  for (py::handle rule : rules) {
    require_slicing_keys(rule["splits"], n_features);
    core::LeafBox box{0, {false, false}, {0, 0}, {0, 0}};
    const bool is = passes(self, rule["values"]);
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
    py::object column = interop::columns_at(x, fidx[k]);
    low[k] = py::float_(np.attr("min")(column));
    high[k] = py::float_(np.attr("max")(column));
  }
  const double sign = py::float_(self.attr("_sign"));
  const std::vector<core::LeafRegion> found = core::weak_regions(boxes, weak, n_features, sign, low, high);

  py::object score_name = self.attr("score_name");
  for (const core::LeafRegion& r : found) {
    py::object rule = rules[r.leaf];
    py::dict region;
    region["lb1"] = bound_value(ns, r.lb[0]);
    if (n_features == 2) region["lb2"] = bound_value(ns, r.lb[1]);
    region["ub1"] = bound_value(ns, r.ub[0]);
    if (n_features == 2) region["ub2"] = bound_value(ns, r.ub[1]);
    region[score_name] = rule["values"];
    region["Support"] = rule["counts"];
    regions.append(region);
  }
  return regions;
}

}  // namespace ombrix::diagnoser
