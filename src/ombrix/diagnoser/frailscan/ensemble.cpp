// EnsembleTreeSlicing: weak regions from a boosted ensemble of depth-2 trees fitted to the model's
// per-sample scores over one or two features. The leaf rules of its trees are written as a sum of
// main effects and interactions; the effects' boundaries lay a grid over the data, whose cells are
// scored in one pass, and the weak cells with enough rows become regions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "frailscan.hpp"
#include "ombrix/core/edges.hpp"
#include "ombrix/core/leaf_rules.hpp"
#include "ombrix/core/rule_grid.hpp"
#include "ombrix/diagnoser/leaf_walk.hpp"
#include "ombrix/diagnoser/region_report.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::frailscan {

using interop::truthy;

namespace {

constexpr const char* kEnsembleDoc = R"(Ensemble tree based slicing for analyzing 1D or 2D features.

Example
-------
>>> slicer = EnsembleTreeSlicing(estimator=estimator)
>>> slicer.analyze(train_x, train_y, test_x, test_y, fnames=["X0", "X1"])
>>> slicer.global_visualize()
>>> slicer.local_visualize(region_id=0)
)";

constexpr const char* kWho = "the ensemble slicer";
// Bounds are sorted and merged as numbers; a NaN has no place among them.
constexpr const char* kNanBound = "A bound of the ensemble's leaf rules or effects is NaN: every bound must be a number.";

constexpr const char* kWrapperQualname = "EnsembleTreeSlicing.get_predict_func.<locals>.wrapper";

// The class of the look-up functions; kept by the module for the life of the process.
PyObject* wrapper_class = nullptr;

std::vector<double> doubles_of(py::handle values) { return float_column(values).cast<std::vector<double>>(); }

using diagnoser::doubles_array;

py::object column_of(py::handle x, py::handle j) { return interop::columns_at(x, j); }

// ---- Effect look-up ----

py::object predict_func_table(py::object /*self*/, py::object inputs, py::object fidx, py::object split_unique_list,
                              py::object value_table, py::object right_inclusive) {
  const bool right = truthy(right_inclusive);
  py::list cells;
  const py::ssize_t axes = py::len(split_unique_list);
  for (py::ssize_t i = 0; i < axes; ++i) {
    const std::vector<double> bounds = doubles_of(split_unique_list[py::int_(i)]);
    py::array column = float_column(column_of(inputs, fidx[py::int_(i)]));
    const core::Values v = view_of(column);
    py::array_t<std::int64_t> index(static_cast<py::ssize_t>(v.size));
    std::vector<std::int32_t> at(v.size);
    if (bounds.size() < 2) throw py::value_error("a boundary array must hold -inf and inf");
    core::cell_indices(v, bounds, right, at.data());
    std::int64_t* out = index.mutable_data();
    for (std::size_t r = 0; r < v.size; ++r) out[r] = at[r];
    cells.append(index);
  }
  py::object values = ns["np"].attr("asarray")(value_table)[py::tuple(cells)];
  return values.attr("reshape")(-1, 1);
}

py::object get_predict_func(py::object self, py::object item, py::object right_inclusive) {
  py::object wrapper = py::reinterpret_borrow<py::object>(wrapper_class)();
  wrapper.attr("__name__") = "wrapper";
  wrapper.attr("__qualname__") = kWrapperQualname;
  wrapper.attr("slicer") = self;
  wrapper.attr("fidx") = item["fidx"];
  wrapper.attr("split_unique_list") = item["split_unique_list"];
  wrapper.attr("value_table") = item["value_table"];
  wrapper.attr("right_inclusive") = right_inclusive;
  return wrapper;
}

py::object call_wrapper(py::object wrapper, py::object inputs) {
  return wrapper.attr("slicer").attr("predict_func_table")(inputs, wrapper.attr("fidx"),
                                                           wrapper.attr("split_unique_list"),
                                                           wrapper.attr("value_table"), wrapper.attr("right_inclusive"));
}

// ---- Rule extraction ----

/// The booster's node table read by column name: one entry per node of every tree.
struct BoosterTable {
  std::vector<std::int64_t> tree, node;
  std::vector<std::string> id, feature, yes, no;
  std::vector<double> split, gain;
};

