// The configuration table of a data preparation, shown by the workflow object and the data panel.
#pragma once

#include <functional>
#include <string>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::interop {

namespace py = pybind11;

/// `pd.DataFrame` of the six [label, value] rows read from `holder`'s preparation settings
/// `inact_lis`, `target_f`, `task_type`, `cv_fold`, `test_ratio` and `random_state`, through the
/// module's name `pd`.
py::object config_table(const Namespace& ns, py::handle holder);

/// Runs the preparation steps `body` on `data_set`; when a step raises, the data set's instance
/// attributes are put back as they were, so that a preparation refused half-way leaves the one in
/// force whole (the arrays, the splits and the target all of one preparation), and the error goes
/// on. The steps replace attributes rather than change them in place, which is what makes the
/// shallow copy enough.
void prepare_whole(py::handle data_set, const std::function<void()>& body);

/// What the notice of a preparation adds when `data_set` left out rows without a target
/// (its `left_out_rows`): "; 3 rows whose target "y" is missing were left out", escaped for markup;
/// empty when none were.
std::string left_out_text(py::handle data_set);

}  // namespace ombrix::interop
