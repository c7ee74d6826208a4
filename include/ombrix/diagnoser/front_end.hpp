// What the diagnosers' front ends share: the data and the strategy a fit keeps, the features a
// caller chooses by name or position, and the analysis shown as a figure, a cut-off line and the
// report.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "ombrix/interop/namespace.hpp"

namespace ombrix::diagnoser {

namespace py = pybind11;

/// A strategy a front end builds: the class `cls` of the module's namespace, chosen when
/// `self.method` is exactly the text `method`, and given the front end's setting `setting` (nullptr: none).
struct Strategy {
  const char* method;
  const char* cls;
  const char* setting;
};

/// What `fit` settles before it stores anything: train_x and test_x two-dimensional, and the
/// feature names of `self.feature_names` for the training columns.
py::list fit_names(const interop::Namespace& ns, py::handle self, py::handle train_x, py::handle test_x);

/// The strategy of the entry of `strategies` that `self.method` names exactly: its class called by
/// keyword with `given`, the attributes `shared` of `self` (`names` for "feature_names"), then the
/// entry's setting and `min_support`, both read from `self`. An empty object when it names none.
py::object build_strategy(const interop::Namespace& ns, py::handle self, const std::vector<Strategy>& strategies,
                          std::initializer_list<const char*> shared, const py::list& names,
                          const py::dict& given = py::dict());

/// What a `fit` that passed its checks keeps: the training and test data, the settled names and
/// the strategy `diag`. A refused fit stores none of them, so the earlier fit stands whole.
void keep_fit(py::handle self, py::handle train_x, py::handle train_y, py::handle test_x, py::handle test_y,
              const py::list& names, const py::object& diag);

/// `parse_params`: `name0`, else `self.feature_names[id0]` (ValueError "Please specify
/// feature_name0 or feature_id0." when both are None), then `name1`, else
/// `self.feature_names[id1]` when `id1` is given; IndexError naming the setting and the valid
/// positions for a position past the names.
py::list chosen_features(py::handle self, py::handle name0, py::handle name1, py::handle id0, py::handle id1);

/// `self.diag.analyze` on the stored training and test data for the features that
/// `self.parse_params` chooses (ValueError naming the setting for a name that is not among
/// `self.feature_names`); its report table or message text.
py::object analyze_chosen(py::handle self, py::handle name0, py::handle name1, py::handle id0, py::handle id1);

/// `show`: the analysis of `analyze_chosen`, then `diag.global_visualize(figsize=, plot_response=)`,
/// then the printed line `cut_off` + `diag.score_name` + `score_suffix` + the threshold as
/// "{:0.5f}", then the report displayed: a message text as an info notice, a table as it is.
void show_chosen(const interop::Namespace& ns, py::handle self, py::handle name0, py::handle name1, py::handle id0,
                 py::handle id1, py::handle figsize, py::handle plot_response, const std::string& cut_off,
                 const std::string& score_suffix);

}  // namespace ombrix::diagnoser
