"""Stand-in for the platform's explanation panel: model-agnostic views of a registered model."""

import ipywidgets as widgets
import matplotlib.pyplot as plt
import numpy as np
from sklearn.base import is_classifier
from sklearn.inspection import partial_dependence, permutation_importance

from ombrix.models.units import FeatureUnits


class ExplainPanel:
    """Permutation importance and partial dependence of a registered model on its test rows."""

    def __init__(self, experiment=None, feature_lis=None, reg_model_name=None, platform=None):
        self.experiment = experiment
        self.feature_lis = list(feature_lis or [])
        self.reg_model_name = reg_model_name
        self.platform = platform

    def _test_rows(self):
        pipe = self.experiment.registered_pipeline[self.reg_model_name]
        data = self.experiment.data
        return pipe.estimator, pipe.transform(data.x[pipe.te_idx]), np.asarray(data.y)[pipe.te_idx]

    def importance_panel(self):
        out = widgets.Output()
        with out:
            estimator, x, y = self._test_rows()
            scoring = "accuracy" if is_classifier(estimator) else "neg_mean_squared_error"
            result = permutation_importance(estimator, x, y, scoring=scoring, n_repeats=5, random_state=0)
            order = np.argsort(result.importances_mean)
            fig, ax = plt.subplots(figsize=(6, 0.35 * len(order) + 1))
            ax.barh(np.array(self.feature_lis)[order], result.importances_mean[order],
                    xerr=result.importances_std[order], color="#528298")
            ax.set_xlabel("Drop in score when the feature is shuffled")
            ax.set_title("Permutation Importance")
            plt.show()
        return out

    def dependence_panel(self):
        def draw(feature):
            estimator, x, _ = self._test_rows()
            column = self.feature_lis.index(feature)
            result = partial_dependence(estimator, x, [column], grid_resolution=30)
            # Computed on the model's inputs; drawn along the feature in the user's units.
            units = FeatureUnits(self.experiment.data, self.experiment.registered_pipeline[self.reg_model_name])
            fig, ax = plt.subplots(figsize=(6, 3.5))
            levels = units.levels(column)
            if levels is None:
                ax.plot(units.backward(column, result["grid_values"][0]), result["average"][-1], color="#D71E28")
            else:
                codes = units.to_user(column, result["grid_values"][0])
                ax.plot(codes, result["average"][-1], color="#D71E28", marker="o")
                ax.set_xticks(codes, [levels[int(c)] for c in codes])
            ax.set_xlabel(feature)
            ax.set_ylabel("Average prediction")
            ax.set_title(f"Partial Dependence of {feature}")
            plt.show()

        choice = widgets.Dropdown(options=self.feature_lis, description="Feature:")
        return widgets.VBox([choice, widgets.interactive_output(draw, {"feature": choice})])

    def explain_all_panel(self):
        tab = widgets.Tab(children=[self.importance_panel(), self.dependence_panel()])
        tab.set_title(0, "Permutation Importance")
        tab.set_title(1, "Partial Dependence")
        return widgets.VBox([tab])
