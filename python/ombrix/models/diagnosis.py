"""Stand-in for the platform engine's diagnosis operations: accuracy, residuals, weak spots, overfit and underfit regions, reliability, robustness and resilience of registered models."""

import html
import math
from collections import namedtuple
from decimal import Decimal

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import seaborn as sns
from IPython.display import HTML, display
from mapie.classification import SplitConformalClassifier
from mapie.conformity_scores import ResidualNormalisedScore
from mapie.regression import SplitConformalRegressor
from sklearn import metrics
from sklearn.base import is_classifier, is_regressor
from scipy.stats import rankdata
from sklearn.tree import DecisionTreeRegressor

from ombrix.models.units import FeatureUnits, ShownUnits

#: The worst-sample ratios of a resilience result, 10% to 100%.
RATIOS = tuple(round(r / 10, 1) for r in range(1, 11))

# Split conformal prediction: the held-out test rows are halved at random, one half calibrates
# the intervals or sets and the other measures what they cover. A regressor's difficulty model
# (a regression tree of the chosen depth on the absolute residual) learns from a share of the
# calibration half, and the rest of that half calibrates.
_CALIBRATION_SEED = 0
_DIFFICULTY_SHARE = 0.5
_DIFFICULTY_LEAF = 20
# Figures lay themselves out when they are drawn ("constrained"), not once more beforehand.
# Population stability index: quantile bins of the whole test set, empty bins floored.
_PSI_BINS = 10
_PSI_FLOOR = 1e-6

# The processed rows (`train_x`, `test_x`) are what the estimator sees and what every diagnoser
# computes on; the shown rows are the same rows in the user's units (see `FeatureUnits`), which
# bins, residuals and distributions read. `shown` carries the regions' bounds and axes over to them.
_Split = namedtuple("_Split", "model feature_names train_x train_y test_x test_y units train_shown test_shown shown")


def _is_classifier_model(model):
    return not is_regressor(model) and is_classifier(model)


def _positive_labels(model, y):
    """`y` as 0/1: 1 for the model's last class."""
    return (np.asarray(y) == model.classes_[-1]).astype(int)


def _scores(names, y, model, x):
    """The scores `names` of `model` on `x`, `y`, from one prediction (and one of probabilities)."""
    y = np.ravel(y)
    if not _is_classifier_model(model):
        pred = np.ravel(model.predict(x))
        fns = {"MSE": metrics.mean_squared_error, "MAE": metrics.mean_absolute_error, "R2": metrics.r2_score}
        return [float(fns[name](y, pred)) if name in fns else _unknown_metric(name) for name in names]
    proba = model.predict_proba(x)
    pred = model.classes_[np.argmax(proba, axis=1)]
    binary = len(model.classes_) == 2
    out = []
    for name in names:
        if name == "ACC":
            out.append(float(metrics.accuracy_score(y, pred)))
        elif name == "F1":
            out.append(float(metrics.f1_score(y, pred, average="binary" if binary else "macro",
                                              pos_label=model.classes_[-1] if binary else 1)))
        elif name == "LogLoss":
            out.append(float(metrics.log_loss(y, proba, labels=model.classes_)))
        elif name == "AUC":
            if binary:
                out.append(_binary_auc(_positive_labels(model, y), proba[:, 1]))
            elif len(np.unique(y)) < 2:
                out.append(float("nan"))
            else:
                out.append(float(metrics.roc_auc_score(y, proba, multi_class="ovr", labels=model.classes_)))
        else:
            _unknown_metric(name)
    return out


def _binary_auc(labels, score):
    """ROC AUC of 0/1 `labels` ranked by `score` (ties share their mean rank), NaN for one class."""
    labels = np.asarray(labels)
    positives = int(labels.sum())
    negatives = len(labels) - positives
    if positives == 0 or negatives == 0:
        return float("nan")
    ranks = rankdata(score)
    return float((ranks[labels == 1].sum() - positives * (positives + 1) / 2) / (positives * negatives))


def _unknown_metric(name):
    raise ValueError(f"Unknown metric {name!r}.")


def _bar(labels, heights, title, ylabel=None):
    plt.figure(figsize=(8, 6), layout="constrained")
    plt.bar(np.array(labels, dtype=str), heights)
    plt.title(title, fontsize=15)
    if ylabel:
        plt.ylabel(ylabel, fontsize=12)
    plt.show()


