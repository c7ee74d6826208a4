// What the files of the workflow module share: its namespace, the failure of a guarded step, and
// the methods of `Experiment` each file defines.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "ombrix/interop/failure.hpp"
#include "ombrix/interop/namespace.hpp"

namespace ombrix::sessionhub {

namespace py = pybind11;

extern interop::Namespace ns;

/// The icon style sheet that the data summary and the training page rely on.
inline constexpr const char* kIconSheet =
    "<link rel=\"stylesheet\" href=\"//maxcdn.bootstrapcdn.com/font-awesome/4.7.0/css/font-awesome.min.css\"/>";

/// The placeholder of every model drop-down.
inline constexpr const char* kSelectModel = "Select Model";

using interop::attempt;

/// "<type>: <message>" of an error, escaped for markup.
std::string failure_text(const py::error_already_set& error);

/// `display(widgets.HTML(<p class='notification error'>text</p>))` in the current output area.
void show_error(const std::string& text);

/// `widgets.<kind>`, looked up now.
py::object W(const char* kind);

/// What a launcher needs before it can do its work.
enum class Needs { Table, Engine };

/// Whether `self` has what `needs` names (a loaded table; or a table prepared, with its model
/// engine); when not, an error notice says what to do first and the caller returns.
bool ready(py::handle self, Needs needs);

/// The same for a method that returns a value: a RuntimeError with the same text instead.
void require(py::handle self, Needs needs);

// Data (data.cpp).
void intake(py::object self, py::object direct_data_name, py::object data);
void data_process(py::object self, py::object feature_include, py::object feature_exclude, py::object target,
                  py::object test_ratio, py::object cv_fold, py::object random_state, py::object task_type,
                  py::object with_display);
void data_summary_show(py::object self);
void data_summary(py::object self);
void data_prepare(py::object self);
void eda(py::object self);
py::object get_raw_data(py::object self, py::object show_summary);
py::object get_processed_data(py::object self);

// Models (models.cpp).
void model_train(py::object self);
py::object get_model(py::object self, py::object reg_model_name);
void model_tune(py::object self);
void model_diagnose(py::object self);
void get_model_config(py::object self, py::object reg_model_name);
void register_pipeline(py::object self, py::object pipeline, py::object name);
py::object make_pipeline(py::object self, py::object model, py::object normalize, py::object encode,
                         py::object normalize_encode, py::object normalize_strategy, py::object encode_strategy);
void model_interpret(py::object self, py::object model);
void model_explain(py::object self, py::object model);
void model_compare(py::object self, py::object model1, py::object model2);

}  // namespace ombrix::sessionhub
