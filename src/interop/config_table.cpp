/*
 * Helpers around a data set's setup: one lists the settings as a table, one undoes attribute
 * changes when preparation fails, and one words the note on left-out rows.
 */
#include "ombrix/interop/config_table.hpp"

#include "ombrix/interop/html.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::interop {

py::object config_table(const Namespace& ns, py::handle holder) {
  py::list rows;
  rows.append(list_of("Inactive columns name", holder.attr("inact_lis")));
  rows.append(list_of("Target colunm name", holder.attr("target_f")));
  rows.append(list_of("Task type", holder.attr("task_type")));
  rows.append(list_of("CV folds", holder.attr("cv_fold")));
  rows.append(list_of("Test ratio", holder.attr("test_ratio")));
  rows.append(list_of("Random state", holder.attr("random_state")));
  return ns["pd"].attr("DataFrame")(rows);
}

// The saved copy is shallow: it restores which attributes exist and what they refer to, not
// changes made inside those objects. Without a __dict__, body simply runs.
void prepare_whole(py::handle data_set, const std::function<void()>& body) {
  py::object state = py::none();
  if (py::hasattr(data_set, "__dict__")) state = data_set.attr("__dict__").attr("copy")();
  try {
    body();
  } catch (...) {
    if (!state.is_none()) {
      py::dict attributes = data_set.attr("__dict__");
      attributes.clear();
      attributes.attr("update")(state);
    }
    throw;
  }
}

// One row gives "; 1 row whose target "y" is missing was left out"; zero gives an empty string.
std::string left_out_text(py::handle data_set) {
  py::object count = py::getattr(data_set, "left_out_rows", py::int_(0));
  const long rows = count.cast<long>();
  if (rows <= 0) return "";
  const std::string target = py::str(data_set.attr("target_name")).cast<std::string>();
  return "; " + std::to_string(rows) + (rows == 1 ? " row whose" : " rows whose") + " target \"" +
         escape_html(target) + "\" is missing " + (rows == 1 ? "was" : "were") + " left out";
}

}  // namespace ombrix::interop