std::vector<std::string> texts(py::handle column) {
  std::vector<std::string> out;
  for (py::handle v : column.attr("tolist")()) out.push_back(interop::text_or_empty(v));
  return out;
}

BoosterTable read_booster(py::handle frame) {
  BoosterTable t;
  for (py::handle v : frame["Tree"].attr("tolist")()) t.tree.push_back(v.cast<std::int64_t>());
  for (py::handle v : frame["Node"].attr("tolist")()) t.node.push_back(v.cast<std::int64_t>());
  t.id = texts(frame["ID"]);
  t.feature = texts(frame["Feature"]);
  t.yes = texts(frame["Yes"]);
  t.no = texts(frame["No"]);
  t.split = doubles_of(frame["Split"]);
  t.gain = doubles_of(frame["Gain"]);
  const std::size_t n = t.id.size();
  for (std::size_t size : {t.tree.size(), t.node.size(), t.feature.size(), t.yes.size(), t.no.size(), t.split.size(),
                           t.gain.size()})
    if (size != n) throw py::value_error("the booster's node table holds columns of different lengths");
  return t;
}

/// The feature number of a split's "f<number>".
std::int64_t feature_number(const std::string& name) {
  const bool digits = name.size() > 1 && name[0] == 'f' &&
                      name.find_first_not_of("0123456789", 1) == std::string::npos && name.size() < 12;
  if (!digits) throw py::value_error("the booster's node table names the feature '" + name + "', not f0, f1, ...");
  return std::stoll(name.substr(1));
}

/// One tree's node arrays: its rows in table order, children as positions from its root row.
struct TreeTable {
  std::vector<double> value, threshold;
  std::vector<std::int64_t> feature, left, right;
};

/// The trees with at least one split, in order of first appearance, with their node arrays.
/// Children are the positions of the child rows among the tree's own rows, counted from its root.
std::vector<TreeTable> split_trees(const BoosterTable& t) {
  std::unordered_map<std::string, std::int64_t> position;
  for (std::size_t r = 0; r < t.id.size(); ++r) position.emplace(t.id[r], static_cast<std::int64_t>(r));
  auto at = [&](const std::string& id) {
    auto found = position.find(id);
    if (found == position.end()) throw py::key_error(id);
    return found->second;
  };
  std::vector<std::int64_t> order;
  for (std::size_t r = 0; r < t.id.size(); ++r)
    if (t.feature[r] == "Leaf" && t.node[r] != 0 && std::find(order.begin(), order.end(), t.tree[r]) == order.end())
      order.push_back(t.tree[r]);
  std::vector<TreeTable> trees;
  for (std::int64_t number : order) {
    TreeTable table;
    const std::int64_t root = at(std::to_string(number) + "-0");
    std::int64_t rows = 0;
    for (std::size_t r = 0; r < t.id.size(); ++r) rows += t.tree[r] == number;
    auto child = [&](const std::string& id) {
      const std::int64_t row = at(id);
      if (row < root || row - root >= rows || t.tree[static_cast<std::size_t>(row)] != number)
        throw py::value_error("the booster's node " + id + " is not a node of tree " + std::to_string(number) +
                              " after its root");
      return row - root;
    };
    for (std::size_t r = 0; r < t.id.size(); ++r) {
      if (t.tree[r] != number) continue;
      const bool leaf = t.yes[r].empty();
      table.value.push_back(t.gain[r]);
      table.feature.push_back(leaf ? core::kLeafFeature : feature_number(t.feature[r]));
      table.threshold.push_back(leaf ? -2.0 : t.split[r]);
      table.left.push_back(leaf ? -2 : child(t.yes[r]));
      table.right.push_back(leaf ? -2 : child(t.no[r]));
    }
    trees.push_back(std::move(table));
  }
  return trees;
}

// The class of the trees' node tables; kept by the module for the life of the process.
PyObject* node_table_class = nullptr;

/// One tree's node table: the columns "value", "feature", "threshold", "children_left" and
/// "children_right", one entry per node, each both an item and an attribute of the table.
py::object node_table(const TreeTable& table) {
  py::object frame = py::reinterpret_borrow<py::object>(node_table_class)();
  const std::pair<const char*, py::object> columns[] = {
      {"value", py::cast(table.value)},         {"feature", py::cast(table.feature)},
      {"threshold", py::cast(table.threshold)}, {"children_left", py::cast(table.left)},
      {"children_right", py::cast(table.right)}};
  for (const auto& [name, column] : columns) {
    frame[name] = column;
    py::setattr(frame, name, column);  // read as an attribute without a second lookup
  }
  return frame;
}