def _feature_position(feature_names, feature):
    try:
        return list(feature_names).index(feature)
    except ValueError:
        raise ValueError(f"Unknown feature {feature!r}: the model's features are {list(feature_names)}.") from None


def _level_key(feature, levels):
    codes = ", ".join("{} = {}".format(k, html.escape(str(level))) for k, level in enumerate(levels))
    return "<p class='notification info'>Levels of {} by code: {}</p>".format(html.escape(str(feature)), codes)


def _show_levels(split, features):
    """A key to the level codes of the categorical features among `features`."""
    for feature in dict.fromkeys(f for f in features if f is not None):
        if feature in split.feature_names:
            levels = split.units.levels(split.feature_names.index(feature))
            if levels:
                display(HTML(_level_key(feature, levels)))


class AccuracyResult:
    """Train and test scores of one model."""

    def __init__(self, name, metrics_list, train, test):
        self.name = name
        self.metrics_list = list(metrics_list)
        self.train, self.test = list(train), list(test)
        self.scoring = self.get_scoring()

    def get_scoring(self):
        """The score rows, "Train" then "Test", each the row name followed by one value per metric."""
        self.scoring = [["Train"] + self.train, ["Test"] + self.test]
        return self.scoring

    def get_metric(self):
        return self.metrics_list

    def show(self):
        """Train and test scores side by side, one group per metric."""
        positions = np.arange(len(self.metrics_list))
        plt.figure(figsize=(8, 6), layout="constrained")
        plt.bar(positions - 0.2, self.train, width=0.4, label="Train")
        plt.bar(positions + 0.2, self.test, width=0.4, label="Test")
        plt.xticks(positions, self.metrics_list)
        plt.title(f"Accuracy of {self.name}", fontsize=15)
        plt.legend()
        plt.show()


class ComparedAccuracy:
    """Test scores of several models."""

    def __init__(self, names, metrics_list, test):
        self.names = list(names)
        self.metrics_list = list(metrics_list)
        self.test = test  # model name -> one value per metric

    def _plot(self, position):
        metric = self.metrics_list[position]
        _bar(self.names, [self.test[n][position] for n in self.names], f"Test {metric}", metric)

    def plot_metric1(self):
        self._plot(0)

    def plot_metric2(self):
        self._plot(1 if len(self.metrics_list) > 1 else 0)


def _distinct_labels(values):
    """Each value of the dict as text, to three significant digits or as many more as tell the
    values apart: bins of a column with a large offset (time stamps, say) keep a bar each."""
    distinct = len(set(values.values()))
    for digits in range(3, 18):
        labels = {key: f"{value:.{digits}g}" for key, value in values.items()}
        if len(set(labels.values())) == distinct:
            break
    return labels


# The conformal library takes a quantile of n conformity scores at miscoverage a only when
# n >= max(1 / a, 1 / (1 - a)), with a = 1 - the confidence level read as the decimal it prints as.
# Half the test rows calibrate; a regressor's difficulty model takes half of those again.
_MIN_TEST_ROWS = 8


def _scores_needed(level):
    """Fewest conformity scores the library accepts at the confidence `level`."""
    miscoverage = float(Decimal(1) - Decimal(str(level)))
    if not 0 < miscoverage < 1:
        return math.inf
    return math.ceil(max(1 / miscoverage, 1 / (1 - miscoverage)))


def _calibration_scores(test_rows, classifier):
    """How many conformity scores `test_rows` held-out rows give."""
    return test_rows // 2 if classifier else test_rows // 2 // 2


def _test_rows_needed(level, classifier):
    """Fewest test rows that calibrate conformal prediction at the confidence `level`."""
    return max(_MIN_TEST_ROWS, _scores_needed(level) * (2 if classifier else 4))


def _require_calibration_rows(name, level, test_rows, classifier):
    needed = _test_rows_needed(level, classifier)
    if test_rows >= needed:
        return
    scores = _calibration_scores(test_rows, classifier)
    reachable = [c / 100 for c in range(1, 100) if test_rows >= _MIN_TEST_ROWS and _scores_needed(c / 100) <= scores]
    if len(reachable) == 1:
        instead = f"With {test_rows} test rows choose a coverage of {reachable[0]:g}, or"
    elif reachable:
        instead = f"With {test_rows} test rows choose a coverage from {reachable[0]:g} to {reachable[-1]:g}, or"
    else:
        instead = f"{test_rows} test rows reach no coverage:"
    raise ValueError(f"Conformal prediction of {name} at an expected coverage of {level:g} needs at least "
                     f"{needed} test rows; it has {test_rows}. {instead} prepare the data with a higher test "
                     "ratio.")


