#include "ombrix/diagnoser/leaf_walk.hpp"

#include <cmath>
#include <exception>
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

// The walk's state. The iterator type is built from C slots, so an exhausted walk ends without
// raising (a raised StopIteration costs a C++ unwind per node) and the collector sees every
// reference it holds.
struct Walk {
  PyObject_HEAD
  PyObject* self;
  PyObject* tree;
  PyObject* node;
  PyObject* rule;
  PyObject* key;
  PyObject* threshold;
  PyObject* branch;
  Stage stage;
  std::size_t depth;  // nodes above this walk's node on its path from the root
  bool counts;
  bool running;  // inside `__next__`: a walk that reaches itself again is refused
};

// The class of the walk's iterators; each module keeps its own for the life of the process.
PyTypeObject* walk_type = nullptr;

// The references a walk holds.
constexpr PyObject* Walk::*kHeld[] = {&Walk::self, &Walk::tree,      &Walk::node,  &Walk::rule,
                                      &Walk::key,  &Walk::threshold, &Walk::branch};

int walk_traverse(PyObject* o, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(o));
  for (PyObject* Walk::*field : kHeld) Py_VISIT(reinterpret_cast<Walk*>(o)->*field);
  return 0;
}

int walk_clear(PyObject* o) {
  for (PyObject* Walk::*field : kHeld) Py_CLEAR(reinterpret_cast<Walk*>(o)->*field);
  return 0;
}

void walk_dealloc(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  PyObject_GC_UnTrack(o);
  walk_clear(o);
  type->tp_free(o);
  Py_DECREF(type);
}

void finish(Walk* w) {
  w->stage = kDone;
  walk_clear(reinterpret_cast<PyObject*>(w));
}

void hold(PyObject*& field, py::object value) {
  Py_XSETREF(field, value.release().ptr());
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

py::handle at(PyObject* p) { return py::handle(p); }

// The walk of one child, with the bounds copied and narrowed for its branch.
py::object descend(Walk* w, bool left) {
  py::dict rule = two_level_copy(at(w->rule));
  py::object child = at(w->tree).attr(left ? "children_left" : "children_right")[at(w->node)];
  narrow(rule, at(w->key), at(w->threshold), left);
  py::object walk = py::iter(at(w->self).attr("dfs")(at(w->tree), child, rule));
  if (Py_TYPE(walk.ptr()) == walk_type) reinterpret_cast<Walk*>(walk.ptr())->depth = w->depth + 1;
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

// The next rule of the child's walk in progress, or an empty object when that walk is done.
py::object step(Walk* w) {
  if (Py_EnterRecursiveCall(" in the leaf-rule walk")) throw py::error_already_set();
  PyObject* rule = PyIter_Next(w->branch);
  Py_LeaveRecursiveCall();
  if (rule) return py::reinterpret_steal<py::object>(rule);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::object();
}

// Reads the walk's node: its one rule at a leaf, else the start of the left child's walk.
py::object start(Walk* w) {
  py::handle tree = at(w->tree), node = at(w->node);
  py::object features = tree.attr("feature");
  const std::size_t n_nodes = py::len(features);
  require_node(features, node, n_nodes);
  // A path from the root longer than the tree has nodes comes back to a node it passed.
  if (w->depth >= n_nodes)
    throw py::value_error("The tree's children lead back to a node above them: a tree of " +
                          std::to_string(n_nodes) + " nodes has no path that long.");
  py::object feature = features[node];
  hold(w->threshold, tree.attr("threshold")[node]);
  if (feature.equal(py::int_(core::kLeafFeature))) {
    py::dict record;
    record["splits"] = at(w->rule);
    record["values"] = first_element(tree.attr("value")[node]);
    if (w->counts) record["counts"] = first_element(tree.attr("n_node_samples")[node]);
    finish(w);
    return std::move(record);
  }
  py::object key = py::reinterpret_steal<py::object>(PyUnicode_Concat(py::str("f").ptr(), py::str(feature).ptr()));
  if (!key) throw py::error_already_set();
  hold(w->key, key);
  hold(w->branch, descend(w, true));
  w->stage = kLeft;
  return py::object();
}

py::object next_rule(Walk* w) {
  for (;;) {
    switch (w->stage) {
      case kStart:
        if (py::object rule = start(w)) return rule;
        break;
      case kLeft:
        if (py::object rule = step(w)) return rule;
        hold(w->branch, descend(w, false));
        w->stage = kRight;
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

// The iterator's `__next__`: NULL with no error set once the walk is done.
PyObject* walk_next(PyObject* o) {
  Walk* w = reinterpret_cast<Walk*>(o);
  if (w->running) {
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return nullptr;
  }
  struct Running {
    Walk* w;
    ~Running() { w->running = false; }
  } running{w};
  w->running = true;
  try {
    return next_rule(w).release().ptr();
  } catch (py::error_already_set& e) {
    finish(w);
    e.restore();
  } catch (py::builtin_exception& e) {
    finish(w);
    e.set_error();
  } catch (const std::exception& e) {
    finish(w);
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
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
  static const std::string name = py::str(m.attr("__name__")).cast<std::string>() + ".LeafRuleWalk";
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The leaf rules below one node of a tree, one at a time.")},
      {Py_tp_traverse, reinterpret_cast<void*>(walk_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(walk_clear)},
      {Py_tp_dealloc, reinterpret_cast<void*>(walk_dealloc)},
      {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
      {Py_tp_iternext, reinterpret_cast<void*>(walk_next)},
      {0, nullptr}};
  static PyType_Spec spec{name.c_str(), sizeof(Walk), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  walk_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  if (!walk_type) throw py::error_already_set();
}

py::object leaf_rule_walk(py::handle self, py::handle tree, py::handle node, py::handle rule, bool with_counts) {
  PyObject* o = walk_type->tp_alloc(walk_type, 0);  // fields zeroed, tracked by the collector
  if (!o) throw py::error_already_set();
  Walk* w = reinterpret_cast<Walk*>(o);
  w->self = self.inc_ref().ptr();
  w->tree = tree.inc_ref().ptr();
  w->node = node.inc_ref().ptr();
  w->rule = rule.inc_ref().ptr();
  w->stage = kStart;
  w->depth = 0;
  w->counts = with_counts;
  return py::reinterpret_steal<py::object>(o);
}

void define_tree_dfs(interop::PyClass& cls) {
  cls.def(
      "dfs",
      [](py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
        return leaf_rule_walk(self, tree, curr_node_idx, rule, true);
      },
      py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"),
      "Return a lazy walk over the leaf rules of `tree` below node `curr_node_idx`, narrowing the bounds `rule`, "
      "left subtrees first.");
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