void extract_rules(py::object self) {
  self.attr("right_inclusive") = false;
  self.attr("split_calibration") = true;
  py::object frame = self.attr("tree_estimator").attr("get_booster")().attr("trees_to_dataframe")();
  py::list rules;
  for (const TreeTable& table : split_trees(read_booster(frame)))
    for (py::handle rule : self.attr("dfs")(node_table(table), 0, py::dict())) rules.append(rule);
  self.attr("all_rules") = rules;
}

// ---- Rule effects ----

void transform_rules_to_effects(py::object self) {
  py::dict main_effect, interaction;
  self.attr("main_effect") = main_effect;
  self.attr("interaction") = interaction;
  py::list all_rules = self.attr("all_rules");
  // No rule has no largest key count: numpy's own error.
  if (all_rules.empty()) ns["np"].attr("max")(py::list());
  std::vector<core::EnsembleRule> rules;
  for (py::handle item : all_rules) {
    core::EnsembleRule rule;
    py::object splits = item["splits"];
    for (py::handle key : splits) {
      py::object pair = splits[key];
      const double lb = py::float_(pair["lb"]), ub = py::float_(pair["ub"]);
      if (std::isnan(lb) || std::isnan(ub)) throw py::value_error(kNanBound);
      rule.splits.push_back({key.cast<std::string>(), lb, ub});
    }
    rule.value = py::float_(item["values"]);
    rules.push_back(std::move(rule));
  }
  std::size_t max_order = 0;
  const std::vector<core::Effect> effects =
      core::rule_effects(rules, truthy(self.attr("split_calibration")), max_order);
  self.attr("max_effect_order") = max_order;
  py::object right_inclusive = self.attr("right_inclusive");
  for (const core::Effect& effect : effects) {
    std::string name;
    py::list fidx, bounds;
    std::vector<py::ssize_t> shape;
    for (std::size_t k = 0; k < effect.keys.size(); ++k) {
      name += (k ? " x " : "") + effect.keys[k];
      fidx.append(std::stoll(effect.keys[k].substr(1)));
      bounds.append(doubles_array(effect.bounds[k]));
      shape.push_back(static_cast<py::ssize_t>(effect.shape[k]));
    }
    py::dict item;
    item["fidx"] = fidx;
    item["value_table"] = py::array_t<double>(shape, effect.table.data());
    item["split_unique_list"] = bounds;
    item["predict_func"] = self.attr("get_predict_func")(item, right_inclusive);
    (effect.keys.size() == 1 ? main_effect : interaction)[py::str(name)] = item;
  }
}

// ---- Rule grid scoring ----

std::vector<double> boundaries_of(py::handle effect, std::size_t axis) {
  std::vector<double> bounds = doubles_of(effect["split_unique_list"][py::int_(axis)]);
  if (std::any_of(bounds.begin(), bounds.end(), [](double b) { return std::isnan(b); }))
    throw py::value_error(kNanBound);
  return bounds;
}

/// The grid lines of axis `k` of two: the main effect's boundaries joined with the interaction's
/// for that feature; the main effect's alone without an interaction; one cell without a main effect.
std::vector<double> axis_bounds(py::handle main_effect, py::handle interaction, std::size_t k) {
  const std::string key = "f" + std::to_string(k);
  if (!main_effect.contains(key)) return {-INFINITY, INFINITY};
  std::vector<double> own = boundaries_of(main_effect[py::str(key)], 0);
  if (!interaction.contains("f0 x f1")) return own;
  return core::bound_union(own, boundaries_of(interaction["f0 x f1"], k));
}

/// numpy's mean of each cell's scores, natively where the scores are float64 or int64 (booleans
/// counted as integers); numpy itself for other score types and sums it would round.
std::vector<double> cell_scores(const core::GridCells& cells, py::object scores) {
  py::object np = ns["np"];
  py::array array = np.attr("asarray")(scores);
  if (array.dtype().kind() == 'b') array = array.attr("astype")("int64");
  std::vector<double> means;
  std::vector<char> exact(cells.counts.size(), 0);
  if (diagnoser::viewable(array) && static_cast<std::size_t>(array.size()) == cells.cell.size()) {
    const core::Values v = view_of(array);
    py::gil_scoped_release unlocked;
    core::cell_means(cells, v, means, exact);
  } else {
    means.assign(cells.counts.size(), NAN);
  }
  for (std::size_t c = 0; c < cells.counts.size(); ++c) {
    if (exact[c] || cells.counts[c] == 0) continue;
    means[c] = py::float_(np.attr("mean")(array[positions_array(core::cell_rows(cells, c))]));
  }
  return means;
}