class ReliabilityView:
    """Band widths and coverage of a regressor's conformal intervals along one feature.

    `x` holds the rows in the user's units; `units` names the level codes of categorical columns.
    """

    def __init__(self, x, feature_names, widths, covered, units=None):
        self.x, self.feature_names = x, list(feature_names)
        self.widths, self.covered = widths, covered
        self.units = units

    def _bins(self, j, bins):
        """(bin of each row, label of each bin): a categorical's levels, else quantile bins."""
        values = self.x[:, j].astype(float)
        levels = self.units.levels(j) if self.units is not None else None
        if levels is not None:
            return values.astype(int), levels
        edges = np.unique(np.quantile(values, np.linspace(0, 1, int(bins) + 1)))
        where = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, max(len(edges) - 2, 0))
        return where, _distinct_labels({b: values[where == b].mean() for b in np.unique(where)})

    def plot_feature(self, feature, bins):
        """Average band width (bars) and empirical coverage (line) per quantile bin of `feature`,
        or per level of a categorical feature."""
        where, names = self._bins(_feature_position(self.feature_names, feature), bins)
        kept = np.unique(where)
        width = [self.widths[where == b].mean() for b in kept]
        cover = [self.covered[where == b].mean() for b in kept]
        fig, ax = plt.subplots(figsize=(8, 6), layout="constrained")
        labels = [names[b] for b in kept]
        ax.bar(labels, width, color="tab:blue", alpha=0.7)
        ax.set_ylabel("Average Band Width", fontsize=12)
        ax.set_xlabel(feature, fontsize=12)
        twin = ax.twinx()
        twin.plot(labels, cover, color="tab:red", marker="o")
        twin.set_ylim(0, 1.05)
        twin.set_ylabel("Empirical Coverage", fontsize=12)
        ax.set_title(f"Reliability along {feature}", fontsize=15)
        plt.show()


class ReliabilityResult:
    """Split conformal prediction of one model at the miscoverage `alpha`.

    A regressor gets intervals whose width follows its difficulty model; a classifier gets
    prediction sets. `coverage` is the share of evaluation rows whose label lies in its interval
    or set, `widths` the per-row interval width or set size.
    """

    def __init__(self, name, alpha, classifier, coverage, widths, reliability=None):
        self.name, self.alpha, self.classifier = name, alpha, classifier
        self.coverage, self.widths = coverage, widths
        self.reliability = reliability

    @property
    def average_width(self):
        return float(np.mean(self.widths)) if len(self.widths) else float("nan")

    def show(self):
        table = pd.DataFrame({
            "Expected Coverage": [1 - self.alpha],
            "Empirical Coverage": [self.coverage],
            "Average Set Size" if self.classifier else "Average Band Width": [self.average_width],
        })
        display(HTML(table.to_html(index=False, float_format=lambda v: f"{v:.4f}")))
        plt.figure(figsize=(8, 6), layout="constrained")
        if self.classifier:
            sizes, counts = np.unique(self.widths, return_counts=True)
            plt.bar([str(int(s)) for s in sizes], counts / len(self.widths))
            plt.xlabel("Prediction Set Size", fontsize=12)
        else:
            finite = self.widths[np.isfinite(self.widths)]
            # Bands of one width (a difficulty model without a split) make one bar, not an error.
            spread = np.ptp(finite) > 1e-9 * max(1.0, float(np.abs(finite).max())) if len(finite) else False
            plt.hist(finite, bins=30 if spread else 1)
            plt.xlabel("Band Width", fontsize=12)
        plt.title(f"Conformal Prediction of {self.name}", fontsize=15)
        plt.show()


