"""The columns a pipeline's estimator sees, read in the user's own units, and what is found on the
rows as the estimator sees them shown in the user's units."""

import numpy as np
from matplotlib.ticker import MaxNLocator
from sklearn.pipeline import Pipeline


# The steps of a preparation's numeric block that change a column's values.
_VALUE_STEPS = ("binning", "scaling")


class FeatureUnits:
    """How each column a pipeline's estimator sees reads in the user's units.

    A column that stands for one raw numeric feature reads as that feature's raw values; one that
    stands for an ordinally encoded categorical reads as its level code 0 .. k-1, in the encoder's
    order, which is the data set's level order; any other column (a one-hot indicator, say) keeps
    its processed value. `raw` turns such a matrix back into the pipeline's raw table, so a model
    fed through it predicts exactly what the pipeline predicts on the raw rows.
    """

    def __init__(self, data, pipeline):
        self.pipeline = pipeline
        self.names = list(pipeline.get_feature_names())
        # Raw positions without a column of their own (one-hot encoded ones) need some valid value.
        self._filler = np.asarray(data.x[:1])
        self.numeric = {}  # column -> raw position
        self.categorical = {}  # column -> (raw position, levels in code order)
        self._numeric_back = None
        self._categorical_back = {}
        self._read_structure(pipeline.preprocessor)
        self.kept = [j for j in range(len(self.names)) if j not in self.numeric and j not in self.categorical]

    def _read_structure(self, prep):
        numeric_block, categorical_block = (step for _, step in prep.xtransformer.transformer_list)
        numeric_positions = list(prep.nfeature_index_list)
        for j, r in enumerate(numeric_positions):
            self.numeric[j] = int(r)
        # The numeric block's fitted steps that change values (its binning and scaling).
        scaling = [(n, s) for n, s in numeric_block.steps if n in _VALUE_STEPS]
        self._numeric_back = Pipeline(scaling) if scaling else None
        self._numeric_count = len(numeric_positions)
        if not (prep.encode and prep.cfeature_index_list):
            return
        one_hot = prep.encode_strategy == "one_hot"
        j = len(numeric_positions)
        for r in prep.cfeature_index_list:
            encoder = categorical_block.named_transformers_[str(r)]
            if one_hot:
                j += int(prep.c_hot_f[r])
                continue
            levels = list(encoder.named_steps["ordinal"].categories_[0])
            self.categorical[j] = (int(r), levels)
            names = [n for n, _ in encoder.steps]
            after = encoder.steps[names.index("ordinal") + 1:]  # the codes' scaling
            self._categorical_back[j] = Pipeline(after) if after else None
            j += 1

    def levels(self, j):
        """The level names of column j in code order, or None for a column that is not categorical."""
        entry = self.categorical.get(j)
        return None if entry is None else [str(level) for level in entry[1]]

    def user(self, raw_rows, processed=None):
        """The raw rows as the user reads them, one column per column the estimator sees;
        `processed`, when given, is the rows as the pipeline transforms them already."""
        raw_rows = np.asarray(raw_rows)
        shown = np.array(self.pipeline.transform(raw_rows) if processed is None else processed, dtype=float)
        for j, r in self.numeric.items():
            shown[:, j] = raw_rows[:, r].astype(float)
        # A level's code as its encoder gave it (after any merge of rare categories).
        for j in self.categorical:
            shown[:, j] = self.to_user(j, shown[:, j])
        return shown

    def raw(self, shown):
        """The raw table of a matrix in the user's units; a level code is taken to its nearest level."""
        shown = np.asarray(shown, dtype=float)
        if shown.ndim != 2 or shown.shape[1] != len(self.names):
            raise ValueError("Expected rows of {} values (one per model column), got shape {}.".format(
                len(self.names), shown.shape))
        table = np.repeat(self._filler, len(shown), axis=0)
        for j, r in self.numeric.items():
            table[:, r] = shown[:, j]
        for j, (r, levels) in self.categorical.items():
            codes = np.clip(np.rint(shown[:, j]), 0, len(levels) - 1).astype(int)
            table[:, r] = np.asarray(levels, dtype=object)[codes]
        return table

    def processed(self, shown):
        """A matrix in the user's units as the estimator sees it."""
        processed = np.array(self.pipeline.transform(self.raw(shown)), dtype=float)
        if self.kept:
            processed[:, self.kept] = np.asarray(shown, dtype=float)[:, self.kept]
        return processed

    def _steps(self, j):
        """(the fitted steps that scale column j, its position among their columns, their width)."""
        if j in self.numeric:
            return self._numeric_back, j, self._numeric_count
        if j in self.categorical:
            return self._categorical_back[j], 0, 1
        return None, 0, 1

    def _through(self, j, values, method):
        values = np.asarray(values, dtype=float).ravel()
        steps, k, width = self._steps(j)
        if steps is None:
            return values
        block = np.zeros((len(values), width))
        block[:, k] = values
        return np.asarray(getattr(steps, method)(block), dtype=float)[:, k]

    def forward(self, j, values):
        """Values of column j in the user's units as the estimator sees them."""
        return self._through(j, values, "transform")

    def backward(self, j, values):
        """Values of column j as the estimator sees them (grid points, bounds) in the user's units;
        a categorical's come back as codes on the continuous scale between its levels."""
        return self._through(j, values, "inverse_transform")

    def to_user(self, j, values):
        """As `backward`, with a categorical's values taken to their level codes."""
        values = self.backward(j, values)
        return np.rint(values) if j in self.categorical else values