/// Column `j` of `x` as the core reads it: a float64 column where it lies, strided; anything else
/// as a float64 copy.
py::array readable_column(py::handle x, py::handle j) {
  py::object column = column_of(x, j);
  if (diagnoser::viewable(column) && py::array(column).dtype().kind() == 'f') return py::array(column);
  return float_column(column);
}

bool found_none(const std::vector<bool>& weak) { return std::find(weak.begin(), weak.end(), true) == weak.end(); }

py::dict cell_side(const py::list& bounds, std::size_t i) {
  py::dict side;
  side["lb"] = bounds[i];
  side["ub"] = bounds[i + 1];
  return side;
}

py::list combine_rules(py::object self) {
  py::object fidx = self.attr("fidx"), x = self.attr("x");
  py::object main_effect = self.attr("main_effect"), interaction = self.attr("interaction");
  const bool one = py::len(fidx) == 1;
  const std::size_t n_axes = one ? 1 : 2;
  std::vector<double> bounds[2];
  if (one) bounds[0] = boundaries_of(main_effect["f0"], 0);
  else
    for (std::size_t k = 0; k < 2; ++k) bounds[k] = axis_bounds(main_effect, interaction, k);
  for (std::size_t k = 0; k < n_axes; ++k)
    if (bounds[k].size() < 2) throw py::value_error("a boundary array must hold -inf and inf");
  py::array columns[2];
  core::Values views[2];
  for (std::size_t k = 0; k < n_axes; ++k) {
    columns[k] = readable_column(x, fidx[py::int_(k)]);
    views[k] = view_of(columns[k]);
  }
  if (n_axes == 2 && views[1].size != views[0].size)
    throw py::value_error("The slicing columns hold different numbers of rows.");
  const bool right = truthy(self.attr("right_inclusive"));
  core::GridCells cells;
  {
    py::gil_scoped_release unlocked;
    cells = core::bin_grid(views, bounds, n_axes, right);
  }
  const std::vector<double> means = cell_scores(cells, self.attr("scores"));

  py::object np = ns["np"];
  py::list sides[2];
  for (std::size_t k = 0; k < n_axes; ++k) sides[k] = py::list(doubles_array(bounds[k]));  // numpy floats
  const std::size_t width = n_axes == 2 ? bounds[1].size() - 1 : 1;
  py::list records;
  for (std::size_t c = 0; c < cells.counts.size(); ++c) {
    py::dict splits;
    if (one) {
      splits["f0"] = cell_side(sides[0], c);
    } else {
      splits["f0"] = cell_side(sides[0], c / width);
      splits["f1"] = cell_side(sides[1], c % width);
    }
    py::dict record;
    record["splits"] = splits;
    // An empty cell has no mean: NaN with one feature, 0 with two.
    if (cells.counts[c] == 0 && !one) record["values"] = 0;
    else record["values"] = np.attr("float64")(means[c]);
    record["counts"] = cells.counts[c];
    records.append(record);
  }
  return records;
}

// ---- Fitting ----

/// Whether a classifier ensemble would be given scores of a single class, which it cannot learn.
bool single_class_scores(py::handle tree_estimator, py::handle scores) {
  if (!truthy(ns["is_classifier"](tree_estimator))) return false;
  return py::len(ns["np"].attr("unique")(scores)) < 2;
}

/// A value between `below` and `top`, halfway where the two are far enough apart to hold one.
double between(double below, double top) {
  double half = (below + top) / 2;
  if (!std::isfinite(half)) half = below / 2 + top / 2;
  return below < half && half < top ? half : std::nextafter(top, -INFINITY);
}