def population_stability_index(reference, sample, bins=_PSI_BINS):
    """PSI of `sample` against `reference` over quantile bins of `reference`; 0 for equal shares."""
    reference = np.asarray(reference, dtype=float)
    sample = np.asarray(sample, dtype=float)
    edges = np.unique(np.quantile(reference, np.linspace(0, 1, bins + 1)))
    if len(edges) < 2 or len(sample) == 0:
        return 0.0
    inner = edges[1:-1]
    ref_share = np.bincount(np.searchsorted(inner, reference, side="right"), minlength=len(edges) - 1) / len(reference)
    sub_share = np.bincount(np.searchsorted(inner, sample, side="right"), minlength=len(edges) - 1) / len(sample)
    ref_share = np.maximum(ref_share, _PSI_FLOOR)
    sub_share = np.maximum(sub_share, _PSI_FLOOR)
    return float(np.sum((sub_share - ref_share) * np.log(sub_share / ref_share)))


class _WorstSamples:
    """One model's per-sample loss on the test rows and the worst rows at any ratio."""

    def __init__(self, model, split, immutable):
        self.classifier = _is_classifier_model(model)
        # The model predicts its own inputs; bins, shares and figures read the user's units.
        self.x, self.y = split.test_shown, np.ravel(split.test_y)
        self.units = split.units
        self.feature_names = list(split.feature_names)
        if self.classifier:
            self.proba = model.predict_proba(split.test_x)[:, -1]
            positive = _positive_labels(model, self.y)
            # Log loss falls as the probability of the true class rises: rank by that probability.
            self.loss = np.where(positive == 1, 1 - self.proba, self.proba)
            self.positive = positive
        else:
            self.pred = np.ravel(model.predict(split.test_x))
            self.loss = (self.y - self.pred) ** 2
        self.order = np.argsort(-self.loss, kind="stable")
        self.groups = None
        if immutable is not None:
            column = self.x[:, _feature_position(self.feature_names, immutable)].astype(float)
            edges = np.unique(np.quantile(column, np.linspace(0, 1, _PSI_BINS + 1)))[1:-1]
            self.groups = np.searchsorted(edges, column, side="right")
        self.score_name = "AUC" if self.classifier else "MSE"

    def worst(self, ratio):
        """Positions of the worst `ratio` of the rows; with an immutable feature, the worst
        `ratio` of each of its bins, so the worst rows keep that feature's distribution."""
        if self.groups is None:
            return self.order[: max(1, math.ceil(round(ratio * len(self.order), 9)))]
        picked = []
        ranked_groups = self.groups[self.order]
        for g in np.unique(self.groups):
            members = self.order[ranked_groups == g]
            picked.append(members[: max(1, math.ceil(round(ratio * len(members), 9)))])
        return np.sort(np.concatenate(picked))

    def score(self, rows):
        if not self.classifier:
            return float(np.mean(self.loss[rows]))
        return _binary_auc(self.positive[rows], self.proba[rows])

    def psi(self, ratio):
        rows = self.worst(ratio)
        return pd.Series({name: population_stability_index(self.x[:, j], self.x[rows, j])
                          for j, name in enumerate(self.feature_names)})


