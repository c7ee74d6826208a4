"""Stand-in for the platform's exploration panel: per-feature distributions and correlations of a data set."""

import ipywidgets as widgets
import matplotlib.pyplot as plt
import numpy as np
from IPython.display import display


class EdaPanel:
    """Two tabs over the data set's frame: one feature's distribution, and the correlation map."""

    def __init__(self, DataSet=None, platform=None):
        self.DataSet = DataSet
        self.platform = platform

    def _numerical(self):
        meta = self.DataSet.meta_info
        return [c for c in self.DataSet.columns if meta[c]["type"] == "numerical"]

    def distribution_panel(self):
        frame = self.DataSet.data
        meta = self.DataSet.meta_info

        def draw(feature):
            column = frame[feature]
            fig, ax = plt.subplots(figsize=(6, 3.5))
            if meta[feature]["type"] == "numerical":
                ax.hist(column.dropna(), bins=30, color="#528298")
                ax.set_ylabel("Count")
            else:
                counts = column.astype(str).value_counts()
                ax.bar(counts.index, counts.values, color="#528298")
                ax.set_ylabel("Count")
                ax.tick_params(axis="x", rotation=45)
            ax.set_title(f"Distribution of {feature}")
            plt.show()

        choice = widgets.Dropdown(options=list(self.DataSet.columns), description="Feature:")
        return widgets.VBox([choice, widgets.interactive_output(draw, {"feature": choice})])

    def correlation_panel(self):
        out = widgets.Output()
        names = self._numerical()
        with out:
            if len(names) < 2:
                display(widgets.HTML("<p class='notification info'>Fewer than two numerical features.</p>"))
            else:
                corr = self.DataSet.data[names].astype(float).corr().to_numpy()
                fig, ax = plt.subplots(figsize=(1 + 0.6 * len(names), 0.6 * len(names) + 0.5))
                image = ax.imshow(corr, vmin=-1, vmax=1, cmap="RdBu_r")
                ax.set_xticks(np.arange(len(names)), names, rotation=45, ha="right")
                ax.set_yticks(np.arange(len(names)), names)
                fig.colorbar(image, ax=ax)
                ax.set_title("Correlation of numerical features")
                plt.show()
        return out

    def surveydeck(self):
        tab = widgets.Tab(children=[self.distribution_panel(), self.correlation_panel()])
        tab.set_title(0, "Distribution")
        tab.set_title(1, "Correlation")
        return widgets.VBox([tab])
