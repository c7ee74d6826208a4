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

// The class of the walk's iterators; each module keeps its own for the life of the process.
PyObject* walk_class = nullptr;
const interop::Namespace* names = nullptr;

// Where a walk stands: at its node, in its left or right child's walk, or done.
enum Stage { kStart, kLeft, kRight, kDone };

// The walk's state, held as attributes of the iterator, so the collector sees every reference.
constexpr const char* kHeld[] = {"_self", "_tree", "_node", "_rule", "_key", "_threshold", "_branch"};

void finish(py::handle walk) {
  walk.attr("_stage") = static_cast<int>(kDone);
  for (const char* name : kHeld) walk.attr(name) = py::none();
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

// The walk of one child, with the bounds copied and narrowed for its branch.
py::object descend(py::handle walk, bool left) {
  py::object tree = walk.attr("_tree"), node = walk.attr("_node");
  py::dict rule = two_level_copy(walk.attr("_rule"));
  py::object child = tree.attr(left ? "children_left" : "children_right")[node];
  narrow(rule, walk.attr("_key"), walk.attr("_threshold"), left);
  return py::iter(walk.attr("_self").attr("dfs")(tree, child, rule));
}

// The next rule of the child's walk in progress, or an empty object when that walk is done.
py::object step(py::handle walk) {
  py::object branch = walk.attr("_branch");
  if (Py_EnterRecursiveCall(" in the leaf-rule walk")) throw py::error_already_set();
  PyObject* rule = PyIter_Next(branch.ptr());
  Py_LeaveRecursiveCall();
  if (rule) return py::reinterpret_steal<py::object>(rule);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::object();
}

// Reads the walk's node: its one rule at a leaf, else the start of the left child's walk.
py::object start(py::handle walk) {
  py::object tree = walk.attr("_tree"), node = walk.attr("_node");
  py::object feature = tree.attr("feature")[node];
  walk.attr("_threshold") = tree.attr("threshold")[node];
  if (feature.equal(py::int_(core::kLeafFeature))) {
    py::dict record;
    record["splits"] = walk.attr("_rule");
    record["values"] = first_element(tree.attr("value")[node]);
    if (py::cast<bool>(walk.attr("_counts"))) record["counts"] = first_element(tree.attr("n_node_samples")[node]);
    finish(walk);
    return std::move(record);
  }
  py::object key = py::reinterpret_steal<py::object>(PyUnicode_Concat(py::str("f").ptr(), py::str(feature).ptr()));
  if (!key) throw py::error_already_set();
  walk.attr("_key") = key;
  walk.attr("_branch") = descend(walk, true);
  walk.attr("_stage") = static_cast<int>(kLeft);
  return py::object();
}

py::object next_rule(py::object walk) {
  try {
    for (;;) {
      switch (py::cast<int>(walk.attr("_stage"))) {
        case kStart:
          if (py::object rule = start(walk)) return rule;
          break;
        case kLeft:
          if (py::object rule = step(walk)) return rule;
          walk.attr("_branch") = descend(walk, false);
          walk.attr("_stage") = static_cast<int>(kRight);
          break;
        case kRight:
          if (py::object rule = step(walk)) return rule;
          finish(walk);
          break;
        default:
          throw py::stop_iteration();
      }
    }
  } catch (py::stop_iteration&) {
    throw;
  } catch (...) {
    finish(walk);
    throw;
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
  interop::PyClass cls(m, "LeafRuleWalk", "The leaf rules below one node of a tree, one at a time.");
  cls.def("__iter__", [](py::object self) { return self; }).def("__next__", next_rule);
  walk_class = cls.type().inc_ref().ptr();
  py::delattr(m, "LeafRuleWalk");
}

py::object leaf_rule_walk(py::handle self, py::handle tree, py::handle node, py::handle rule, bool with_counts) {
  py::object walk = py::reinterpret_borrow<py::object>(walk_class)();
  walk.attr("_self") = self;
  walk.attr("_tree") = tree;
  walk.attr("_node") = node;
  walk.attr("_rule") = rule;
  walk.attr("_counts") = with_counts;
  for (const char* name : {"_key", "_threshold", "_branch"}) walk.attr(name) = py::none();
  walk.attr("_stage") = static_cast<int>(kStart);
  return walk;
}

void define_tree_dfs(interop::PyClass& cls) {
  cls.def(
      "dfs",
      [](py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
        return leaf_rule_walk(self, tree, curr_node_idx, rule, true);
      },
      py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"),
      "A lazy walk over the leaf rules of `tree` below node `curr_node_idx`, narrowing the bounds `rule`, "
      "left subtrees first.");
}

py::list leaf_regions(const interop::Namespace& ns, py::handle self, const py::list& rules, py::handle x,
                      const py::list& fidx) {
  const std::size_t n_features = fidx.size();
  std::vector<core::LeafBox> boxes;
  std::vector<bool> weak;
  bool any = false;
  for (py::handle rule : rules) {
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

void require_finite_columns(const interop::Namespace& ns, py::handle self, py::handle x, const py::list& fidx,
                            const char* who) {
  for (py::handle c : fidx) {
    const py::array column = float_column(ns, interop::columns_at(x, c));
    if (!interop::truthy(ns["np"].attr("isfinite")(column).attr("all")()))
      throw py::value_error("The slicing column " + py::str(self.attr("feature_names")[c]).cast<std::string>() +
                            " holds NaN or infinite values; " + who + " needs finite values.");
  }
}

}  // namespace ombrix::diagnoser
