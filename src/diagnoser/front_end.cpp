/*
 * Carries the steps of a diagnoser front end that picks a strategy and delegates to it.
 * keep_fit_data stores the data and names on the Python object, build_strategy creates `diag` from
 * the chosen method, and analyze_chosen and show_chosen then read both back. State lives in
 * attributes of `self`, so the data must be stored and `diag` built before an analysis is asked
 * for.
 */
#include "ombrix/diagnoser/front_end.hpp"

#include "ombrix/diagnoser/columns.hpp"
#include "ombrix/interop/html.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

void keep_fit_data(py::handle self, py::handle train_x, py::handle train_y, py::handle test_x, py::handle test_y) {
  self.attr("train_x") = train_x;
  self.attr("train_y") = train_y;
  self.attr("test_x") = test_x;
  self.attr("test_y") = test_y;
  self.attr("feature_names") = settle_feature_names(self.attr("feature_names"), train_x);
}

// The first strategy whose method matches wins; false means none did and `diag` is unchanged.
// Keyword arguments are written in the order given, shared, setting, min_support, so on a clash
// the later source replaces the earlier one.
bool build_strategy(const interop::Namespace& ns, py::handle self, const std::vector<Strategy>& strategies,
                    std::initializer_list<const char*> shared, const py::dict& given) {
  py::object method = self.attr("method");
  for (const Strategy& strategy : strategies) {
    if (!interop::is_text(method, strategy.method)) continue;
    py::dict kwargs;
    for (auto item : given) kwargs[item.first] = item.second;
    for (const char* name : shared) kwargs[name] = self.attr(name);
    if (strategy.setting != nullptr) kwargs[strategy.setting] = self.attr(strategy.setting);
    kwargs["min_support"] = self.attr("min_support");
    self.attr("diag") = ns[strategy.cls](**kwargs);
    return true;
  }
  return false;
}

// A name takes precedence over an id. The first feature is required and the second optional, so
// the list holds one or two names.
py::list chosen_features(py::handle self, py::handle name0, py::handle name1, py::handle id0, py::handle id1) {
  py::list fnames;
  if (!name0.is_none()) fnames.append(name0);
  else if (!id0.is_none()) fnames.append(self.attr("feature_names")[id0]);
  else throw py::value_error("Please specify feature_name0 or feature_id0.");
  if (!name1.is_none()) fnames.append(name1);
  else if (!id1.is_none()) fnames.append(self.attr("feature_names")[id1]);
  return fnames;
}

py::object analyze_chosen(py::handle self, py::handle name0, py::handle name1, py::handle id0, py::handle id1) {
  py::object fnames = self.attr("parse_params")(name0, name1, id0, id1);
  return self.attr("diag").attr("analyze")(self.attr("train_x"), self.attr("train_y"), self.attr("test_x"),
                                           self.attr("test_y"), py::arg("fnames") = fnames);
}

void show_chosen(const interop::Namespace& ns, py::handle self, py::handle name0, py::handle name1, py::handle id0,
                 py::handle id1, py::handle figsize, py::handle plot_response, const std::string& cut_off,
                 const std::string& score_suffix) {
  py::object output = analyze_chosen(self, name0, name1, id0, id1);
  py::object diag = self.attr("diag");
  diag.attr("global_visualize")(py::arg("figsize") = figsize, py::arg("plot_response") = plot_response);
  py::object threshold = py::str("{:0.5f}").attr("format")(diag.attr("threshold"));
  py::print(cut_off + interop::format_text(diag.attr("score_name")) + score_suffix + threshold.cast<std::string>());
  // The test is for str exactly: plain text is wrapped as a notice, while an instance of a str
  // subclass is displayed as it is.
  if (Py_IS_TYPE(output.ptr(), &PyUnicode_Type))
    ns["display"](ns["widgets"].attr("HTML")(interop::notice("info", output.cast<std::string>())));
  else
    ns["display"](output);
}

}  // namespace ombrix::diagnoser