class ShownUnits:
    """What a diagnoser finds on the rows as the model sees them, shown in the user's units.

    `seen` and `shown` are the same rows (a diagnoser's training and test rows together) as the
    estimator sees them and in the user's units (`FeatureUnits.user`). Only what is shown crosses
    over: region bounds, and the ticks of a figure's axes, which stay at their model-unit places.
    """

    # At most this many round values label an axis.
    _TICKS = 6

    def __init__(self, units, seen, shown):
        self.units = units
        self.seen, self.shown = np.asarray(seen, dtype=float), np.asarray(shown, dtype=float)
        self._orders = {}

    def _ordered(self, j):
        """Column j's model values sorted, with the largest user value up to each and the smallest from each on."""
        if j not in self._orders:
            order = np.argsort(self.seen[:, j], kind="stable")
            seen, shown = self.seen[order, j], self.shown[order, j]
            self._orders[j] = (seen, np.maximum.accumulate(shown), np.minimum.accumulate(shown[::-1])[::-1])
        return self._orders[j]

    def bounds(self, j, values):
        """Bounds of column j as the model sees them, in the user's units, each putting every row on
        the side where the model-unit bound put it: a bound a row sits on becomes that row's value,
        any other one a value strictly between the rows on either side (so it never equals a row's
        and closes no interval the model's bound left open), as near its own mapping as its fewest
        digits allow."""
        values = np.asarray(values, dtype=float).ravel()
        mapped = values.copy()  # an unbounded side stays unbounded, a missing bound missing
        finite = np.isfinite(values)
        if finite.any():
            mapped[finite] = self.units.backward(j, values[finite])
        seen, below_max, above_min = self._ordered(j)
        out = mapped.copy()
        for i, (bound, back) in enumerate(zip(values, mapped)):
            if not np.isfinite(bound) or len(seen) == 0:
                continue
            k = int(np.searchsorted(seen, bound, side="left"))  # rows below the bound: seen < bound
            low = below_max[k - 1] if k > 0 else -np.inf
            high = above_min[k] if k < len(seen) else np.inf
            if k < len(seen) and seen[k] == bound:
                out[i] = high  # the row on the bound
                continue
            if not low < back < high:
                if np.isfinite(low) and np.isfinite(high):
                    back = low + (high - low) / 2
                else:
                    back = np.nextafter(low, np.inf) if np.isfinite(low) else np.nextafter(high, -np.inf)
                if not low < back < high:  # neighbouring values: nothing lies between
                    out[i] = high
                    continue
            out[i] = _fewest_digits(back, low, high)
        return out

    def ticks(self, axis, j):
        """Labels the matplotlib `axis` along column j in the user's units: a categorical's level
        names at its codes, a numeric column's round values at their model-unit places. A column
        with no user reading of its own (a one-hot indicator) keeps its ticks."""
        levels = self.units.levels(j)
        if levels is not None:
            values = np.arange(len(levels), dtype=float)
            labels = levels
        elif j in self.units.numeric and len(self.shown):
            column = self.shown[:, j]
            lo, hi = float(np.nanmin(column)), float(np.nanmax(column))
            if not (np.isfinite(lo) and np.isfinite(hi)):
                return
            values = np.asarray([lo]) if lo == hi else MaxNLocator(self._TICKS).tick_values(lo, hi)
            span = hi - lo
            values = values[(values >= lo - 1e-9 * span) & (values <= hi + 1e-9 * span)]
            labels = _round_labels(values)
        else:
            return
        axis.set_ticks(self.units.forward(j, values), labels)


def _fewest_digits(value, low, high):
    """`value` to the fewest significant digits that keep it strictly between `low` and `high`."""
    for digits in range(1, 18):
        short = float("{:.{}g}".format(value, digits))
        if low < short < high:
            return short
    return value


def _round_labels(values):
    """The values as text with the fewest decimals that show each one as it is."""
    values = np.asarray(values, dtype=float)
    step = float(np.min(np.diff(values))) if len(values) > 1 else abs(float(values[0])) if len(values) else 0.0
    tolerance = 1e-6 * step if step > 0 else 0.0
    decimals = 0
    while decimals < 17 and np.any(np.abs(np.round(values, decimals) - values) > tolerance):
        decimals += 1
    return ["{:.{}f}".format(v + 0.0, decimals) for v in np.round(values, decimals)]
