"""The columns a pipeline's estimator sees, read in the user's own units, and a model that takes them."""

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.pipeline import Pipeline
from sklearn.utils import get_tags
from sklearn.utils.metaestimators import available_if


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


def _estimator_has(name):
    return lambda self: hasattr(self.units.pipeline.estimator, name)


class UserUnitsModel(BaseEstimator):
    """A registered pipeline that takes its rows in the user's units (see `FeatureUnits`)."""

    def __init__(self, units=None):
        self.units = units

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        inner = get_tags(self.units.pipeline)
        tags.estimator_type = inner.estimator_type
        tags.classifier_tags = inner.classifier_tags
        tags.regressor_tags = inner.regressor_tags
        return tags

    def __sklearn_is_fitted__(self):
        return True

    @property
    def classes_(self):
        return self.units.pipeline.classes_

    def predict(self, x):
        return self.units.pipeline.estimator.predict(self.units.processed(x))

    @available_if(_estimator_has("predict_proba"))
    def predict_proba(self, x):
        return self.units.pipeline.estimator.predict_proba(self.units.processed(x))
