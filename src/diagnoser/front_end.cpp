/*
 * Carries a fit and its later queries on a Python `self`: input shapes are checked and feature
 * names settled, a strategy is built for the chosen `method`, and the data and diagnosing object
 * are stored as attributes. Analysis and display read those attributes back, so keep_fit has to
 * run before them. A choice of one or two features, by name or position, becomes a list of names
 * that is checked before `analyze` receives it.
 */
#include "ombrix/diagnoser/front_end.hpp"

#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/diagnoser/input_checks.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

py::list fit_names(const interop::Namespace& ns, py::handle self, py::handle train_x, py::handle test_x) {
  require_two_dimensional(ns, train_x, "train_x");
  require_two_dimensional(ns, test_x, "test_x");
  return settle_feature_names(self.attr("feature_names"), train_x);
}

// The first strategy matching `self.method` wins; with no match the result is an empty object, not
// None, so callers must test it before use. Later writes replace earlier ones under the same key:
// `given`, `shared`, the strategy's own setting, then min_support.
py::object build_strategy(const interop::Namespace& ns, py::handle self, const std::vector<Strategy>& strategies,
                          std::initializer_list<const char*> shared, const py::list& names, const py::dict& given) {
  py::object method = self.attr("method");
  for (const Strategy& strategy : strategies) {
    if (!interop::is_text(method, strategy.method)) continue;
    py::dict kwargs;
    // Copied entry by entry so that the additions below do not reach the caller's dictionary.
    for (auto item : given) kwargs[item.first] = item.second;
    // The names come from the argument because `self.feature_names` holds the settled list only
    // once keep_fit has stored it.
    for (const char* name : shared)
      kwargs[name] = std::string(name) == "feature_names" ? py::object(names) : py::object(self.attr(name));
    if (strategy.setting != nullptr) kwargs[strategy.setting] = self.attr(strategy.setting);
    kwargs["min_support"] = self.attr("min_support");
    return ns[strategy.cls](**kwargs);
  }
  return py::object();
}

void keep_fit(py::handle self, py::handle train_x, py::handle train_y, py::handle test_x, py::handle test_y,
              const py::list& names, const py::object& diag) {
  self.attr("train_x") = train_x;
  self.attr("train_y") = train_y;
  self.attr("test_x") = test_x;
  self.attr("test_y") = test_y;
  self.attr("feature_names") = names;
  self.attr("diag") = diag;
}

namespace {

// `self.feature_names[position]`, the position given as the setting `setting`; IndexError naming
// it and the positions there are when it names none.
py::object feature_at(py::handle self, py::handle position, const char* setting) {
  py::object names = self.attr("feature_names");
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(position.ptr()));
  // A position that is no integer leaves a Python error set; it is cleared so that the plain
  // indexing at the end can run and give its own result or error.
  if (!index) PyErr_Clear();
  // With 3 names, -3 to 2 pass and -1 picks the last; 3 is refused with "give a position from 0 to
  // 2".
  if (index && py::isinstance<py::list>(names)) {
    const auto n = static_cast<long long>(py::len(names));
    const long long at = index.cast<long long>();
    if (at >= n || at < -n)
      throw py::index_error(std::string(setting) + " is " + std::to_string(at) + ", but there " +
                            (n == 1 ? "is 1 feature" : "are " + std::to_string(n) + " features") +
                            (n == 0 ? "." : ": give a position from 0 to " + std::to_string(n - 1) + "."));
  }
  return names[position];
}

}  // namespace

// A name takes precedence over a position given for the same slot. The first slot is required and
// the second optional, so the list holds one or two entries.
py::list chosen_features(py::handle self, py::handle name0, py::handle name1, py::handle id0, py::handle id1) {
  py::list fnames;
  if (!name0.is_none()) fnames.append(name0);
  else if (!id0.is_none()) fnames.append(feature_at(self, id0, "feature_id0"));
  else throw py::value_error("Please specify feature_name0 or feature_id0.");
  if (!name1.is_none()) fnames.append(name1);
  else if (!id1.is_none()) fnames.append(feature_at(self, id1, "feature_id1"));
  return fnames;
}

py::object analyze_chosen(py::handle self, py::handle name0, py::handle name1, py::handle id0, py::handle id1) {
  py::object fnames = self.attr("parse_params")(name0, name1, id0, id1);
  py::object diag = self.attr("diag");
  // A name the data do not have would otherwise surface deep in the analysis as a bare lookup error.
  py::object names = self.attr("feature_names");
  // Counts along with the names so that the error points at the right argument, feature_name0 or
  // feature_name1.
  std::size_t k = 0;
  for (py::handle name : fnames) {
    if (!interop::contains(names, name)) {
      throw py::value_error("feature_name" + std::to_string(k) + " " + py::repr(name).cast<std::string>() +
                            " is not a feature of the data; the features are " + interop::reprs_joined(names) + ".");
    }
    ++k;
  }
  return diag.attr("analyze")(self.attr("train_x"), self.attr("train_y"), self.attr("test_x"),
                                           self.attr("test_y"), py::arg("fnames") = fnames);
}

void show_chosen(const interop::Namespace& ns, py::handle self, py::handle name0, py::handle name1, py::handle id0,
                 py::handle id1, py::handle figsize, py::handle plot_response, const std::string& cut_off,
                 const std::string& score_suffix) {
  // The analysis runs before the plot and the printed threshold, which are both taken from the
  // same `diag`.
  py::object output = analyze_chosen(self, name0, name1, id0, id1);
  py::object diag = self.attr("diag");
  diag.attr("global_visualize")(py::arg("figsize") = figsize, py::arg("plot_response") = plot_response);
  py::object threshold = py::str("{:0.5f}").attr("format")(diag.attr("threshold"));
  py::print(cut_off + interop::format_text(diag.attr("score_name")) + score_suffix + threshold.cast<std::string>());
  if (Py_IS_TYPE(output.ptr(), &PyUnicode_Type))
    ns["display"](ns["widgets"].attr("HTML")(interop::notice("info", output.cast<std::string>())));
  else
    ns["display"](output);
}

}  // namespace ombrix::diagnoser
