"""Stand-in for the platform's data set: a table with column types, its preparation, splits and scorers."""

import copy

import numpy as np
import pandas as pd
from sklearn.metrics import get_scorer
from sklearn.model_selection import KFold, StratifiedKFold, train_test_split

from ombrix.data.prepstage import PrepStage

TASK_TYPES = ("Regression", "Classification")
NORMALIZE_STRATEGIES = ("minmax", "unit_norm")

# Scorer names of each task, in the order the panels offer them; the second name is the
# multi-class form where the binary one does not apply.
SCORER_NAMES = {
    "Regression": [("MSE", "neg_mean_squared_error"), ("MAE", "neg_mean_absolute_error"), ("R2", "r2")],
    "Classification": [("ACC", "accuracy"), ("AUC", "roc_auc", "roc_auc_ovr"), ("F1", "f1", "f1_macro"),
                       ("LogLoss", "neg_log_loss")],
}


class ColumnList(list):
    """The column names in table order; `columns - names` keeps the columns not in `names`."""

    def __sub__(self, other):
        drop = set(other)
        return ColumnList(name for name in self if name not in drop)


def _text_names(columns):
    """The names `columns` as text, str(name) each; names that read alike as text are refused."""
    texts = [str(name) for name in columns]
    alike = {}
    for name, text in zip(columns, texts):
        alike.setdefault(text, []).append(name)
    clashes = [names for names in alike.values() if len(names) > 1]
    if clashes:
        raise ValueError("Column names must differ as text; {} read alike.".format(
            "; ".join(" and ".join(map(repr, names)) for names in clashes)))
    return texts


def _as_name(name):
    """A column named as the user's table names it (a number, say) as its text, which the data set keeps."""
    return name if name is None or isinstance(name, str) else str(name)


def _labels(column):
    """A categorical column's labels as text, gaps kept as NaN."""
    column = pd.Series(column)
    labels = column.astype(str).to_numpy(dtype=object)
    labels[column.isna().to_numpy()] = np.nan
    return labels


def infer_type(column):
    """Numbers are numerical, except booleans and columns of at most two distinct values (flags, labels)."""
    if pd.api.types.is_bool_dtype(column) or not pd.api.types.is_numeric_dtype(column):
        return "categorical"
    return "categorical" if column.nunique(dropna=True) <= 2 else "numerical"


def truncated_labels(names, width):
    """A unique label of at most `width` characters for every name, mapped to the name."""
    labels = {}
    for name in names:
        text = str(name)
        label = text if len(text) <= width else text[:width - 2] + ".."
        k = 1
        while label in labels:
            suffix = "~" + str(k)
            label = text[:width - len(suffix)] + suffix
            k += 1
        labels[label] = name
    return labels


class GapFiller:
    """The values that fill the gaps of a raw feature table, learned from the rows it is fitted on:
    the median of each numeric column, the most frequent label of each categorical one (the first in
    sorted order when several are as frequent)."""

    def __init__(self, nfeature_index_list, cfeature_index_list, feature_names=None):
        self.nfeature_index_list = list(nfeature_index_list)
        self.cfeature_index_list = list(cfeature_index_list)
        self.feature_names = feature_names

    def _name(self, j):
        return repr(self.feature_names[j]) if self.feature_names is not None else "at position {}".format(j)

    def fit(self, x):
        x = np.asarray(x)
        self.fill_values_ = {}
        for j in self.nfeature_index_list:
            values = pd.to_numeric(pd.Series(x[:, j]), errors="coerce").dropna()
            self.fill_values_[j] = float(np.median(values)) if len(values) else self._refuse(j)
        for j in self.cfeature_index_list:
            counts = pd.Series(x[:, j]).dropna().value_counts()
            self.fill_values_[j] = min(counts.index[counts == counts.max()]) if len(counts) else self._refuse(j)
        return self

    def _refuse(self, j):
        raise ValueError("Column {} has no value in the rows its gaps are filled from; exclude it.".format(
            self._name(j)))

    def transform(self, x):
        """`x` with its gaps filled, on a copy; `x` itself when it has none."""
        x = np.asarray(x)
        gaps = {}
        for j in self.fill_values_:
            missing = pd.isna(x[:, j])
            if missing.any():
                gaps[j] = missing
        if not gaps:
            return x
        filled = x.copy()
        for j, missing in gaps.items():
            filled[missing, j] = self.fill_values_[j]
        return filled


