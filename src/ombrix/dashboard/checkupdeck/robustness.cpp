// The Robustness tab: the model's score under noise at five levels of a step, and its
// worst-sample figure at one level.

#include "checkupdeck.hpp"

#include "ombrix/interop/deckkit.hpp"

namespace ombrix::checkupdeck {

py::object robustness_panel(py::object self) {
  interop::RobustTab tab;
  tab.models = [self] { return py::object(self.attr("reg_model_name")); };
  tab.result = "robust";
  tab.robust_name = "robust";
  tab.step_keyword = "step";
  tab.resilience_name = "per_resilience";
  tab.step_in_box = true;
  return interop::robustness_tab(ns, self, tab);
}

}  // namespace ombrix::checkupdeck
