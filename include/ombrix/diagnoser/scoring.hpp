// The scoring set-up every slicer and detector shares: the score's name and sign, the per-sample
// scorer, the threshold and the weakness test.
#pragma once

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// Sets `score_name`, `_sign` and `scoring` on `self` from `score_config` ("score_name",
/// "greater_is_better", "score_func"), or else from the kind of `estimator`: "MSE", -1 and the
/// squared error for a regressor, "ACC", +1 and correctness for a classifier; sets nothing for
/// an estimator of neither kind.
void set_up_scoring(const interop::Namespace& ns, py::handle self, py::handle estimator, py::handle score_config);

/// Stores `threshold_ratio`: its inverse when `_sign` > 0 and the ratio > 0, else the ratio as
/// given. Reading `_sign` fails with AttributeError when the scoring set-up set none.
void store_threshold_ratio(py::handle self, py::handle ratio);

/// The default per-sample scorers, `scoring(label, pred)` of the flattened arrays: the squared
/// error as float64, and 1 where they are equal, else 0, as integers.
py::object squared_error_scorer(const interop::Namespace& ns);
py::object correctness_scorer(const interop::Namespace& ns);

/// `np.mean(scores)`, computed natively, in numpy's order, for float64 and int64 arrays.
py::object mean_score(const interop::Namespace& ns, py::handle scores);

/// While `threshold` is None, sets it to (`threshold_ratio` - `ratio_offset`) times the mean of
/// `scores`; an offset of 0 leaves the ratio as it is.
void settle_threshold(const interop::Namespace& ns, py::handle self, py::handle scores, int ratio_offset = 0);

/// The weakness test: `_sign * score <= _sign * threshold`.
bool passes(py::handle self, py::handle score);

/// The module's `regressor` for a regressor `estimator`, its `classifier` for a classifier, and
/// an empty object for anything else.
py::object by_estimator_kind(const interop::Namespace& ns, py::handle estimator, const char* regressor,
                             const char* classifier);

}  // namespace ombrix::diagnoser