class ResilienceResult:
    """Scores of one or several models on their worst samples, and how those samples differ."""

    def __init__(self, samples, immutable):
        self.samples = samples  # model name -> _WorstSamples
        self.immutable_feature = immutable
        self.ratios = RATIOS
        self.scores = pd.DataFrame(
            {name: [s.score(s.worst(r)) for r in RATIOS] for name, s in samples.items()}, index=list(RATIOS))

    def _first(self):
        return next(iter(self.samples.values()))

    def show(self):
        """The worst-sample score of each model at the ratios 0.1 to 1.0."""
        plt.figure(figsize=(8, 6), layout="constrained")
        for name in self.scores:
            plt.plot(self.scores.index, self.scores[name], marker="o", label=name)
        plt.legend(title="Model")
        plt.xlabel("Worst Sample Ratio", fontsize=12)
        title = "Worst Sample Performance"
        if self.immutable_feature is not None:
            title += f" (immutable {self.immutable_feature})"
        plt.title(title, fontsize=15)
        plt.ylabel(self._first().score_name, fontsize=12)
        plt.show()

    def show_single_separated(self, alpha=0.1, x_feature_name=None, plot_density=True, plot_type="test"):
        """One view at the worst-sample ratio `alpha`: the distribution of `x_feature_name` over
        all test rows ("test") or over the worst rows ("worst"), or the population stability
        index of every feature between the worst rows and all ("psi")."""
        feature = None if x_feature_name in (None, "None") else x_feature_name
        if plot_type == "psi":
            self._plot_psi(alpha, feature)
        elif plot_type in ("test", "worst"):
            if feature is None:
                raise ValueError("Choose a feature to plot for the 'test' and 'worst' views.")
            self._plot_distribution(alpha, feature, plot_density, plot_type)
        else:
            raise ValueError(f"Unknown plot_type {plot_type!r}: choose 'test', 'worst' or 'psi'.")

    def _plot_distribution(self, alpha, feature, plot_density, plot_type):
        plt.figure(figsize=(8, 6), layout="constrained")
        several = len(self.samples) > 1
        for k, (name, s) in enumerate(self.samples.items()):
            rows = s.worst(alpha) if plot_type == "worst" else slice(None)
            j = _feature_position(s.feature_names, feature)
            values = s.x[rows, j].astype(float)
            levels = s.units.levels(j)
            if levels is None:
                plt.hist(values, bins="auto", density=bool(plot_density), alpha=0.5 if several else 1.0, label=name)
                continue
            # A categorical: one bar per level, side by side across the models.
            counts = np.bincount(values.astype(int), minlength=len(levels)).astype(float)
            heights = counts / max(counts.sum(), 1) if plot_density else counts
            step = 0.8 / len(self.samples)
            plt.bar(np.arange(len(levels)) - 0.4 + step * (k + 0.5), heights, width=step, label=name)
            plt.xticks(np.arange(len(levels)), levels)
        if several:
            plt.legend(title="Model")
        plt.xlabel(feature, fontsize=12)
        plt.ylabel("Density" if plot_density else "Count", fontsize=12)
        which = f"Worst {alpha:.0%} Samples" if plot_type == "worst" else "All Test Samples"
        plt.title(f"{which}: {feature}", fontsize=15)
        plt.show()

    def _plot_psi(self, alpha, feature):
        table = pd.DataFrame({name: s.psi(alpha) for name, s in self.samples.items()})
        order = table.max(axis=1).sort_values(ascending=False).index
        frame = table.loc[order].rename_axis("Feature").reset_index().melt(
            id_vars="Feature", var_name="Model", value_name="PSI")
        plt.figure(figsize=(8, 6), layout="constrained")
        if len(self.samples) > 1:
            sns.barplot(data=frame, y="Feature", x="PSI", hue="Model", orient="h")
        else:
            colours = ["tab:red" if f == feature else "tab:blue" for f in frame["Feature"]]
            plt.barh(frame["Feature"].astype(str), frame["PSI"], color=colours)
            plt.gca().invert_yaxis()
        plt.title(f"PSI of the Worst {alpha:.0%} Samples", fontsize=15)
        plt.show()


