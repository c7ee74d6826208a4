// The effect row: the main effect of one feature and the interaction of a pair, each redrawn
// when its drop-downs change. EBM effects are evaluated on a grid in one batched call of the
// term's own prediction function; GAMI-Net results hold their shapes; ReLU networks draw their
// own profiles and pair plots.

#include "insightdeck.hpp"
#include "ombrix/interop/indexing.hpp"
#include "ombrix/interop/panel.hpp"
#include "ombrix/interop/values.hpp"

namespace ombrix::insightdeck {

namespace {

// Builds two notebook panels in which a change of a drop-down redraws a plot. Each panel function
// makes the drop-downs, ties them to a callback with interactive_output and stacks controls and
// output in a box of the panel's width. The callback reads the estimator's class name again on
// every redraw and branches on its family: EBM curves and surfaces are sampled at kMeshGrid points
// per axis, GAMI-Net results are passed on as stored, and ReLU results plot themselves. Pair
// labels and ReLU feature labels are first translated into the keys or positions the model uses. A
// model of another family matches no drawing branch.
constexpr int kMeshGrid = 100;

py::object key(const char* name) { return py::str(name); }

// The drop-down label of a ReLU network's feature, as a 1-based position in its `feature_names`.
py::object one_based_position(py::handle self, py::handle result, py::handle label) {
  // The label shown is not the name the network knows: the table under the integer key 10 maps it
  // to the name that is searched for below.
  py::object name = self.attr("experiment").attr("data").attr("truncated_columns_dict")[py::int_(10)][label];
  py::object np = ns["np"];
  // The array makes the comparison elementwise, and where returns a tuple whose first item holds
  // the matching positions. With feature_names a, b, c and the name b, matches is [1] and the
  // function returns 2.
  py::object matches = np.attr("where")(np.attr("array")(result.attr("feature_names")).attr("__eq__")(name))[py::int_(0)];
  // The first match counts if a name occurs twice; a name that is not found leaves matches empty,
  // and this index raises IndexError.
  return matches[py::int_(0)].attr("__add__")(1);
}

// The category values of an EBM column: its mapping keys as numbers, in key order; a column whose
// keys are not all numbers keeps them as their own labels.
py::object ebm_categories(py::handle mapping) {
  // labels receives every key, while numbers stops growing at the first key that fails. For the
  // keys 1, 2, x it ends as two numbers and three labels, and the labels are returned.
  py::list numbers, labels;
  bool numeric = true;
  for (py::handle category : mapping) {
    labels.append(py::str(category));
    if (!numeric) continue;
    // float_ applies Python's float(), so text such as "1.0" counts as a number, and so does
    // "nan".
    try {
      numbers.append(py::float_(py::reinterpret_borrow<py::object>(category)));
    } catch (py::error_already_set& e) {
      // Only these two errors mean that the key is not a number; anything else, such as an
      // OverflowError from a huge integer, goes on to the caller.
      if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
      numeric = false;
    }
  }
  return ns["np"].attr("array")(numeric ? numbers : labels);
}

void main_effect_ebm(py::handle self, py::handle effplot, py::handle feature) {
  py::object exp = model_entry(self, "res_inter");
  py::object item = exp.attr("main_effect_")[feature];
  py::object col = item["fidx"][py::int_(0)];
  py::object feature_type = exp.attr("estimator").attr("feature_types")[col];
  py::object density = item["density"];
  // Only this exact type takes the bar branch; every other type falls through to the grid below,
  // whereas the GAMI-Net version draws nothing for a type it does not know.
  if (interop::equals_text(feature_type, "categorical")) {
    py::object categories = ebm_categories(exp.attr("estimator").attr("preprocessor_").attr("col_mapping_")[col]);
    effplot.attr("plot")(feature_type, py::arg("importance") = item["importance"], py::arg("categories") = categories,
                         py::arg("height") = item["values"], py::arg("density_names") = density["names"],
                         py::arg("scores") = density["scores"], py::arg("figsize") = py::make_tuple(6, 6));
    return;
  }
  py::object np = ns["np"];
  // predict_func is given rows as wide as the model's input, so the matrix has a column for each
  // feature. Only column col is filled; the others stay 0.
  py::object xgrid_input = np.attr("zeros")(py::make_tuple(kMeshGrid, exp.attr("n_features_in_")));
  // Both ends are included: a range from 0 to 99 gives 100 points with step 1.
  py::object xgrid = np.attr("linspace")(exp.attr("min_value_")[col], exp.attr("max_value_")[col], kMeshGrid);
  interop::set_columns_at(xgrid_input, col, xgrid);
  py::object ygrid = item["predict_func"](xgrid_input);
  effplot.attr("plot")(feature_type, py::arg("importance") = item["importance"],
                       py::arg("density_names") = density["names"], py::arg("scores") = density["scores"],
                       py::arg("xgrid") = xgrid, py::arg("ygrid") = ygrid, py::arg("figsize") = py::make_tuple(8, 6));
}

void main_effect_gaminet(py::handle self, py::handle effplot, py::handle feature) {
  py::object item = model_entry(self, "res_inter")[feature];
  py::object feature_type = item["type"];
  py::object density = item["density"];
  if (interop::equals_text(feature_type, "categorical")) {
    effplot.attr("plot")(feature_type, py::arg("importance") = item["importance"], py::arg("categories") = item["inputs"],
                         py::arg("height") = item["outputs"], py::arg("density_names") = density["names"],
                         py::arg("scores") = density["scores"], py::arg("xticks") = item["input_ticks"],
                         py::arg("xticks_label") = item["input_labels"], py::arg("figsize") = py::make_tuple(8, 6));
  } else if (interop::equals_text(feature_type, "continuous")) {
    effplot.attr("plot")(feature_type, py::arg("importance") = item["importance"],
                         py::arg("density_names") = density["names"], py::arg("scores") = density["scores"],
                         py::arg("xgrid") = item["inputs"], py::arg("ygrid") = item["outputs"],
                         py::arg("figsize") = py::make_tuple(8, 6));
  }
}

void main_effect_relu(py::handle self, py::handle feature) {
  py::object result = model_entry(self, "res_inter");
  py::object ind = one_based_position(self, result, feature);
  result.attr("profile_plot")(py::arg("feature_id") = ind, py::arg("figsize") = py::make_tuple(8, 8));
  // Showing the figure while the callback still runs puts it in the output area that
  // interactive_output captures.
  ns["plt"].attr("show")();
}

// The interaction key of a shown label; of two keys with one label the later one wins.
py::object interaction_key(py::handle self, py::handle label) {
  // The stored dictionary runs from interaction key to shown label, so it is inverted here, again
  // on each redraw. A label that is not in it raises KeyError.
  py::dict inverse_dict;
  py::dict trunc = model_entry(self, "inter_effect_trunc_dict");
  for (auto [k, shown] : trunc) inverse_dict[shown] = k;
  return inverse_dict[label];
}

void interaction_ebm(py::handle self, py::handle heat_plot, py::handle label) {
  py::object exp = model_entry(self, "res_inter");
  py::object item = exp.attr("interaction_")[interaction_key(self, label)];
  py::object i = item["fidx"][py::int_(0)];
  py::object j = item["fidx"][py::int_(1)];
  py::object np = ns["np"];
  py::object lo = exp.attr("min_value_"), hi = exp.attr("max_value_");
  py::object a = np.attr("linspace")(lo[i], hi[i], kMeshGrid);
  // The second axis is reversed so that row 0 of the matrix holds the highest value. With a range
  // from 0 to 99, row 0 stands for 99 and row 99 for 0.
  py::object b = np.attr("linspace")(lo[j], hi[j], kMeshGrid)[py::slice(py::none(), py::none(), py::int_(-1))];
  // Row r, column c of the mesh: a[c] for the first feature, b[r] for the second.
  py::tuple mesh = np.attr("meshgrid")(a, b);
  py::object xgrid_input = np.attr("zeros")(py::make_tuple(kMeshGrid * kMeshGrid, exp.attr("n_features_in_")));
  // ravel goes row by row, so sample 205 is row 2, column 5 and gets a[5] here and b[2] in the
  // next line. Both meshes must be flattened in the same order, or the pairs would no longer
  // match.
  interop::set_columns_at(xgrid_input, i, mesh[0].attr("ravel")());
  interop::set_columns_at(xgrid_input, j, mesh[1].attr("ravel")());
  py::object ygrid = item["predict_func"](xgrid_input);
  // The reshape undoes the row-by-row flattening, so the result must hold exactly 10,000 values;
  // sample 205 returns to row 2, column 5.
  ygrid = np.attr("asarray")(ygrid).attr("reshape")(kMeshGrid, kMeshGrid);
  py::list extent = interop::list_of(lo[i], hi[i], lo[j], hi[j]);
  heat_plot.attr("plot_interpret")(py::arg("extent") = extent, py::arg("mat_value") = ygrid,
                                   py::arg("importance") = item["importance"], py::arg("figsize") = py::make_tuple(8, 6));
}

void interaction_gaminet(py::handle self, py::handle heat_plot, py::handle label) {
  py::object item = model_entry(self, "res_inter")[interaction_key(self, label)];
  heat_plot.attr("plot_interpret")(py::arg("mat_value") = item["outputs"], py::arg("extent") = item["axis_extent"],
                                   py::arg("importance") = item["importance"], py::arg("figsize") = py::make_tuple(8, 6));
}

void interaction_relu(py::handle self, py::handle feature0, py::handle feature1) {
  py::object result = model_entry(self, "res_inter");
  py::object ind1 = one_based_position(self, result, feature0);
  py::object ind2 = one_based_position(self, result, feature1);
  result.attr("pair_plot")(py::arg("feature_idx") = interop::list_of(ind1, ind2), py::arg("nllms") = 50,
                           py::arg("figsize") = py::make_tuple(6, 6), py::arg("offdiagsmooth") = false);
  ns["plt"].attr("show")();
}

py::object sized_vbox(py::handle self, py::tuple children) {
  return ns["widgets"].attr("VBox")(children,
                                    py::arg("layout") = interop::layout(ns, py::dict(py::arg("width") = self.attr("widget_size"))));
}

}  // namespace

py::object main_effect_panel(py::object self) {
  // The lambda holds its own reference to self, which keeps the panel object alive as long as the
  // callback exists.
  py::cpp_function interpret(
      [self](py::object feature) {
        py::object effplot = ns["PlotEffect"](py::arg("feature") = feature);
        if (family_of(estimator_class(self)) == Family::Ebm) {
          main_effect_ebm(self, effplot, feature);
        } else if (family_of(estimator_class(self)) == Family::GamiNet) {
          main_effect_gaminet(self, effplot, feature);
        } else if (family_of(estimator_class(self)) == Family::ReluDnn) {
          main_effect_relu(self, feature);
        }
      },
      py::name("interpret"), py::arg("feature"));
  py::object act_fea_lis = model_entry(self, "act_fea_lis");
  py::object feature_0 = dropdown("Feature:", act_fea_lis, act_fea_lis[py::int_(0)]);
  // interactive_output passes values by keyword, so the dictionary key must equal the callback's
  // argument name. It also runs the callback once now, which draws the first feature before anyone
  // touches the control.
  py::object out0 = ns["widgets"].attr("interactive_output")(interpret, py::dict(py::arg("feature") = feature_0));
  return sized_vbox(self, py::make_tuple(feature_0, ns["OmWidget"].attr("margin_top")("10px"), out0));
}

py::object interaction_effect_panel(py::object self) {
  py::cpp_function interpret_inter(
      [self](py::object feature0, py::object feature1) {
        // "None" is the placeholder offered when the model has no interactions. It has to be
        // caught before the drawing branches, where it would be looked up as a pair label.
        if (interop::equals_text(feature0, "None")) {
          py::print("No interaction effect");
          return;
        }
        py::object heat_plot = ns["PlotHeatmap"](py::arg("mesh_grid") = kMeshGrid, py::arg("feature") = feature0);
        if (family_of(estimator_class(self)) == Family::Ebm) {
          interaction_ebm(self, heat_plot, feature0);
        } else if (family_of(estimator_class(self)) == Family::GamiNet) {
          interaction_gaminet(self, heat_plot, feature0);
        } else if (family_of(estimator_class(self)) == Family::ReluDnn) {
          interaction_relu(self, feature0, feature1);
        }
      },
      py::name("interpret_inter"), py::arg("feature0"), py::arg("feature1") = py::none());

  py::object widgets = ns["widgets"];
  // For a ReLU network the user combines two single features freely; the other families offer a
  // list of ready pairs, and feature1 then keeps its default of None.
  if (family_of(estimator_class(self)) == Family::ReluDnn) {
    py::object act_fea_lis = model_entry(self, "act_fea_lis");
    py::object bi_feature_0 = dropdown("Feature 1:", act_fea_lis, act_fea_lis[py::int_(0)]);
    // Starting at the second entry makes the first plot a pair of different entries, but it needs
    // at least two features in the list.
    py::object bi_feature_1 = dropdown("Feature 2:", act_fea_lis, act_fea_lis[py::int_(1)]);
    py::object bi_features = widgets.attr("HBox")(py::make_tuple(bi_feature_0, bi_feature_1));
    py::object out1 = widgets.attr("interactive_output")(
        interpret_inter, py::dict(py::arg("feature0") = bi_feature_0, py::arg("feature1") = bi_feature_1));
    return sized_vbox(self, py::make_tuple(bi_features, ns["OmWidget"].attr("margin_top")("10px"), out1));
  }
  py::object act_inter_lis = model_entry(self, "act_inter_lis");
  py::object feature_1 = py::len(act_inter_lis) == 0
                             ? dropdown("Interaction effect:", interop::list_of("None"), key("None"))
                             : dropdown("Interaction effect:", act_inter_lis, act_inter_lis[py::int_(0)]);
  py::object out1 = widgets.attr("interactive_output")(interpret_inter, py::dict(py::arg("feature0") = feature_1));
  return sized_vbox(self, py::make_tuple(feature_1, ns["OmWidget"].attr("margin_top")("10px"), out1));
}

}  // namespace ombrix::insightdeck
