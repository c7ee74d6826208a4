// What the diagnosis and comparison panels share: the tab frame behind a progress line, two
// output areas side by side, the noise levels and worst-sample ratios of their controls, and
// the notice a view shows when the run it draws from failed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"
#include "ombrix/interop/panel.hpp"

namespace ombrix::interop {

namespace py = pybind11;

/// Binds the names the panel modules import without using them: `width` (turtle graphics, when
/// this Python has them), `css_class`, `is_colab`, and IPython's `Javascript` and `HTML`.
void bind_unused_panel_imports(const Namespace& ns);

/// Sets `widget_size` and `space_size` from the panel's `platform`: "36%" and "18%" for exactly
/// "colab", else "45%" and "1%".
void set_platform_widths(py::handle self);

/// The five noise levels of a step: `np.round(i * step, 5)` for i = 0 to 4.
py::list noise_levels(const Namespace& ns, py::handle step);

/// The nine worst-sample ratios: `np.round(k * 0.1, 2)` for k = 1 to 9.
py::list worst_ratios(const Namespace& ns);

/// A row of two areas: `left` and `right` each in a `Box` of width `widget_size`, a right margin
/// of `gap` between them and an empty `Box` of width `space_size` last, laid out by `row_layout`.
py::object side_by_side(const Namespace& ns, py::handle self, py::handle left, const char* gap, py::handle right,
                        py::object row_layout);

/// A `Box` holding the notice `text` (a warning): what a tab shows in place of controls it cannot build.
py::object notice_box(const Namespace& ns, const char* text);

/// The notice a model without features gets in place of a view that picks a feature.
inline constexpr const char* kNoFeatures = "The model has no features to choose from.";

/// An output area filled in after the callback that writes to it has been bound.
using AreaSlot = std::shared_ptr<py::object>;

/// A view that draws from a stored result but is not rerun by the controls of the run that stores it.
struct Dependent {
  AreaSlot area;                 // its output area, once bound
  std::function<void()> redraw;  // draws it again from the stored result, inside its area
};

/// Runs `compute` and stores what it returns as `self.<names[0]>`, or, for several names, unpacks it
/// into exactly that many items stored under them. When it raises, the names are removed (no view
/// goes on drawing a result that is not the current one), each bound dependent is cleared and shows
/// the failed-run notice, and the error goes on. The first success after a failure redraws them.
py::object store_run(const Namespace& ns, py::handle self, const std::vector<const char*>& names,
                     const std::function<py::object()>& compute, const std::vector<Dependent>& dependents = {});

/// An engine's refusal of what the controls ask for (a ValueError it raised), carried to the
/// callback that shows its message as a notice in place of a traceback.
struct Refused {
  std::string text;  // plain text
};

/// `call()`, with a ValueError that it raises thrown on as `Refused`; any other error goes on as raised.
py::object refusing(const std::function<py::object()>& call);

/// Runs `body`; a `Refused` from it shows as an error notice of its text in the current area.
void notice_when_refused(const Namespace& ns, const std::function<void()>& body);

/// `self.<name>`, or None after showing the failed-run notice in the current area when no run stored it.
py::object stored_result(const Namespace& ns, py::handle self, const char* name);

/// What the two panels' robustness tabs differ in; every field is set by name.
struct RobustTab {
  std::function<py::object()> models;     // the model name, or the list of chosen names, at call time
  const char* result = nullptr;           // attribute that keeps the result
  const char* robust_name = nullptr;      // the evaluating callback and its step keyword
  const char* step_keyword = nullptr;
  const char* resilience_name = nullptr;  // the callback that draws one noise level
  bool step_in_box = false;               // the step box sits in a 20% Box, else carries the width itself
};

/// A robustness tab: features to perturb, a noise step and a noise level; the result's robustness
/// figure on the left and its worst-sample figure of the chosen level on the right.
py::object robustness_tab(const Namespace& ns, py::handle self, const RobustTab& tab);

/// The width of the progress bar's description: the widget's default, or "initial" (as wide as its text).
enum class DescriptionWidth { Default, Initial };

/// Where the progress line sits: under a 5px margin, or alone with class "no-margin".
enum class ProgressLine { UnderMargin, NoMargin };

/// How the two panels' frames differ.
struct FrameStyle {
  const char* description;     // of the progress bar
  DescriptionWidth description_width;
  ProgressLine line;
  const char* stage_dots;      // after the tab name in the stage line
  const char* switcher_class;  // or nullptr
};

/// The entry method of a tabbed panel: shows a progress line, builds every tab by calling the
/// named builder method on `self` in order while the line says which, and returns a `VBox` of a
/// `ToggleButtons` switcher over the tab names and the area that shows the selected tab.
py::object tabbed_panel(const Namespace& ns, py::handle self,
                        const std::vector<std::pair<const char*, const char*>>& tabs, const FrameStyle& style);

}  // namespace ombrix::interop