class FilledPrepStage(PrepStage):
    """`PrepStage` behind gap filling: what it fits or transforms has its gaps filled first, by
    `gap_filler` (the data set's, learned from its training rows) or, without one, by values learned
    from the rows given to `fit`."""

    def __init__(self, *args, gap_filler=None, **kwargs):
        PrepStage.__init__(self, *args, **kwargs)
        self.gap_filler = gap_filler

    def positional(self, x):
        """`PrepStage.positional`; a frame's categorical columns also get their labels as text, as the
        data set gives them."""
        table = PrepStage.positional(self, x)
        if table is x or not isinstance(x, pd.DataFrame) or not self.cfeature_index_list:
            return table
        table = table.astype(object)
        for j in self.cfeature_index_list:
            table[:, j] = _labels(table[:, j])
        return table

    def fill(self, x):
        """The raw table `x` with its gaps filled."""
        return self.filler_.transform(self.positional(x))

    def fit(self, x, y):
        x = self.positional(x)
        self.filler_ = self.gap_filler or GapFiller(self.nfeature_index_list, self.cfeature_index_list,
                                                    self.feature_names).fit(x)
        return PrepStage.fit(self, self.fill(x), y)

    def transform(self, x, y):
        return PrepStage.transform(self, self.fill(x), y)

    def fit_transform(self, x, y):
        self.fit(x, y)
        return self.transform(x, y)