/// A cell holds the rows below its upper bound, while the report closes a bound that equals the
/// largest value it reaches (`diagnoser::closing_top`). Codes and whole numbers are split at values
/// they hold, so a cell can end exactly at that value without holding it: its bound is written
/// halfway down to the largest value below, which gives the report the cell's own rows.
void write_open_tops(const std::vector<py::array>& columns, const core::LeafBox& box, core::LeafRegion& r) {
  std::vector<core::Values> views;
  for (const py::array& column : columns) views.push_back(view_of(column));
  std::vector<double> lb(r.lb, r.lb + views.size()), ub(r.ub, r.ub + views.size());
  for (std::size_t k = 0; k < views.size(); ++k) {
    const double top = diagnoser::closing_top(views, lb, ub, k);
    if (!(box.ub[k] == top && ub[k] == top)) continue;
    // The largest value below the top among the rows the features before k leave.
    double below = -INFINITY;
    for (double v : diagnoser::values_inside_before(views, lb, ub, k))
      if (v < top && v > below) below = v;
    ub[k] = r.ub[k] = std::isinf(below) ? std::nextafter(top, -INFINITY) : between(below, top);
  }
}

/// The weak cells of `rule_list` as region records over the columns `fidx` of `x`, worst first.
py::list weak_cells(py::handle self, const py::list& rule_list, py::handle x, py::handle fidx) {
  py::object np = ns["np"];
  const bool one = py::len(fidx) == 1;
  const std::size_t n_features = one ? 1 : 2;
  const double sign = py::float_(self.attr("_sign"));
  const double threshold = py::float_(self.attr("threshold"));
  const double min_support = py::float_(self.attr("min_support"));
  std::vector<core::LeafBox> boxes;
  std::vector<bool> weak;
  for (py::handle cell : rule_list) {
    const double value = py::float_(cell["values"]);
    const double counts = py::float_(cell["counts"]);
    core::LeafBox box{value, {true, true}, {0, 0}, {0, 0}};
    const bool is = sign * value <= sign * threshold && min_support <= counts;
    if (is) {
      for (std::size_t k = 0; k < n_features; ++k) {
        py::object side = cell["splits"][py::str("f" + std::to_string(k))];
        box.lb[k] = py::float_(side["lb"]);
        box.ub[k] = py::float_(side["ub"]);
      }
    }
    boxes.push_back(box);
    weak.push_back(is);
  }
  // Open and outlying sides end where the column ends (numpy's min and max: NaN when it holds one).
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  for (std::size_t k = 0; k < n_features && !found_none(weak); ++k) {
    py::array column = readable_column(x, fidx[py::int_(k)]);
    if (column.size() == 0) throw py::value_error("zero-size array to reduction operation minimum which has no identity");
    const core::Range range = core::range_of(view_of(column));
    lo[k] = range.min, hi[k] = range.max;
  }
  std::vector<core::LeafRegion> found = core::weak_regions(boxes, weak, n_features, sign, lo, hi);
  if (!found.empty() && !truthy(py::getattr(self, "right_inclusive", py::bool_(false)))) {
    std::vector<py::array> columns;
    for (std::size_t k = 0; k < n_features; ++k) columns.push_back(readable_column(x, fidx[py::int_(k)]));
    for (core::LeafRegion& r : found) write_open_tops(columns, boxes[r.leaf], r);
  }
  py::object score_name = self.attr("score_name");
  py::list regions;
  for (const core::LeafRegion& r : found) {
    py::object cell = rule_list[r.leaf];
    py::dict region;
    region["lb1"] = np.attr("float64")(r.lb[0]);
    if (!one) region["lb2"] = np.attr("float64")(r.lb[1]);
    region["ub1"] = np.attr("float64")(r.ub[0]);
    if (!one) region["ub2"] = np.attr("float64")(r.ub[1]);
    region[score_name] = cell["values"];
    region["Support"] = cell["counts"];
    regions.append(region);
  }
  return regions;
}

