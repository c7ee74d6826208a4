// ombrix.data.prepstage: `PrepStage`, the preprocessing pipeline of a feature table whose columns
// are addressed by position (a pandas frame's are found by name first). Numeric columns are
// optionally binned and scaled; categorical columns optionally have their rare categories merged,
// then are one-hot or ordinal encoded. The target is scaled (regression) or ordinal-encoded
// (classification). scikit-learn does all the fitting.

#include <string>

#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/pyclass.hpp"
#include "ombrix/interop/values.hpp"

namespace py = pybind11;
using ombrix::interop::columns_at;
using ombrix::interop::set_columns_at;
using ombrix::interop::slice_from;
using ombrix::interop::truthy;

namespace {

ombrix::interop::Namespace ns;

constexpr const char* kGroupedLabel = "new_grouped_category";

// The column selectors are methods, `(self, data) -> data[:, self.<positions>]`: a step holds the
// bound method, which reads the position list whenever it is applied, and a bound method pickles
// (and copies) as a lookup of its name on the object, so a fitted object saves and loads.
constexpr const char* kNumericSelector = "_numeric_columns";
constexpr const char* kCategoricalSelector = "_categorical_columns";

/// `value == text`, as Python compares them.
bool is(const py::object& value, const char* text) { return value.equal(py::str(text)); }

/// A `FunctionTransformer` applying the selector method `selector` of `self`.
py::object selector_step(const py::object& self, const char* selector) {
  return ns["FunctionTransformer"](self.attr(selector), py::arg("validate") = false);
}

/// `Pipeline(steps=[(name, transformer), ...])`.
py::object pipeline(std::initializer_list<std::pair<const char*, py::object>> steps) {
  py::list list;
  for (const auto& [name, transformer] : steps) list.append(py::make_tuple(name, transformer));
  return ns["Pipeline"](py::arg("steps") = list);
}

/// The scaler that `normalize_strategy` names; None for any other strategy.
py::object make_scaler(const py::object& strategy) {
  if (is(strategy, "unit_norm")) return ns["StandardScaler"]();
  if (is(strategy, "minmax")) return ns["MinMaxScaler"]();
  return py::none();
}

/// `scaler`, or the unbound-variable error when the strategy named no scaler.
const py::object& required(const py::object& scaler, const py::object& strategy) {
  if (scaler.is_none()) {
    std::string message =
        "cannot access local variable 'scaler' where it is not associated with a value: normalize_strategy " +
        py::repr(strategy).cast<std::string>() + " is neither 'unit_norm' nor 'minmax'";
    PyErr_SetString(PyExc_UnboundLocalError, message.c_str());
    throw py::error_already_set();
  }
  return scaler;
}

// ------------------------------------------------------------------ rare-category merge

/// A copy of `x` that can take the merge label: fixed-width text arrays become object arrays,
/// since they would cut the label to their width.
py::object merge_copy(const py::object& x) {
  std::string kind = x.attr("dtype").attr("kind").cast<std::string>();
  if (kind == "U" || kind == "S") return x.attr("astype")(ns.builtin("object"));
  return x.attr("copy")();
}

/// Writes column `position` of `work` in its string form, with the rows of `mask` relabelled.
void relabel(const py::object& work, const py::object& position, const py::object& mask) {
  set_columns_at(work, position, columns_at(work, position).attr("astype")(ns.builtin("str")));
  work[py::make_tuple(mask, position)] = kGroupedLabel;
}

/// The rows of `column` that hold one of `categories`.
py::object rows_holding(const py::object& column, const py::object& categories) {
  py::object np = ns["np"];
  py::object mask = np.attr("zeros")(py::len(column), py::arg("dtype") = ns.builtin("bool"));
  for (py::handle category : categories) {
    py::object same = py::reinterpret_steal<py::object>(PyObject_RichCompare(column.ptr(), category.ptr(), Py_EQ));
    if (!same) throw py::error_already_set();
    mask = np.attr("logical_or")(mask, same);
  }
  return mask;
}

/// The rare categories of `column`, those whose share of the rows is below `group_ratio`, and
/// the rows that hold them, told on the values as they are.
std::pair<py::object, py::object> rare_categories(const py::object& column, const py::object& group_ratio) {
  py::object np = ns["np"];
  py::tuple unique = np.attr("unique")(column, py::arg("return_inverse") = true, py::arg("return_counts") = true);
  py::object uni_cate = unique[0], inverse = unique[1], cate_count = unique[2];
  py::object count_sum = np.attr("sum")(cate_count);
  py::object cate_ratio = np.attr("true_divide")(cate_count, count_sum);
  py::object rare = np.attr("less")(cate_ratio, group_ratio);
  py::object group_idx = np.attr("where")(rare)[py::int_(0)];
  return {uni_cate[group_idx], rare[inverse]};
}

/// `x` with the merges that fit learned applied, on a copy; `x` itself when fit merged nothing.
py::object apply_merges(const py::object& self, const py::object& x) {
  py::dict merges = self.attr("rare_categories");
  if (merges.empty()) return x;
  py::object work = merge_copy(x);
  for (auto [position, categories] : merges) {
    py::object index = py::reinterpret_borrow<py::object>(position);
    relabel(work, index, rows_holding(columns_at(work, index), py::reinterpret_borrow<py::object>(categories)));
  }
  return work;
}

// ------------------------------------------------------------------ PrepStage

constexpr const char* kOptions[] = {
    "nfeature_index_list", "cfeature_index_list", "normalize",      "encode",           "binning",
    "group_rare",          "normalize_strategy",  "encode_strategy", "binning_strategy", "bins_num",
    "normalize_encode",    "group_ratio",         "task_type",       "feature_names",    "target_name"};

/// The encoder pipeline of one categorical column of `category_num` categories, and the number
/// of output columns it gives; no pipeline for an unknown strategy.
std::pair<py::object, py::object> column_encoder(const py::object& self, py::ssize_t category_num,
                                                 const py::object& scaler) {
  py::object strategy = self.attr("encode_strategy");
  py::object np = ns["np"];
  if (is(strategy, "one_hot")) {
    py::list categories;
    categories.append(np.attr("arange")(category_num, py::arg("dtype") = np.attr("float64")));
    py::object one_hot = ns["OneHotEncoder"](py::arg("sparse_output") = false, py::arg("dtype") = np.attr("float64"),
                                             py::arg("drop") = "first", py::arg("categories") = categories);
    return {pipeline({{"ordinal", ns["OrdinalEncoder"]()}, {"one_hot", one_hot}}), py::int_(category_num - 1)};
  }
  if (is(strategy, "ordinal")) {
    if (truthy(self.attr("normalize_encode")))
      return {pipeline({{"ordinal", ns["OrdinalEncoder"]()},
                        {"scaling", required(scaler, self.attr("normalize_strategy"))}}),
              py::int_(1)};
    return {pipeline({{"ordinal", ns["OrdinalEncoder"]()}}), py::int_(1)};
  }
  return {py::none(), py::none()};
}

/// Builds `ctransformer`, merging rare categories first when `group_rare` is set; returns the
/// table to fit on (a merged copy, or `x` itself).
py::object build_categorical(const py::object& self, const py::object& x, const py::object& scaler) {
  py::object cfeature_index_list = self.attr("cfeature_index_list");
  if (py::len(cfeature_index_list) == 0) {
    self.attr("ctransformer") = pipeline({{"ntrans", selector_step(self, kCategoricalSelector)}});
    return x;
  }
  py::object work = x;
  py::dict c_hot_f = self.attr("c_hot_f");
  py::dict merges = self.attr("rare_categories");
  py::list ctransformer_list;
  for (py::handle indice : cfeature_index_list) {
    py::object feature_indice = py::reinterpret_borrow<py::object>(indice);
    if (truthy(self.attr("group_rare"))) {
      auto [rare, rows] = rare_categories(columns_at(work, feature_indice), self.attr("group_ratio"));
      if (py::len(rare) > 0) {
        // The caller's array stays as it is: the first merge switches to a copy.
        if (work.is(x)) work = merge_copy(x);
        relabel(work, feature_indice, rows);
        merges[feature_indice] = rare;
      }
    }
    if (truthy(self.attr("encode"))) {
      // Only the one-hot columns need the count, and counting sorts the whole column.
      py::ssize_t category_num = is(self.attr("encode_strategy"), "one_hot")
                                     ? py::len(ns["np"].attr("unique")(columns_at(work, feature_indice)))
                                     : 0;
      auto [encoder, width] = column_encoder(self, category_num, scaler);
      if (!encoder.is_none()) {
        py::list columns;
        columns.append(feature_indice);
        ctransformer_list.append(py::make_tuple(py::str(feature_indice), encoder, columns));
        c_hot_f[feature_indice] = width;
      }
      self.attr("ctransformer") = ns["ColumnTransformer"](ctransformer_list);
    } else {
      self.attr("ctransformer") = pipeline({{"ntrans", selector_step(self, kCategoricalSelector)}});
    }
  }
  return work;
}

void build_numeric(const py::object& self, const py::object& scaler) {
  py::list steps;
  steps.append(py::make_tuple("ntrans", selector_step(self, kNumericSelector)));
  // Without numeric columns the block is the empty selection: a binner or scaler refuses to fit
  // on no column at all.
  const bool any = py::len(self.attr("nfeature_index_list")) > 0;
  if (any && truthy(self.attr("binning"))) {
    // The whole sample and linear quantiles, as the bins have always been computed.
    py::object binner = ns["KBinsDiscretizer"](
        py::arg("n_bins") = self.attr("bins_num"), py::arg("encode") = "ordinal",
        py::arg("strategy") = self.attr("binning_strategy"), py::arg("quantile_method") = "linear",
        py::arg("subsample") = py::none());
    steps.append(py::make_tuple("binning", binner));
  }
  if (any && truthy(self.attr("normalize")))
    steps.append(py::make_tuple("scaling", required(scaler, self.attr("normalize_strategy"))));
  self.attr("ntransformer") = ns["Pipeline"](py::arg("steps") = steps);
}

void build_target(const py::object& self, const py::object& y) {
  py::object task_type = self.attr("task_type");
  if (is(task_type, "Regression")) {
    py::object scaler = make_scaler(self.attr("normalize_strategy"));
    if (!scaler.is_none()) self.attr("ytransformer") = scaler;
    self.attr("ytransformer").attr("fit")(y);
  } else if (is(task_type, "Classification")) {
    self.attr("ytransformer") = ns["OrdinalEncoder"]();
    self.attr("ytransformer").attr("fit")(y);
  }
}

// The encodings that `fit` knows; any other would leave the categorical columns out of the output
// while `get_feature_names` still names them.
void require_known_encoding(const py::object& self) {
  if (!truthy(self.attr("encode")) || py::len(self.attr("cfeature_index_list")) == 0) return;
  py::object strategy = self.attr("encode_strategy");
  if (is(strategy, "one_hot") || is(strategy, "ordinal")) return;
  throw py::value_error("encode_strategy must be \"one_hot\" or \"ordinal\", not " +
                        py::repr(strategy).cast<std::string>() + ".");
}

// Features and targets must describe the same rows.
void require_same_rows(const py::object& x, const py::object& y) {
  const auto rows = py::len(x), targets = py::len(y);
  if (rows != targets)
    throw py::value_error("x holds " + std::to_string(rows) + " rows but y " + std::to_string(targets) +
                          ": one target per row is needed.");
}

/// `data[:, self.nfeature_index_list]`; no numeric column is an empty block of floats, so that an
/// object table of text columns alone still gives a table of numbers.
py::object numeric_columns(const py::object& self, const py::object& data) {
  py::object positions = self.attr("nfeature_index_list");
  if (py::len(positions) == 0)
    return ns["np"].attr("empty")(py::make_tuple(py::len(data), 0));
  return columns_at(data, positions);
}

// ------------------------------------------------------------------ frames

/// `x` as the table the position lists address. A frame is read by column name, as scikit-learn
/// reads one: the columns named by `feature_names` (each name as its text), in that order, the
/// others left out; without names its columns are taken as they stand. Anything else is already
/// positional.
py::object positional(py::object self, py::object x) {
  if (!py::isinstance(x, ns["pd"].attr("DataFrame"))) return x;
  py::object feature_names = self.attr("feature_names");
  if (feature_names.is_none()) return x.attr("to_numpy")();
  // The frame's columns by their text; a text that two columns share names neither.
  py::dict position;
  py::ssize_t j = 0;
  for (py::handle column : x.attr("columns")) {
    py::str text = py::str(column);
    position[text] = position.contains(text) ? py::object(py::none()) : py::object(py::int_(j));
    ++j;
  }
  py::list positions, missing, ambiguous;
  for (py::handle name : feature_names) {
    py::str text = py::str(name);
    if (!position.contains(text))
      missing.append(text);
    else if (position[text].is_none())
      ambiguous.append(text);
    else
      positions.append(position[text]);
  }
  if (py::len(missing) > 0)
    throw py::value_error("The frame has no column " + ombrix::interop::reprs_joined(missing) +
                          ": the preprocessing reads a frame's columns by name, and needs every feature it was "
                          "fitted on.");
  if (py::len(ambiguous) > 0)
    throw py::value_error("The frame has more than one column named " + ombrix::interop::reprs_joined(ambiguous) +
                          " (as text): the preprocessing cannot tell which one to read.");
  return x.attr("iloc")[py::make_tuple(slice_from(0), positions)].attr("to_numpy")();
}

void fit(py::object self, py::object x, py::object y) {
  x = self.attr("positional")(x);
  require_same_rows(x, y);
  require_known_encoding(self);
  py::object scaler = make_scaler(self.attr("normalize_strategy"));
  self.attr("c_hot_f") = py::dict();
  self.attr("rare_categories") = py::dict();
  py::object work = build_categorical(self, x, scaler);
  build_numeric(self, scaler);
  py::list union_list;
  union_list.append(py::make_tuple("ntransformer", self.attr("ntransformer")));
  union_list.append(py::make_tuple("ctransformer", self.attr("ctransformer")));
  self.attr("xtransformer") = ns["FeatureUnion"](py::arg("transformer_list") = union_list);
  self.attr("xtransformer").attr("fit")(work);
  build_target(self, y);
}

py::tuple transform_pair(const py::object& self, py::object x, const py::object& y) {
  x = self.attr("positional")(x);
  require_same_rows(x, y);
  py::object xtransformer = self.attr("xtransformer");
  py::object features = xtransformer.attr("transform")(apply_merges(self, x));
  return py::make_tuple(features, self.attr("ytransformer").attr("transform")(y));
}

py::list get_feature_names(py::object self) {
  py::object feature_names = self.attr("feature_names");
  // Each name as its text: an array of the names would turn [True, 1.5] into floats and cut a
  // trailing NUL off a name.
  py::list names;
  for (py::handle i : self.attr("nfeature_index_list")) names.append(py::str(feature_names[i]));
  bool one_hot = truthy(self.attr("encode")) && is(self.attr("encode_strategy"), "one_hot");
  py::object c_hot_f = one_hot ? py::object(self.attr("c_hot_f")) : py::object();
  for (py::handle i : self.attr("cfeature_index_list")) {
    std::string name = py::str(feature_names[i]).cast<std::string>();
    if (!one_hot) {
      names.append(name);
      continue;
    }
    py::ssize_t width = c_hot_f[i].cast<py::ssize_t>();
    for (py::ssize_t j = 0; j < width; ++j) names.append(name + "_" + std::to_string(j));
  }
  return names;
}

}  // namespace