class DataSet:
    """A loaded table, its column types and the prepared arrays the model engine trains on."""

    def __init__(self, data=None):
        if not isinstance(data, pd.DataFrame):
            raise TypeError("DataSet needs a pandas DataFrame as data, got {}.".format(type(data).__name__))
        if data.columns.has_duplicates:
            raise ValueError("The table has duplicate column names.")
        self.data = data.copy()
        # Every name is kept as its text, the form the panels, the processed names and the
        # pipelines' frames use; names that read alike as text would be one column there.
        self.data.columns = _text_names(data.columns)
        self.columns = ColumnList(self.data.columns)
        self.meta_info = {name: {"type": infer_type(self.data[name])} for name in self.columns}
        self.scoring = {}
        self._stage = 0

    def set_meta_info(self, name, type):  # noqa: A002 - the panels pass it positionally
        """Sets a column's type; anything but "numerical" is prepared as categorical."""
        name = _as_name(name)
        if name not in self.meta_info:
            raise KeyError("Unknown column {!r}.".format(name))
        self.meta_info[name]["type"] = type

    def summary(self):
        """The "Numerical" and "Categorical" attribute tables and the table's "Shape"."""
        numerical, categorical = [], []
        for name in self.columns:
            column = self.data[name]
            if self.meta_info[name]["type"] == "numerical":
                values = pd.to_numeric(column, errors="coerce")
                numerical.append([name, int(values.count()), int(values.isna().sum()), values.mean(),
                                  values.std(), values.min(), values.median(), values.max()])
            else:
                counts = column.value_counts()
                top = counts.index[0] if len(counts) else None
                categorical.append([name, int(column.count()), int(column.isna().sum()), int(column.nunique()),
                                    top, int(counts.iloc[0]) if len(counts) else 0])
        return {
            "Numerical": pd.DataFrame(numerical, columns=["Attribute", "Count", "Missing", "Mean", "Std", "Min",
                                                          "Median", "Max"]),
            "Categorical": pd.DataFrame(categorical, columns=["Attribute", "Count", "Missing", "Unique", "Top",
                                                              "Top count"]),
            "Shape": (int(self.data.shape[0]), int(self.data.shape[1])),
        }

    # ------------------------------------------------------------------ preparation

    def data_prepare(self, inactive_feature=None, target_feature=None, task_type=None):
        """Sets the excluded features, the target and the task; the rest are the features. Rows whose
        target is missing are left out (`left_out_rows` counts them); everything is checked before
        anything is set, so a refused preparation leaves the one in force."""
        inactive = [_as_name(name) for name in inactive_feature or []]
        target_feature = _as_name(target_feature)
        unknown = [name for name in inactive if name not in self.meta_info]
        if unknown:
            raise ValueError("Unknown inactive features: {}.".format(", ".join(map(repr, unknown))))
        if target_feature not in self.meta_info:
            raise ValueError("Unknown target feature {!r}; choose one of the table's columns.".format(target_feature))
        if task_type is None:
            task_type = "Regression" if self.meta_info[target_feature]["type"] == "numerical" else "Classification"
        if task_type not in TASK_TYPES:
            raise ValueError("Unknown task type {!r}; use \"Regression\" or \"Classification\".".format(task_type))
        features = [name for name in self.columns if name not in inactive and name != target_feature]
        if not features:
            raise ValueError("No feature is left once the target and the inactive features are set aside.")
        if len(self.data) == 0:
            raise ValueError("The table has no rows: load a table with data before preparing it.")
        # A row without a target teaches a model nothing and cannot score one: it is left out of the
        # preparation, as the features' gaps are filled instead.
        labelled = self.data[target_feature].notna().to_numpy()
        if not labelled.any():
            raise ValueError("The target {!r} has no value in any row; choose a target with values.".format(
                target_feature))
        frame = self.data if labelled.all() else self.data[labelled]
        target = frame[target_feature]
        if task_type == "Regression":
            y = pd.to_numeric(target, errors="coerce")
            if y.isna().any():
                raise ValueError("The target {!r} is not numeric; a regression needs numbers.".format(target_feature))
            y = y.to_numpy(dtype=float)
        else:
            y = target.to_numpy() if pd.api.types.is_numeric_dtype(target) else target.astype(str).to_numpy()
            self._check_two_classes(target_feature, np.unique(y))
        nfeatures = [n for n in features if self.meta_info[n]["type"] == "numerical"]
        cfeatures = [n for n in features if self.meta_info[n]["type"] != "numerical"]
        # The raw features with their gaps; `x` holds them filled once preprocessing has run.
        x_raw = self._feature_table(frame, features, nfeatures, cfeatures)
        self.inactive_features = inactive
        self.target_name = target_feature
        self.task_type = task_type
        self.feature_names = features
        self.nfeature_names, self.cfeature_names = nfeatures, cfeatures
        self.x_raw = x_raw
        self.x, self.gap_filler = self.x_raw, None
        self.target = y
        # Positions in the table of the prepared rows, and how many were left out for want of a target.
        self.prepared_rows = np.flatnonzero(labelled)
        self.left_out_rows = int(len(labelled) - len(self.prepared_rows))
        self.scoring = self._scorers(task_type, y)
        self._stage = 1

    @staticmethod
    def _check_two_classes(target_feature, classes):
        """The panels' classification views (ROC curves, the residual plot's two panels, GAMI-Net) are
        built for two classes: any other number is refused, naming the classes."""
        if len(classes) == 2:
            return
        if len(classes) == 1:
            raise ValueError("The target {!r} has a single class ({!r}); a classification needs two.".format(
                target_feature, classes[0].item() if isinstance(classes[0], np.generic) else classes[0]))
        shown = [c.item() if isinstance(c, np.generic) else c for c in classes[:10]]
        listed = ", ".join(map(repr, shown)) + (", ..." if len(classes) > len(shown) else "")
        raise ValueError("The target {!r} holds {} classes ({}); a classification separates two: choose a target "
                         "of two classes, or the task Regression for a numeric one.".format(
                             target_feature, len(classes), listed))

    @staticmethod
    def _feature_table(frame, features, nfeatures, cfeatures):
        """The raw features of `frame` in table order: floats, or objects (labels as text) when a
        categorical column is among them; a gap is NaN."""
        numeric = {}
        for name in nfeatures:
            values = pd.to_numeric(frame[name], errors="coerce")
            if values.isna().sum() > frame[name].isna().sum():
                raise ValueError("Column {!r} is typed numerical but holds values that are not numbers.".format(name))
            numeric[name] = values.to_numpy(dtype=float)
        if not cfeatures:
            return np.column_stack([numeric[n] for n in features])
        x = np.empty((len(frame), len(features)), dtype=object)
        for j, name in enumerate(features):
            x[:, j] = numeric[name] if name in numeric else _labels(frame[name])
        return x

    @staticmethod
    def _scorers(task_type, y):
        multiclass = task_type == "Classification" and len(np.unique(y)) > 2
        scorers = {}
        for key, *names in SCORER_NAMES[task_type]:
            scorers[key] = get_scorer(names[-1] if multiclass else names[0])
        return scorers

    def preprocessing(self, normalize_strategy="minmax"):
        """Fits the features' gap filling, scaling and encoding (and the class coding of a label) on the
        whole table; prepare_splits fits the gap filling again on its training rows."""
        if self._stage < 1:
            raise RuntimeError("Call data_prepare before preprocessing.")
        if normalize_strategy not in NORMALIZE_STRATEGIES:
            raise ValueError("Unknown normalize_strategy {!r}; use \"minmax\" or \"unit_norm\".".format(
                normalize_strategy))
        self.normalize_strategy = normalize_strategy
        self._fit_preparation(np.arange(len(self.x_raw)))
        self._stage = 2

    def _fit_preparation(self, rows):
        """Learns the fill values from `rows`, fills the gaps of the raw table and fits the
        preprocessing on the filled table."""
        filler = self._gap_filler().fit(self.x_raw[rows])
        x = filler.transform(self.x_raw)
        prep = self._prepstage(filler, normalize_strategy=self.normalize_strategy)
        prep.fit(x, self.target.reshape(-1, 1))
        self.gap_filler, self.x, self.prep = filler, x, prep
        self.processed_feature_names = list(self.prep.get_feature_names())
        self.x_processed = np.asarray(self.prep.xtransformer.transform(self.x), dtype=float)
        if self.task_type == "Classification":
            self.class_names = list(self.prep.ytransformer.categories_[0])
            self.y = self.prep.ytransformer.transform(self.target.reshape(-1, 1)).ravel().astype(int)
        else:
            self.class_names = None
            self.y = self.target
        self.truncated_columns_dict = {10: truncated_labels(self.processed_feature_names, 10)}
        self.category_levels = self._category_levels()

    def _category_levels(self):
        """Per categorical feature, its labels in code order and the processed value of each label."""
        levels = {}
        for name in self.cfeature_names:
            # The first row of each label, found by hashing: sorting the whole column costs far more.
            first = pd.Series(self.x[:, self.feature_names.index(name)]).drop_duplicates()
            order = np.argsort(first.to_numpy())
            rows = first.index.to_numpy()[order]
            levels[name] = (list(first.to_numpy()[order]),
                            self.x_processed[rows, self.processed_feature_names.index(name)])
        return levels

    def make_prepstage(self, normalize=True, encode=True, normalize_encode=True, normalize_strategy="minmax",
                       encode_strategy="ordinal"):
        """An unfitted preprocessing of this data set's features with the given options, filling gaps
        as the data set does (before preprocessing, with values learned when it is fitted)."""
        if self._stage < 1:
            raise RuntimeError("Call data_prepare before building a preprocessing.")
        return self._prepstage(self.gap_filler, normalize=normalize, encode=encode,
                               normalize_encode=normalize_encode, normalize_strategy=normalize_strategy,
                               encode_strategy=encode_strategy)

    def _positions(self):
        position = {name: j for j, name in enumerate(self.feature_names)}
        return [position[n] for n in self.nfeature_names], [position[n] for n in self.cfeature_names]

    def _refill_only(self, rows):
        """Learns the fill values from `rows` behind a copy of the fitted preprocessing, for a table
        whose own rows have no gap to fill."""
        filler = self._gap_filler().fit(self.x_raw[rows])
        prep = copy.copy(self.prep)
        prep.gap_filler = prep.filler_ = filler
        self.gap_filler, self.prep = filler, prep

    def _gap_filler(self):
        numeric, categorical = self._positions()
        return GapFiller(numeric, categorical, list(self.feature_names))

    def _prepstage(self, gap_filler, normalize=True, encode=True, normalize_encode=True,
                   normalize_strategy="minmax", encode_strategy="ordinal"):
        numeric, categorical = self._positions()
        return FilledPrepStage(nfeature_index_list=numeric, cfeature_index_list=categorical, normalize=normalize,
                               encode=encode, normalize_encode=normalize_encode,
                               normalize_strategy=normalize_strategy, encode_strategy=encode_strategy,
                               task_type=self.task_type, feature_names=list(self.feature_names),
                               target_name=self.target_name, gap_filler=gap_filler)

    def prepare_splits(self, test_ratio=0.2, cv_fold=5, random_state=0):
        """Splits the rows into training and test rows and sets up the cross-validation folds."""
        if self._stage < 2:
            raise RuntimeError("Call data_prepare and preprocessing before prepare_splits.")
        if not 0 < float(test_ratio) < 1:
            raise ValueError("test_ratio must lie strictly between 0 and 1, got {!r}.".format(test_ratio))
        if int(cv_fold) != cv_fold or cv_fold < 2:
            raise ValueError("cv_fold must be a whole number of at least 2, got {!r}.".format(cv_fold))
        rows = np.arange(len(self.y))
        stratify = None
        if self.task_type == "Classification" and np.bincount(self.y).min() >= 2:
            stratify = self.y
        tr_idx, te_idx = train_test_split(rows, test_size=float(test_ratio), random_state=random_state,
                                          stratify=stratify)
        if int(cv_fold) > len(tr_idx):
            raise ValueError("cv_fold {} exceeds the {} training rows.".format(cv_fold, len(tr_idx)))
        # Preprocessing came before the split, so it filled the gaps from every row; the fill values
        # are learned again from the training rows alone, and the preprocessing refitted behind them.
        # A table without gaps reads the same either way: only the values new rows are filled with change.
        if pd.isna(self.x_raw).any():
            self._fit_preparation(tr_idx)
        else:
            self._refill_only(tr_idx)
        self.tr_idx, self.te_idx = tr_idx, te_idx
        self.test_ratio, self.cv_fold, self.random_state = float(test_ratio), int(cv_fold), random_state
        splitter = StratifiedKFold if self.task_type == "Classification" else KFold
        self.cv = splitter(n_splits=int(cv_fold), shuffle=True, random_state=random_state)
        self.train_x, self.test_x = self.x_processed[self.tr_idx], self.x_processed[self.te_idx]
        self.train_y, self.test_y = self.y[self.tr_idx], self.y[self.te_idx]
        self._stage = 3

    def get_processed_data(self):
        """The processed features with the (coded) target as a data frame."""
        if self._stage < 2:
            raise RuntimeError("Call data_prepare and preprocessing first.")
        frame = pd.DataFrame(self.x_processed, columns=self.processed_feature_names)
        frame[self.target_name] = self.y
        return frame

    def require_splits(self):
        """Fails clearly when the data set is not ready for training."""
        if self._stage < 3:
            raise RuntimeError("Prepare the data set first: data_prepare, preprocessing, then prepare_splits.")
