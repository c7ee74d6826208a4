// Robustness's figures: the score at every noise level (plot_robust) and the worst-sample score
// at every worst-sample ratio of one level (plot_resilience), as box plots, side by side with
// a line through each model's medians for a dictionary of models.

#include <string>

#include "jitterbench.hpp"

#include "ombrix/interop/values.hpp"

namespace ombrix::jitterbench {

namespace {

constexpr const char* kRobustXLabel = "Perturbation Size (X St. Dev)";
constexpr const char* kResilienceTitle = "Worst Sample Performance";
constexpr const char* kResilienceXLabel = "Worst Sample Ratio";
// Half of one box's width when two models share a category: the box width of 0.5 splits into two
// boxes of 0.25, centred 0.125 to either side of the category's position.
constexpr double kOffset = 0.125;

// Raises ValueError for an empty dictionary. The callers need it before they use their `last`
// name, which stays a null object when no model was looped over.
void require_models(py::handle models) {
  if (py::len(models) == 0) throw py::value_error("There is no model to plot: the dictionary of models is empty.");
}

// The worst-sample results stored under the level key `std_`, matched exactly.
py::object level_results(py::handle levels, py::handle std_) {
  try {
    // The lookup runs when the accessor converts to the returned object, so the conversion has to
    // stay inside the try for a missing key to be caught.
    return py::reinterpret_borrow<py::object>(levels)[std_];
  } catch (py::error_already_set& e) {
    // Anything but a missing key, such as the TypeError for an unhashable `std_`, passes through
    // unchanged.
    if (!e.matches(PyExc_KeyError)) throw;
    // Sets a new KeyError as Python's pending error; the error_already_set constructed below picks
    // it up and carries it to the caller.
    PyErr_SetObject(PyExc_KeyError, py::str("std_=" + py::repr(std_).cast<std::string>() +
                                            " is not a computed noise level; the computed levels are " +
                                            ombrix::interop::reprs_joined(levels) +
                                            ".").ptr());
    throw py::error_already_set();
  }
}

// What follows "Perturb on": the one perturbed column, or "All Features".
py::object perturbed(py::handle self) {
  py::object change_col = py::reinterpret_borrow<py::object>(self).attr("change_col");
  if (py::len(change_col) == 1) return change_col[py::int_(0)];
  return py::str("All Features");
}

// Shared last step of the four figures. The layout is fitted after the title and labels exist, so
// that it leaves room for them, and show comes last.
void finish(const py::object& plt, py::handle title, const char* xlabel, const char* ylabel) {
  plt.attr("title")(title, py::arg("fontsize") = 15);
  plt.attr("xlabel")(xlabel, py::arg("fontsize") = 12);
  plt.attr("ylabel")(ylabel, py::arg("fontsize") = 12);
  plt.attr("tight_layout")();
  plt.attr("show")();
}

// The distinct model names of `table` in order of their first row.
py::list model_order(const py::object& table) { return py::list(table["Model Name"].attr("unique")()); }

// One row per (x value, model) with the group's median score, each point moved from its x
// category's position towards the model's box: the first model left, the second centred
// (right when there are exactly two), every later one right.
py::object median_table(const py::object& table, const char* x, py::handle y, const py::list& order) {
  py::list keys;
  keys.append(x);
  keys.append("Model Name");
  // reset_index turns the two group keys back into columns, giving exactly x, model name and score
  // in that order, which the renaming below relies on. After it, the columns are called `_std` and
  // `mse` whatever x and y were.
  py::object mx = table.attr("groupby")(keys)[y].attr("median")().attr("reset_index")();
  py::list columns;
  columns.append("_std");
  columns.append("Model Name");
  columns.append("mse");
  mx.attr("columns") = columns;
  py::dict mx_dict;
  py::ssize_t position = 0;
  // groupby sorts its keys, so positions follow ascending x: levels 0.1, 0.2 and 0.3 map to 0, 1
  // and 2, the places where the box plot puts its categories.
  for (py::handle value : mx["_std"].attr("unique")()) mx_dict[value] = position++;
  const bool two = py::len(order) == 2;
  // At position 2, two models land on 1.875 and 2.125; three land on 1.875, 2 and 2.125. The
  // length test comes before order[1] so that a single model never indexes past the list.
  py::cpp_function cal(
      [order, mx_dict, two](py::object row) {
        const double p = py::float_(mx_dict[row["_std"]]);
        py::object name = row["Model Name"];
        if (name.equal(order[0])) return p - kOffset;
        if (py::len(order) > 1 && name.equal(order[1])) return two ? p + kOffset : p;
        return p + kOffset;
      },
      py::name("cal"), py::arg("x"));
  // apply finishes every row before the column is replaced, so `cal` still sees the original x
  // values that key `mx_dict`.
  mx["_std"] = mx.attr("apply")(cal, py::arg("axis") = 1);
  // Both columns are forced to floats so that the line is drawn on numeric coordinates, not on
  // categories of its own.
  mx["_std"] = mx["_std"].attr("astype")("float64");
  mx["mse"] = mx["mse"].attr("astype")("float64");
  return mx;
}

// Boxes and medians get the same hue_order, which keeps each model's line in its box's colour and
// matches the left-to-right order assumed by `median_table`. The line has no legend because the
// box plot already supplies one.
void draw_side_by_side(const py::object& sns, const char* x, py::handle y, const py::object& data,
                       const py::object& mx, const py::list& order) {
  sns.attr("boxplot")(py::arg("x") = x, py::arg("y") = y, py::arg("hue") = "Model Name", py::arg("data") = data,
                      py::arg("width") = 0.5, py::arg("hue_order") = order);
  sns.attr("lineplot")(py::arg("x") = "_std", py::arg("y") = "mse", py::arg("data") = mx,
                       py::arg("hue") = "Model Name", py::arg("legend") = false, py::arg("hue_order") = order);
}

void robust_single(py::object self, py::object figsize) {
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  ns["sns"].attr("boxplot")(py::arg("x") = "std", py::arg("y") = "mse", py::arg("data") = self.attr("res"));
  py::object change_col = self.attr("change_col");
  // A single column "age" gives: Model Performance Perturb on "age". Any other count gives the
  // "All Features" wording.
  py::str title = py::len(change_col) == 1
                      ? py::str("Model Performance Perturb on \"{}\"").format(change_col[py::int_(0)])
                      : py::str("Model Performance: Perturb on {}").format("All Features");
  finish(plt, title, kRobustXLabel, score_label(self.attr("estimator")));
}

void robust_each(py::object self, py::object figsize) {
  py::object res_dict = self.attr("res_dict");
  require_models(res_dict);
  py::list tables;
  py::object last;
  for (py::handle name : res_dict) {
    py::object table = res_dict[name];
    // The name is written into the table held by `res_dict` itself, so the column remains there
    // after plotting; a repeated call overwrites it with the same value.
    table["Model Name"] = name;
    tables.append(table);
    last = py::reinterpret_borrow<py::object>(name);
  }
  // The stacked tables bring their own row indexes, which may repeat; they are dropped for one
  // running index.
  py::object stack = ns["pd"].attr("concat")(tables).attr("reset_index")(py::arg("drop") = true);
  py::list order = model_order(stack);
  py::object mx = median_table(stack, "std", py::str("mse"), order);
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  draw_side_by_side(ns["sns"], "std", py::str("mse"), stack, mx, order);
  py::str title = py::str("Model Performance Perturb on {}").format(perturbed(self));
  // The y label comes from the last model looped over and stands for all of them, so `estimator`
  // must hold that key of `res_dict`.
  finish(plt, title, kRobustXLabel, score_label(self.attr("estimator")[last]));
}

void resilience_single(py::object self, py::object figsize, py::object std_) {
  const char* y_label = score_label(self.attr("estimator"));
  py::object model_res = level_results(self.attr("std_resi_dict"), std_);
  py::dict columns;
  columns["Alpha"] = py::list(self.attr("res_index"));
  // Entry i belongs to ratio i of `res_index`, so both lists need equal length or the DataFrame
  // constructor raises. Entries with an equal ratio share one box.
  columns[y_label] = py::list(model_res);
  py::object table = ns["pd"].attr("DataFrame")(columns);
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  ns["sns"].attr("boxplot")(py::arg("x") = "Alpha", py::arg("y") = y_label, py::arg("data") = table,
                            py::arg("width") = 0.5);
  finish(plt, py::str(kResilienceTitle), kResilienceXLabel, y_label);
}

// Builds a long table, one row per model and `res_index` entry: two models with four entries give
// eight rows. Levels are looked up before a figure is opened, so an unknown `std_` raises without
// leaving an empty one behind.
void resilience_each(py::object self, py::object figsize, py::object std_) {
  py::object models = self.attr("estimator");
  py::list names, alphas, results;
  py::object last;
  for (py::handle name : models) {
    py::list model_res(level_results(self.attr("std_resi_dict")[name], std_));
    py::list res_index(self.attr("res_index"));
    for (std::size_t i = 0; i < py::len(res_index); ++i) {
      names.append(name);
      alphas.append(res_index[i]);
      // Needs at least as many results as `res_index` has entries; a shorter list raises here.
      results.append(model_res[i]);
    }
    last = py::reinterpret_borrow<py::object>(name);
  }
  // With no models the loop above does nothing, so this check has to precede `models[last]`.
  require_models(models);
  const char* y_label = score_label(models[last]);
  py::dict columns;
  columns["Model Name"] = names;
  columns["Alpha"] = alphas;
  columns[y_label] = results;
  py::object table = ns["pd"].attr("DataFrame")(columns);
  py::list order = model_order(table);
  py::object mx = median_table(table, "Alpha", py::str(y_label), order);
  py::object plt = ns["plt"];
  plt.attr("figure")(py::arg("figsize") = figsize);
  draw_side_by_side(ns["sns"], "Alpha", py::str(y_label), table, mx, order);
  finish(plt, py::str(kResilienceTitle), kResilienceXLabel, y_label);
}

}  // namespace

// The type of `estimator` alone picks the path: a dictionary gives the side-by-side figure,
// anything else is treated as one model.
void plot_robust(py::object self, py::object figsize) {
  if (is_plain_dict(self.attr("estimator")))
    robust_each(self, figsize);
  else
    robust_single(self, figsize);
}

// `std_` must equal a computed level's key; for a dictionary of models it must be present for each
// of them, since one missing level raises KeyError for the whole figure.
void plot_resilience(py::object self, py::object figsize, py::object std_) {
  if (is_plain_dict(self.attr("estimator")))
    resilience_each(self, figsize, std_);
  else
    resilience_single(self, figsize, std_);
}

}  // namespace ombrix::jitterbench