void fit(py::object self, py::object x, py::object y, py::object fnames) {
  const auto [fidx, scores] = score_rows(self, x, y, fnames, kWho);
  self.attr("weak_region") = py::list();

  // The first one or two slicing columns. One column of an array goes as a view: the booster
  // reads its rows where they lie, with no copy first.
  py::object columns;
  if (fidx.size() == 1 && py::isinstance<py::array>(x)) {
    const auto f = fidx[0].cast<py::ssize_t>();
    columns = py::slice(f, f + 1, 1);
  } else {
    py::object positions = py::object(fidx);
    py::list picked;
    picked.append(positions[py::int_(0)]);
    if (fidx.size() > 1) picked.append(positions[py::int_(1)]);
    columns = picked;
  }
  py::object tree_estimator = self.attr("tree_estimator");
  if (single_class_scores(tree_estimator, scores)) {
    // Nothing to tell apart: no tree would split.
    self.attr("right_inclusive") = false;
    self.attr("split_calibration") = true;
    self.attr("all_rules") = py::list();
    return;
  }
  tree_estimator.attr("fit")(column_of(x, columns), scores);
  self.attr("extract_rules")();
  if (py::len(self.attr("all_rules")) == 0) return;
  self.attr("transform_rules_to_effects")();
  py::list rule_list = self.attr("combine_rules")();
  self.attr("rule_list") = rule_list;
  self.attr("weak_region") = weak_cells(self, rule_list, x, fidx);
}

}  // namespace

void define_ensemble_tree_slicing(const py::module_& m, const py::object& base) {
  interop::PyClass table(m, "NodeTable", "One tree's node arrays by column name.",
                         py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))));
  node_table_class = table.type().inc_ref().ptr();
  py::delattr(m, "NodeTable");

  interop::PyClass wrapper(m, "wrapper", "Looks the cell values of one effect up for rows of inputs.");
  wrapper.def("__call__", call_wrapper, py::arg("inputs"));
  wrapper_class = wrapper.type().inc_ref().ptr();
  py::delattr(m, "wrapper");

  interop::PyClass cls(m, "EnsembleTreeSlicing", kEnsembleDoc, py::make_tuple(base));
  cls.def(
         "__init__",
         [base](py::object self, py::object estimator, py::object feature_names, py::object threshold_ratio,
                py::object threshold, py::object n_estimators, py::object min_support, py::object score_config) {
           init_slicer(base, self, estimator, feature_names, threshold_ratio, threshold, min_support, score_config);
           self.attr("n_estimators") = n_estimators;
           py::object kind = by_estimator_kind(self.attr("estimator"), "XGBRegressor", "XGBClassifier");
           if (kind) self.attr("tree_estimator") = kind(py::arg("n_estimators") = n_estimators, py::arg("max_depth") = 2);
         },
         py::arg("estimator"), py::arg("feature_names") = py::none(), py::arg("threshold_ratio") = kThresholdRatio,
         py::arg("threshold") = py::none(), py::arg("n_estimators") = 50, py::arg("min_support") = kMinSupport,
         py::arg("score_config") = py::none())
      .def("predict_func_table", predict_func_table, py::arg("inputs"), py::arg("fidx"), py::arg("split_unique_list"),
           py::arg("value_table"), py::arg("right_inclusive") = false,
           "Return the values of the effect table `value_table` for the rows of `inputs`, found by their columns "
           "`fidx` among the split points `split_unique_list`.")
      .def("get_predict_func", get_predict_func, py::arg("item"), py::arg("right_inclusive") = false,
           "Return a function of `inputs` that looks the values of the effect `item` up for rows of inputs.")
      .def(
          "dfs",
          [](py::object self, py::object tree, py::object curr_node_idx, py::object rule) {
            return diagnoser::leaf_rule_walk(self, tree, curr_node_idx, rule, diagnoser::LeafCounts::Dropped);
          },
          py::arg("tree"), py::arg("curr_node_idx"), py::arg("rule"),
          "Return a lazy walk over the leaf rules of the node table `tree` below row `curr_node_idx`, narrowing "
          "the bounds `rule`, the \"Yes\" branch first.")
      .def("extract_rules", extract_rules,
           "Collect the leaf rules of every tree of the fitted ensemble in `all_rules`; return None.")
      .def("transform_rules_to_effects", transform_rules_to_effects,
           "Sum the leaf rules into the effect tables `main_effect` and `interaction`; return None.")
      .def("combine_rules", combine_rules,
           "Return one leaf rule per cell of the grid over the effects' split points: its bounds, the mean score "
           "of its rows and their number.")
      .def("fit", fit, py::arg("x"), py::arg("y"), py::arg("fnames"),
           "Fit the ensemble on the features `fnames` of x and the per-sample scores, and keep its weak cells in "
           "`weak_region`; return None.");
}

}  // namespace ombrix::frailscan
