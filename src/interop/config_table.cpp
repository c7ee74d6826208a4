/*
 * Lays out six settings read from the holder as a DataFrame, one row per setting with its label
 * first; a missing attribute raises before the frame is built.
 */
#include "ombrix/interop/config_table.hpp"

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

}  // namespace ombrix::interop