class DiagnosisMixin:
    """The engine's diagnosis operations; each takes a registered model name (or a list of them)."""

    def _setup_diagnosis(self):
        """Every result goes back to the caller; the engine keeps only each registered pipeline's
        processed rows, which every diagnosis of that model reads again."""
        self._diagnosis_splits = {}

    def _diagnosis_split(self, name):
        """The fitted estimator of a registered model with its processed training and test rows."""
        pipeline = self.registered_pipeline[name]
        cached = self._diagnosis_splits.get(name)
        if cached is not None and cached[0] is pipeline:
            return cached[1]
        x, y = self.data.x, np.asarray(self.data.y)
        units = FeatureUnits(self.data, pipeline)
        train, test = x[pipeline.tr_idx], x[pipeline.te_idx]
        train_x = np.asarray(pipeline.transform(train), dtype=float)
        test_x = np.asarray(pipeline.transform(test), dtype=float)
        train_shown, test_shown = units.user(train, train_x), units.user(test, test_x)
        shown = ShownUnits(units, np.vstack([train_x, test_x]), np.vstack([train_shown, test_shown]))
        split = _Split(pipeline.estimator, list(pipeline.get_feature_names()), train_x, y[pipeline.tr_idx],
                       test_x, y[pipeline.te_idx], units, train_shown, test_shown, shown)
        self._diagnosis_splits[name] = (pipeline, split)
        return split

    def _metrics_list(self, model):
        names = list(getattr(self.data, "scoring", None) or [])
        if not names:
            names = ["ACC", "AUC", "F1", "LogLoss"] if _is_classifier_model(model) else ["MSE", "MAE", "R2"]
        return names

    # Accuracy and residuals

    def get_accuracy(self, name):
        """Train and test scores of a model, or, for a list of names, the test scores of each."""
        if isinstance(name, (list, tuple)):
            results = {n: self.get_accuracy(n) for n in name}
            metrics_list = results[name[0]].metrics_list if name else []
            return ComparedAccuracy(name, metrics_list, {n: r.test for n, r in results.items()})
        split = self._diagnosis_split(name)
        names = self._metrics_list(split.model)
        train = _scores(names, split.train_y, split.model, split.train_x)
        test = _scores(names, split.test_y, split.model, split.test_x)
        return AccuracyResult(name, names, train, test)

    def get_residual(self, feature, name):
        """Per test row: the feature's value "x" in the user's units (a categorical's level name),
        the residual y - prediction ("residual"; for a classifier 0/1 label minus the probability of
        the last class) and the true response "y"; a categorical feature adds its "levels" in code order."""
        split = self._diagnosis_split(name)
        j = _feature_position(split.feature_names, feature)
        y = np.ravel(split.test_y)
        if _is_classifier_model(split.model):
            y = _positive_labels(split.model, y)
            residual = y - split.model.predict_proba(split.test_x)[:, -1]
        else:
            residual = y - np.ravel(split.model.predict(split.test_x))
        levels = split.units.levels(j)
        if levels is None:
            return {"x": split.test_shown[:, j], "residual": residual, "y": y}
        names = np.asarray(levels, dtype=object)[split.test_shown[:, j].astype(int)]
        return {"x": names, "residual": residual, "y": y, "levels": levels}

    # Weak spots and gaps: the system's own diagnosers, shown on the model's splits

    def _show_diagnoser(self, cls, name, fidx1, fidx2, **settings):
        """The diagnoser fitted on the model's rows as its estimator sees them and shown with its
        bounds and axes in the user's units, the level codes of a categorical slicing feature named below."""
        split = self._diagnosis_split(name)
        diagnoser = cls(split.model, feature_names=split.feature_names, **settings)
        diagnoser.fit(split.train_x, split.train_y, split.test_x, split.test_y)
        # Every later analysis of this diagnoser shows its regions the same way.
        diagnoser.diag.shown_units = split.shown
        diagnoser.show(feature_name0=fidx1, feature_name1=fidx2)
        _show_levels(split, [fidx1, fidx2])
        return diagnoser

    def frailscan(self, name, fidx1=None, fidx2=None, method="histogram", threshold_ratio=1.2, min_support=20):
        """Shows the weak regions of a model along one or two features (the system's `WeakSpot`)."""
        from ombrix.diagnoser.frailscan import WeakSpot

        return self._show_diagnoser(WeakSpot, name, fidx1, fidx2, method=method, threshold_ratio=threshold_ratio,
                                    min_support=min_support)

    def overfitting_detection(self, name, fidx1=None, fidx2=None, method="histogram", threshold_ratio=1.2,
                              min_support=20):
        """Shows where a model's test error stands far above its training error (the system's `OverFit`)."""
        from ombrix.diagnoser.gapprobe import OverFit

        return self._show_diagnoser(OverFit, name, fidx1, fidx2, method=method, threshold_ratio=threshold_ratio,
                                    min_support=min_support)

    def underfitting_detection(self, name, fidx1=None, fidx2=None, method="histogram", threshold_ratio=1.2,
                               min_support=20):
        """Shows where a model's training error stands far above its test error (the system's `UnderFit`)."""
        from ombrix.diagnoser.gapprobe import UnderFit

        return self._show_diagnoser(UnderFit, name, fidx1, fidx2, method=method, threshold_ratio=threshold_ratio,
                                    min_support=min_support)

    # Reliability: split conformal prediction

    def _conformal(self, name, alpha, depth):
        if not 0 < alpha < 1:
            raise ValueError(f"alpha must lie strictly between 0 and 1, not {alpha}: choose an expected coverage "
                             "(1 - alpha) above 0 and below 1.")
        split = self._diagnosis_split(name)
        model = split.model
        _require_calibration_rows(name, 1 - alpha, len(split.test_y), _is_classifier_model(model))
        rows = np.random.default_rng(_CALIBRATION_SEED).permutation(len(split.test_y))
        cal, ev = rows[: len(rows) // 2], rows[len(rows) // 2:]
        x, y = split.test_x, np.ravel(split.test_y)
        if _is_classifier_model(model):
            conformal = SplitConformalClassifier(estimator=model, confidence_level=1 - alpha, prefit=True)
            conformal.conformalize(x[cal], y[cal])
            sets = conformal.predict_set(x[ev])[1][:, :, 0]
            covered = sets[np.arange(len(ev)), np.searchsorted(model.classes_, y[ev])]
            return ReliabilityResult(name, alpha, True, float(covered.mean()), sets.sum(axis=1).astype(float))
        difficulty = DecisionTreeRegressor(max_depth=int(depth), min_samples_leaf=_DIFFICULTY_LEAF,
                                           random_state=_CALIBRATION_SEED)
        score = ResidualNormalisedScore(residual_estimator=difficulty, split_size=_DIFFICULTY_SHARE,
                                        random_state=_CALIBRATION_SEED)
        conformal = SplitConformalRegressor(estimator=model, confidence_level=1 - alpha, conformity_score=score,
                                            prefit=True)
        conformal.conformalize(x[cal], y[cal])
        bands = conformal.predict_interval(x[ev])[1][:, :, 0]
        covered = (bands[:, 0] <= y[ev]) & (y[ev] <= bands[:, 1])
        widths = bands[:, 1] - bands[:, 0]
        view = ReliabilityView(split.test_shown[ev], split.feature_names, widths, covered, split.units)
        return ReliabilityResult(name, alpha, False, float(covered.mean()), widths, view)

    def get_reliability(self, name, alpha=0.1, depth=7):
        """Split conformal prediction at miscoverage `alpha`. For one name the result shows itself
        and, for a regressor, its reliability along a feature; for a list of names it is
        (names, coverages, widths), a width per classifier (average set size) and the per-row
        band widths per regressor."""
        if isinstance(name, (list, tuple)):
            results = [self._conformal(n, alpha, depth) for n in name]
            widths = [r.average_width if r.classifier else r.widths for r in results]
            return list(name), [r.coverage for r in results], widths
        return self._conformal(name, alpha, depth)

    # Robustness and resilience

    def get_robust(self, name, features, step):
        """The system's `Robustness`, fitted on the test rows of one model or of each listed
        model with noise of step `step` on `features` (all when empty)."""
        from ombrix.diagnoser.jitterbench import Robustness

        names = list(name) if isinstance(name, (list, tuple)) else [name]
        splits = {n: self._diagnosis_split(n) for n in names}
        first = splits[names[0]] if names else None
        feature_names = first.feature_names if first else []
        for feature in features:
            _feature_position(feature_names, feature)
        if isinstance(name, (list, tuple)):
            robust = Robustness({n: s.model for n, s in splits.items()}, feature_names, std_step=step,
                                change_col=list(features))
            robust.fit({n: s.test_x for n, s in splits.items()}, {n: np.ravel(s.test_y) for n, s in splits.items()})
        else:
            robust = Robustness(first.model, feature_names, std_step=step, change_col=list(features))
            robust.fit(first.test_x, np.ravel(first.test_y))
        _match_noise_levels(robust, step)
        return robust

    def get_resilience(self, name, feature=None):
        """Scores of one model (or each listed model) on its worst test rows, the worst rows taken
        within the bins of the immutable `feature` when one is given."""
        names = list(name) if isinstance(name, (list, tuple)) else [name]
        samples = {}
        for n in names:
            split = self._diagnosis_split(n)
            samples[n] = _WorstSamples(split.model, split, feature)
        return ResilienceResult(samples, feature)


def _match_noise_levels(robust, step):
    """Lets `robust.plot_resilience` take a noise level as the panels offer it (i × step to five
    decimals) as well as the level key it stores (i × step to two decimals)."""
    draw = type(robust).plot_resilience
    levels = [float(np.round(i * step, 5)) for i in range(5)]

    def plot_resilience(figsize=(8, 6), std_=0.1):
        level = float(std_)
        if level in levels:
            std_ = float(np.round(step * levels.index(level), 2))
        return draw(robust, figsize=figsize, std_=std_)

    robust.plot_resilience = plot_resilience
