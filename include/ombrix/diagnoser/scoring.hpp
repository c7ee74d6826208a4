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

/// `np.mean(scores)`, computed natively, in numpy's order, for float64 and int64 arrays.
py::object mean_score(const interop::Namespace& ns, py::handle scores);

/// What a threshold bounds: a score, or the gap between a test score and training scores.
enum class ThresholdOf { Score, Gap };

/// While `threshold` is None, sets it to `threshold_ratio` times the mean of `scores` for a
/// score, and for a gap to (`threshold_ratio` - 1) times it: the excess over that mean which
/// the ratio allows.
void settle_threshold(const interop::Namespace& ns, py::handle self, py::handle scores,
                      ThresholdOf of = ThresholdOf::Score);

/// The weakness test: `_sign * score <= _sign * threshold`.
bool passes(py::handle self, py::handle score);

/// The module's `regressor` for a regressor `estimator`, its `classifier` for a classifier, and
/// an empty object for anything else.
py::object by_estimator_kind(const interop::Namespace& ns, py::handle estimator, const char* regressor,
                             const char* classifier);

}  // namespace ombrix::diagnoser
