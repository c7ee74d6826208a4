"""Stand-in for the platform's plot classes: importance bars, main-effect charts and interaction heat maps."""

import numbers

import matplotlib.pyplot as plt
import numpy as np

_POSITIVE, _NEGATIVE, _DENSITY = "#1976D2", "#E57373", "#90A4AE"
# Margins are fixed: fitting them to the labels (a tight layout) costs more than drawing the figure.


def _label(value):
    """A category or tick as text: 3.0 reads "3", other values as Python writes them."""
    if isinstance(value, numbers.Real) and float(value).is_integer():
        return str(int(value))
    return str(value)


def _titled(name, importance):
    if importance is None:
        return str(name)
    return "{} (importance {:.4f})".format(name, float(importance))


class PlotHBar:
    """A horizontal bar chart of labelled values, first label on top."""

    def plot(self, X, height, title="", value=None, figsize=(8, 6)):
        """Draws `height` per label of `X`; `value`, when given, is each label's sample value, shown beside it."""
        labels = [str(x) for x in X]
        heights = np.asarray(height, dtype=float).ravel()
        if len(labels) != len(heights):
            raise ValueError("PlotHBar needs one height per label, got {} labels and {} heights.".format(
                len(labels), len(heights)))
        if value is not None:
            values = list(value)
            if len(values) != len(labels):
                raise ValueError("PlotHBar needs one value per label, got {} labels and {} values.".format(
                    len(labels), len(values)))
            labels = ["{} = {}".format(name, _value_text(v)) for name, v in zip(labels, values)]
        fig, ax = plt.subplots(figsize=figsize)
        positions = np.arange(len(labels))
        ax.barh(positions, heights, color=np.where(heights >= 0, _POSITIVE, _NEGATIVE))
        ax.set_yticks(positions, labels)
        ax.invert_yaxis()
        ax.axvline(0, color="black", linewidth=0.8)
        ax.set_title(str(title))
        fig.subplots_adjust(left=0.3, right=0.95)
        plt.show()


def _value_text(v):
    if isinstance(v, numbers.Real) and not isinstance(v, bool):
        return "{:.4g}".format(float(v))
    return str(v)


class PlotEffect:
    """One feature's main effect above the density of its data."""

    def __init__(self, feature=None):
        self.feature = feature

    def plot(self, feature_type, importance=None, categories=None, height=None, density_names=None, scores=None,
             xticks=None, xticks_label=None, xgrid=None, ygrid=None, figsize=(8, 6)):
        """Bars per category (`categories`, `height`) or a curve over a grid (`xgrid`, `ygrid`)."""
        bars = categories is not None and height is not None
        if not bars and (xgrid is None or ygrid is None):
            raise ValueError("PlotEffect.plot needs categories and height, or xgrid and ygrid.")
        fig, (effect, density) = plt.subplots(2, 1, figsize=figsize, gridspec_kw={"height_ratios": [4, 1]})
        if bars:
            effects = np.asarray(height, dtype=float).ravel()
            if xticks is not None:
                positions = np.asarray(categories, dtype=float).ravel()
                ticks, tick_labels = list(xticks), [str(t) for t in (xticks_label if xticks_label is not None
                                                                     else xticks)]
            else:
                positions = np.arange(len(effects), dtype=float)
                ticks, tick_labels = list(positions), [_label(c) for c in categories]
            effect.bar(positions, effects, color=np.where(effects >= 0, _POSITIVE, _NEGATIVE))
            effect.set_xticks(ticks, tick_labels)
            self._density(density, density_names, scores, positions, ticks, tick_labels)
        else:
            effect.plot(np.asarray(xgrid, dtype=float), np.asarray(ygrid, dtype=float).ravel(), color=_POSITIVE)
            self._density(density, density_names, scores)
            density.set_xlim(effect.get_xlim())
        effect.axhline(0, color="black", linewidth=0.8)
        effect.set_ylabel("Effect")
        effect.set_title(_titled(self.feature, importance))
        density.set_ylabel("Density")
        fig.subplots_adjust(hspace=0.3)
        plt.show()

    @staticmethod
    def _density(ax, names, scores, positions=None, ticks=None, tick_labels=None):
        if names is None or scores is None:
            ax.set_axis_off()
            return
        scores = np.asarray(scores, dtype=float).ravel()
        names = list(names)
        if len(names) == len(scores) + 1:
            edges = np.asarray(names, dtype=float)
            ax.bar(edges[:-1], scores, width=np.diff(edges), align="edge", color=_DENSITY)
            return
        where = positions if positions is not None and len(positions) == len(scores) else np.arange(len(scores))
        ax.bar(where, scores, color=_DENSITY)
        if ticks is not None:
            ax.set_xticks(ticks, tick_labels)


class PlotHeatmap:
    """A pairwise interaction as a heat map: row 0 at the top, the first feature along the columns."""

    def __init__(self, mesh_grid=100, feature=None):
        self.mesh_grid = mesh_grid
        self.feature = feature

    def plot_interpret(self, mat_value, extent, importance=None, figsize=(8, 6)):
        """Draws `mat_value` over `extent` = [first low, first high, second low, second high]."""
        values = np.asarray(mat_value, dtype=float)
        if values.ndim != 2:
            raise ValueError("PlotHeatmap needs a two-dimensional matrix, got {} dimensions.".format(values.ndim))
        extent = [float(e) for e in extent]
        if len(extent) != 4:
            raise ValueError("PlotHeatmap needs an extent of four numbers, got {}.".format(len(extent)))
        reach = float(np.nanmax(np.abs(values))) if values.size else 0.0
        fig, ax = plt.subplots(figsize=figsize)
        image = ax.imshow(values, extent=extent, aspect="auto", cmap="RdBu_r", vmin=-reach or None,
                          vmax=reach or None)
        fig.colorbar(image, ax=ax)
        ax.set_title(_titled(self.feature, importance))
        plt.show()