PYBIND11_MODULE(prepstage, m) {
  m.doc() = "The preprocessing pipeline of a feature table: binning, scaling, rare-category merge and encoding.";
  ns.bind(m);
  ns.import_as("numpy", "np");
  ns.import_as("pandas", "pd");
  ns.import_from("sklearn.preprocessing",
                 {"StandardScaler", "MinMaxScaler", "OrdinalEncoder", "OneHotEncoder", "KBinsDiscretizer"});
  ns.import_from("sklearn.compose", {"ColumnTransformer"});
  ns.import_from("sklearn.preprocessing", {"FunctionTransformer"});
  ns.import_from("sklearn.pipeline", {"FeatureUnion", "Pipeline"});

  ombrix::interop::PyClass(m, "PrepStage", "Preprocessing pipeline of a feature table addressed by column position.")
      .def(
          "__init__",
          [](py::object self, py::object nfeature_index_list, py::object cfeature_index_list, py::object normalize,
             py::object encode, py::object binning, py::object group_rare, py::object normalize_strategy,
             py::object encode_strategy, py::object binning_strategy, py::object bins_num,
             py::object normalize_encode, py::object group_ratio, py::object task_type, py::object feature_names,
             py::object target_name) {
            const py::object values[] = {nfeature_index_list, cfeature_index_list, normalize,      encode,
                                         binning,             group_rare,          normalize_strategy,
                                         encode_strategy,     binning_strategy,    bins_num,
                                         normalize_encode,    group_ratio,         task_type,
                                         feature_names,       target_name};
            for (std::size_t i = 0; i < std::size(kOptions); ++i) py::setattr(self, kOptions[i], values[i]);
          },
          py::arg("nfeature_index_list") = py::none(), py::arg("cfeature_index_list") = py::none(),
          py::arg("normalize") = true, py::arg("encode") = true, py::arg("binning") = false,
          py::arg("group_rare") = false, py::arg("normalize_strategy") = "unit_norm",
          py::arg("encode_strategy") = "one_hot", py::arg("binning_strategy") = "quantile", py::arg("bins_num") = 10,
          py::arg("normalize_encode") = true, py::arg("group_ratio") = 0.01, py::arg("task_type") = "Regression",
          py::arg("feature_names") = py::none(), py::arg("target_name") = py::none(),
          "Keep the options; `fit` reads them when it runs.")
      .def("fit", &fit, py::arg("x"), py::arg("y"),
           "Build and fit `xtransformer` on x and `ytransformer` on y; return None.\n\n"
           "`xtransformer` is the numeric block, then the categorical block. Rare categories are merged on a "
           "copy of x and remembered in `rare_categories`.")
      .def(
          "transform", [](py::object self, py::object x, py::object y) { return transform_pair(self, x, y); },
          py::arg("x"), py::arg("y"),
          "Return the pair (x_out, y_out) of the fitted transformers applied to x and y.\n\n"
          "x first gets the rare-category merge that `fit` learned.")
      .def(
          "fit_transform",
          [](py::object self, py::object x, py::object y) {
            self.attr("fit")(x, y);
            return transform_pair(self, x, y);
          },
          py::arg("x"), py::arg("y"), "Fit on x and y, then return their transform (x_out, y_out).")
      .def("get_feature_names", &get_feature_names,
           "Return the list of the output columns' names, each feature's name as its text.\n\n"
           "The numeric names come first, then per categorical feature its one-hot columns (name_0, name_1, "
           "...) or its plain name.")
      .def("positional", &positional, py::arg("x"),
           "Return x as the table the position lists address.\n\n"
           "A pandas frame is read by column name: the columns that `feature_names` names (each name as "
           "its text), in that order, as an array; a missing column is named in the error. Without "
           "`feature_names` a frame's columns are taken in their order. Anything else is returned as it is.")
      .def(
          kNumericSelector,
          [](py::object self, py::object data) { return numeric_columns(self, data); },
          py::arg("data"), "The numeric columns of data, `data[:, self.nfeature_index_list]`.")
      .def(
          kCategoricalSelector,
          [](py::object self, py::object data) { return columns_at(data, self.attr("cfeature_index_list")); },
          py::arg("data"), "The categorical columns of data, `data[:, self.cfeature_index_list]`.");
}
