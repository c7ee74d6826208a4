// UnderFit: the front end that finds underfit regions, with the body it shares with OverFit.

#include "gapprobe.hpp"

namespace ombrix::gapprobe {

namespace {

constexpr const char* kUnderFitDoc = R"(Detect underfit regions based on 1D or 2D features.

Example
-------
>>> detector = UnderFit(estimator, threshold_ratio=1.2, method="tree", n_neighbors=1, min_support=20)
>>> detector.fit(train_x, train_y, test_x, test_y)
>>> detector.show(feature_name0="X0", feature_id1=4)
)";

}  // namespace

void define_underfit(const py::module_& m) { define_front_end(m, "UnderFit", kUnderFitDoc, "Underfit"); }

}  // namespace ombrix::gapprobe
