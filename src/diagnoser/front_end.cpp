#include "ombrix/diagnoser/front_end.hpp"

#include "ombrix/interop/html.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::diagnoser {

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
  if (Py_IS_TYPE(output.ptr(), &PyUnicode_Type))
    ns["display"](ns["widgets"].attr("HTML")(interop::notice("info", output.cast<std::string>())));
  else
    ns["display"](output);
}

}  // namespace ombrix::diagnoser
