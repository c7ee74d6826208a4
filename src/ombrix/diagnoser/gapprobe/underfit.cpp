// UnderFit: the front end that finds underfit regions, with the body it shares with OverFit.

#include "gapprobe.hpp"

namespace ombrix::gapprobe {

void define_underfit(const py::module_& m) { define_front_end(m, "UnderFit", "Underfit"); }

}  // namespace ombrix::gapprobe
