// The configuration table of a data preparation, shown by the workflow object and the data panel.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::interop {

namespace py = pybind11;

/// `pd.DataFrame` of the six [label, value] rows read from `holder`'s preparation settings
/// `inact_lis`, `target_f`, `task_type`, `cv_fold`, `test_ratio` and `random_state`, through the
/// module's name `pd`.
py::object config_table(const Namespace& ns, py::handle holder);

}  // namespace ombrix::interop
