"""The engine's interpretation of registered models (feature and effect importance, shapes, local views)."""

import numbers
from types import SimpleNamespace

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd

from ombrix.data.base import truncated_labels
from ombrix.models.units import FeatureUnits

# Shown labels: a feature's as the data set shortens it, an interaction's at most this long.
_FEATURE_WIDTH = 10
_INTERACTION_WIDTH = 21
# Rows per batch when the local linear models of many activation patterns are worked out.
_PATTERN_BATCH = 4096
# Samples drawn in a scatter of the data.
_SCATTER_POINTS = 5000


class InterpretationMixin:
    """What the engine explains about its registered models."""

    def _setup_interpretation(self):
        """Creates the interpretation state of a new engine."""
        self.res_inter = {}
        self.act_fea_lis = {}
        self.act_inter_lis = {}
        self.inter_effect_trunc_dict = {}
        self._explanations = {}

    def interpret_single(self, name):
        """Interprets a registered model: its result in `res_inter[name]` and its shown labels."""
        pipeline = self._registered(name)
        family = self._get_model_name(pipeline)
        if family not in _EXPLAINERS:
            raise ValueError("Model {!r} is a {}; interpretation is offered for EBM, GAMI-Net and ReLU-DNN "
                             "models.".format(name, type(pipeline.estimator).__name__))
        view = _ModelView(self.data, pipeline)
        explanation = _EXPLAINERS[family](view)
        mains = sorted((t for t in explanation.terms if t.pair is None), key=lambda t: -t.share)
        pairs = sorted((t for t in explanation.terms if t.pair is not None), key=lambda t: -t.share)
        self._explanations[name] = explanation
        self.res_inter[name] = explanation.result
        self.act_fea_lis[name] = [t.label for t in mains]
        self.act_inter_lis[name] = [t.label for t in pairs]
        self.inter_effect_trunc_dict[name] = {t.key: t.label for t in explanation.terms if t.pair is not None}
        return explanation.result

    def _explanation(self, name):
        if name not in self._explanations:
            self.interpret_single(name)
        return self._explanations[name]

    def interpret_vi(self, name):
        """(feature labels, importances) best first; an interaction's share is split between its two features."""
        explanation = self._explanation(name)
        labels, shares = explanation.view.labels, explanation.feature_shares()
        order = np.argsort(-shares, kind="stable")
        return [labels[j] for j in order], [float(shares[j]) for j in order]

    def interpret_ei(self, name):
        """(effect labels, importances) best first, main effects and interactions together; None for ReLU-DNN."""
        explanation = self._explanation(name)
        if not explanation.has_effects:
            return None
        terms = sorted(explanation.terms, key=lambda t: -t.share)
        return [t.label for t in terms], [float(t.share) for t in terms]

    def local_interpret(self, reg_model_name=None, sample_index=0):
        """(labels, contributions, values, title) of one sample, largest contribution first.

        The contributions plus the intercept named in the title add up to the model's output for the
        sample: the prediction of a regressor, the log-odds of the second class for a classifier.
        """
        explanation = self._explanation(reg_model_name)
        view = explanation.view
        row = view.row(sample_index)
        contributions, intercept = explanation.local(view.processed(row))
        values = [view.value_text(row, t) for t in explanation.terms]
        labels = [t.label for t in explanation.terms]
        order = np.argsort(-np.abs(contributions), kind="stable")
        output = float(intercept + np.sum(contributions))
        title = "Sample {}: {} {:.4g} = intercept {:.4g} + contributions".format(
            int(sample_index), "log-odds" if view.classifier else "prediction", output, float(intercept))
        return ([labels[k] for k in order], [float(contributions[k]) for k in order], [values[k] for k in order],
                title)


# ---------------------------------------------------------------------- what every family shares


class _Term:
    """One effect: a feature's main effect (`pair` None) or a pairwise interaction."""

    def __init__(self, label, share, column=None, pair=None, key=None):
        self.label, self.share, self.column, self.pair, self.key = label, float(share), column, pair, key


class _ModelView:
    """A registered model's data as its estimator sees it (`x`) and in the user's units (`shown`,
    see `FeatureUnits`), with the labels the panels show. Shapes are computed on `x`; the axes
    they are drawn along read `shown`."""

    def __init__(self, data, pipeline):
        self.data = data
        self.pipeline = pipeline
        self.estimator = pipeline.estimator
        classes = getattr(self.estimator, "classes_", None)
        self.classifier = classes is not None
        if self.classifier and len(classes) != 2:
            raise ValueError("Interpretation is offered for regressors and two-class classifiers; this model "
                             "has {} classes.".format(len(classes)))
        self.names = list(pipeline.get_feature_names())
        self.labels = self._labels()
        self.x = np.asarray(pipeline.transform(data.x), dtype=float)
        self.units = FeatureUnits(data, pipeline)
        self.shown = self.units.user(data.x, self.x)
        raw_names = list(data.feature_names)
        self.raw_column = {j: raw_names.index(n) for j, n in enumerate(self.names) if n in raw_names}
        categorical = set(data.cfeature_names)
        self.categories = {j: self._categories(j) for j, n in enumerate(self.names) if n in categorical}
        self.min_value = self.shown.min(axis=0)
        self.max_value = self.shown.max(axis=0)

    def _labels(self):
        # A name the data set does not shorten yet (a pipeline of other encodings) gets its label
        # here; shortening the whole list again keeps the labels already given.
        shortened = self.data.truncated_columns_dict.setdefault(_FEATURE_WIDTH, {})
        known = list(shortened.values())
        missing = [n for n in self.names if n not in known]
        if missing:
            shortened.clear()
            shortened.update(truncated_labels(known + missing, _FEATURE_WIDTH))
        label_of = {name: label for label, name in shortened.items()}
        return [label_of[n] for n in self.names]

    def _categories(self, j):
        """(codes, labels) of a categorical column: its processed codes and the raw category of each."""
        codes, first = np.unique(self.x[:, j], return_index=True)
        if j in self.raw_column:
            raw = self.data.x[first, self.raw_column[j]]
            return codes, [_text(v) for v in raw]
        return codes, [_text(c) for c in codes]

    def category_label(self, j, code):
        codes, labels = self.categories[j]
        return labels[int(np.argmin(np.abs(codes - float(code))))]

    def density(self, j):
        """{"names", "scores"}: a categorical's labels and shares, else histogram edges (in the
        user's units) and shares."""
        column = self.x[:, j]
        if j in self.categories:
            codes, labels = self.categories[j]
            counts = np.array([np.count_nonzero(column == c) for c in codes], dtype=float)
            return {"names": list(labels), "scores": counts / max(len(column), 1)}
        counts, edges = np.histogram(self.shown[:, j], bins=20)
        return {"names": edges, "scores": counts / max(len(column), 1)}

    def interaction_labels(self, pairs):
        """A shown label for each pair of columns, in order; labels that would collide get a suffix."""
        joined = [self.names[i] + " x " + self.names[j] for i, j in pairs]
        return list(truncated_labels(joined, _INTERACTION_WIDTH))

    def row(self, sample_index):
        if isinstance(sample_index, bool) or not isinstance(sample_index, numbers.Integral):
            raise TypeError("The sample index must be an integer, got {!r}.".format(sample_index))
        rows = len(self.data.x)
        if not 0 <= sample_index < rows:
            raise IndexError("Sample index {} is outside the data set's {} rows (0 to {}).".format(
                sample_index, rows, rows - 1))
        return int(sample_index)

    def processed(self, row):
        return self.x[row:row + 1]

    def value_text(self, row, term):
        columns = [term.column] if term.pair is None else list(term.pair)
        return ", ".join(self._value(row, j) for j in columns)

    def _value(self, row, j):
        if j in self.raw_column:
            return _text(self.data.x[row, self.raw_column[j]])
        return _text(self.x[row, j])


def _text(value):
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return "{:.4g}".format(float(value))
    return str(value)


def _shares(values):
    values = np.clip(np.asarray(values, dtype=float), 0.0, None)
    total = values.sum()
    return values / total if total > 0 else np.zeros_like(values)


class _Explanation:
    """A family's interpretation: its terms and result, the local view and the feature shares."""

    has_effects = True

    def __init__(self, view, terms, result, local):
        self.view, self.terms, self.result, self._local = view, terms, result, local

    def local(self, x):
        """(contribution per local term, intercept) of one processed row."""
        return self._local(x)

    def feature_shares(self):
        shares = np.zeros(len(self.view.names))
        for t in self.terms:
            if t.pair is None:
                shares[t.column] += t.share
            else:
                for j in t.pair:
                    shares[j] += t.share / 2
        return _shares(shares)


def _main_and_pair_terms(view, mains, pairs, key_of):
    """Terms from main shares per column and (pair, share) interactions; shares renormalised to sum 1."""
    shares = _shares(list(mains) + [s for _, s in pairs])
    terms = [_Term(view.labels[j], shares[j], column=j) for j in range(len(mains))]
    labels = view.interaction_labels([p for p, _ in pairs])
    for k, ((pair, _), label) in enumerate(zip(pairs, labels)):
        terms.append(_Term(label, shares[len(mains) + k], pair=tuple(pair), key=key_of(pair)))
    return terms


def _pair_key(view):
    return lambda pair: (view.names[pair[0]], view.names[pair[1]])


# ---------------------------------------------------------------------- EBM


def _ebm_term_function(est, t, units):
    """Term t at rows in the user's units; a grid across a categorical column takes each value to its nearest level."""

    def predict_func(x):
        return np.asarray(est.eval_terms(units.processed(x)), dtype=float)[:, t]

    return predict_func


def _explain_ebm(view):
    est = view.estimator
    main_of, pairs = {}, []
    importances = np.asarray(est.term_importances(), dtype=float)
    for t, features in enumerate(est.term_features_):
        if len(features) == 1:
            main_of[features[0]] = t
        elif len(features) == 2:
            pairs.append((t, tuple(int(f) for f in features)))
    p = len(view.names)
    mains = [importances[main_of[j]] if j in main_of else 0.0 for j in range(p)]
    terms = _main_and_pair_terms(view, mains, [(pair, importances[t]) for t, pair in pairs], _pair_key(view))
    term_index = {j: main_of.get(j) for j in range(p)}
    term_index.update({terms[p + k].key: t for k, (t, _) in enumerate(pairs)})

    categorical = {j: view.categories[j] for j in view.categories}
    col_mapping = {}
    for j in categorical:
        bins = est.bins_[j][0]
        ordered = sorted(bins.items(), key=lambda kv: kv[1])
        col_mapping[j] = {view.category_label(j, float(cat)): code for cat, code in ordered}

    main_effect = {}
    for term in terms[:p]:
        j, t = term.column, term_index[term.column]
        if t is None:
            continue
        scores = np.asarray(est.term_scores_[t], dtype=float)
        main_effect[term.label] = {"fidx": [j], "importance": term.share, "values": scores[1:-1],
                                   "density": view.density(j), "predict_func": _ebm_term_function(est, t, view.units)}
    interaction = {}
    for term in terms[p:]:
        t = term_index[term.key]
        interaction[term.key] = {"fidx": list(term.pair), "importance": term.share,
                                 "predict_func": _ebm_term_function(est, t, view.units)}

    feature_types = ["categorical" if j in categorical else "continuous" for j in range(p)]
    wrapper = SimpleNamespace(feature_types=feature_types, preprocessor_=SimpleNamespace(col_mapping_=col_mapping))
    result = SimpleNamespace(main_effect_=main_effect, interaction_=interaction, estimator=wrapper,
                             n_features_in_=int(est.n_features_in_), min_value_=view.min_value,
                             max_value_=view.max_value)
    terms = [t for t in terms if t.pair is not None or term_index[t.column] is not None]
    local_index = [term_index[t.column] if t.pair is None else term_index[t.key] for t in terms]

    def local(x):
        return np.asarray(est.eval_terms(x), dtype=float)[0, local_index], float(np.ravel(est.intercept_)[0])

    return _Explanation(view, terms, result, local)


# ---------------------------------------------------------------------- GAMI-Net


def _explain_gaminet(view):
    est = view.estimator
    pairs = [tuple(int(f) for f in pair) for pair in est.interactions_]
    terms = _main_and_pair_terms(view, est.feature_importances_, list(zip(pairs, est.interaction_importances_)),
                                 _pair_key(view))
    p = len(view.names)
    result = {}
    for term in terms[:p]:
        j = term.column
        inputs, outputs = est.main_effect(j)
        kind = "categorical" if est.feature_types_[j] == "categorical" else "continuous"
        # The shape's inputs are the model's; its axis reads the user's units (a categorical's level codes).
        shown = view.units.to_user(j, inputs) if kind == "categorical" else view.units.backward(j, inputs)
        item = {"type": kind, "importance": term.share, "inputs": shown, "outputs": np.asarray(outputs),
                "density": view.density(j)}
        if kind == "categorical":
            item["input_ticks"] = list(shown)
            item["input_labels"] = [view.category_label(j, c) if j in view.categories else _text(c) for c in inputs]
        result[term.label] = item
    for k, term in enumerate(terms[p:]):
        left, right, surface = est.interaction_effect(k)
        i, j = term.pair
        left = view.units.backward(i, [left[0], left[-1]])
        right = view.units.backward(j, [right[0], right[-1]])
        # Rows from the largest value of the second feature down, columns along the first.
        result[term.key] = {"outputs": np.asarray(surface).T[::-1], "importance": term.share,
                            "axis_extent": [float(left[0]), float(left[-1]), float(right[0]), float(right[-1])]}

    def local(x):
        return np.asarray(est.contributions(x), dtype=float)[0], float(est.intercept_)

    return _Explanation(view, terms, result, local)


# ---------------------------------------------------------------------- ReLU-DNN


class LocalLinearModels:
    """The exact local linear models of a ReLU network on the data: one per activation pattern seen.

    `coefs[k]` and `intercepts[k]` are model k's; `assignment[i]` is the model of sample i, so that
    `coefs[assignment] * x` summed plus `intercepts[assignment]` is the network's output on x.
    The figures draw the samples along `shown`, the same rows in the user's units (x itself when
    not given); `levels` names the level codes of categorical columns.
    """

    def __init__(self, feature_names, x, y, assignment, coefs, intercepts, shown=None, levels=None):
        self.feature_names = list(feature_names)
        self.x, self.y = x, np.asarray(y, dtype=float)
        self.shown = x if shown is None else shown
        self.levels = dict(levels or {})
        self.assignment, self.coefs, self.intercepts = assignment, coefs, intercepts
        self.counts = np.bincount(assignment, minlength=len(coefs))
        self._order = np.argsort(-self.counts, kind="stable")

    def _sample_rows(self):
        """At most `_SCATTER_POINTS` evenly spaced rows: a scatter of them reads as one of all."""
        return np.linspace(0, len(self.x) - 1, min(len(self.x), _SCATTER_POINTS)).astype(int)

    def _largest(self, nllms):
        return self._order[:max(int(nllms), 1)]

    def summary(self):
        """One row per local linear model, the most populated first."""
        outputs = np.sum(self.coefs[self.assignment] * self.x, axis=1) + self.intercepts[self.assignment]
        counts = self.counts.astype(float)

        def mean(values):
            return np.bincount(self.assignment, weights=values, minlength=len(counts)) / counts

        response_mean = mean(self.y)
        response_std = np.sqrt(np.maximum(mean(self.y ** 2) - response_mean ** 2, 0.0))
        order = self._order
        return pd.DataFrame({"Count": self.counts[order], "Response Mean": response_mean[order],
                             "Response Std": response_std[order], "Output Mean": mean(outputs)[order]},
                            index=pd.RangeIndex(1, len(order) + 1, name="LLM"))

    def _feature(self, feature_id):
        if isinstance(feature_id, bool) or not isinstance(feature_id, numbers.Integral) \
                or not 1 <= feature_id <= len(self.feature_names):
            raise ValueError("feature_id counts features from 1 to {}, got {!r}.".format(
                len(self.feature_names), feature_id))
        return int(feature_id) - 1

    def _profiles(self, ax, j, nllms):
        """Each model's contribution of feature j across the values its samples take."""
        for k in self._largest(nllms):
            rows = np.flatnonzero(self.assignment == k)
            values = self.x[rows, j]
            # The ends of the samples' range, drawn at their values in the user's units.
            ends = rows[[np.argmin(values), np.argmax(values)]]
            ax.plot(self.shown[ends, j], self.coefs[k, j] * self.x[ends, j], color="#1976D2", alpha=0.6,
                    linewidth=0.5 + 3 * self.counts[k] / self.counts.max())
        self._name_levels(ax.xaxis, j)
        ax.set_xlabel(self.feature_names[j])
        ax.set_ylabel("Contribution")

    def _name_levels(self, axis, j):
        if j in self.levels:
            axis.set_ticks(np.arange(len(self.levels[j])), self.levels[j])

    def profile_plot(self, feature_id=1, figsize=(8, 8), nllms=50):
        """The local linear profiles of one feature (counted from 1)."""
        j = self._feature(feature_id)
        fig, ax = plt.subplots(figsize=figsize)
        self._profiles(ax, j, nllms)
        ax.set_title("Local linear profiles of " + self.feature_names[j])
        return fig

    def pair_plot(self, feature_idx=(1, 2), nllms=50, figsize=(6, 6), offdiagsmooth=False):
        """Two features' profiles on the diagonal; their coefficients per model above it, their samples below."""
        i, j = (self._feature(f) for f in feature_idx)
        fig, axes = plt.subplots(2, 2, figsize=figsize)
        self._profiles(axes[0, 0], i, nllms)
        self._profiles(axes[1, 1], j, nllms)
        chosen = self._largest(nllms)
        axes[0, 1].scatter(self.coefs[chosen, j], self.coefs[chosen, i], s=10 + 90 * self.counts[chosen] /
                           self.counts.max(), color="#1976D2", alpha=0.6)
        if offdiagsmooth and len(chosen) > 1:
            slope, offset = np.polyfit(self.coefs[chosen, j], self.coefs[chosen, i], 1)
            grid = np.linspace(self.coefs[chosen, j].min(), self.coefs[chosen, j].max(), 20)
            axes[0, 1].plot(grid, slope * grid + offset, color="black")
        axes[0, 1].set_xlabel("coef " + self.feature_names[j])
        axes[0, 1].set_ylabel("coef " + self.feature_names[i])
        shown = self._sample_rows()
        axes[1, 0].scatter(self.shown[shown, i], self.shown[shown, j], c=self.assignment[shown], s=4, cmap="tab20")
        self._name_levels(axes[1, 0].xaxis, i)
        self._name_levels(axes[1, 0].yaxis, j)
        axes[1, 0].set_xlabel(self.feature_names[i])
        axes[1, 0].set_ylabel(self.feature_names[j])
        fig.subplots_adjust(wspace=0.4, hspace=0.4)
        return fig

    def pc_plot(self, figsize=(8, 6), xlabel_rotation=90, nllms=50):
        """The coefficients of the most populated models across the features, one line per model."""
        fig, ax = plt.subplots(figsize=figsize)
        positions = np.arange(len(self.feature_names))
        for k in self._largest(nllms):
            ax.plot(positions, self.coefs[k], color="#1976D2", alpha=0.5,
                    linewidth=0.5 + 3 * self.counts[k] / self.counts.max())
        ax.axhline(0, color="black", linewidth=0.8)
        ax.set_xticks(positions, self.feature_names, rotation=xlabel_rotation)
        ax.set_ylabel("Coefficient")
        ax.set_title("Local linear models")
        fig.subplots_adjust(bottom=0.3)
        return fig


def _relu_models(est, x):
    """One local linear model per activation pattern of the rows: (assignment, coefs, intercepts)."""
    ids = est.pattern_ids(x)
    _, first, assignment = np.unique(ids, return_index=True, return_inverse=True)
    coefs, intercepts = [], []
    for start in range(0, len(first), _PATTERN_BATCH):
        c, b = est.local_linear_models(x[first[start:start + _PATTERN_BATCH]])
        coefs.append(c)
        intercepts.append(b)
    return assignment.ravel(), np.vstack(coefs), np.concatenate(intercepts)


class _ReluExplanation(_Explanation):
    has_effects = False

    def __init__(self, view, terms, result):
        super().__init__(view, terms, result, None)

    def local(self, x):
        coef, intercept = self.view.estimator.local_linear_models(x)
        return coef[0] * x[0], float(intercept[0])

    def feature_shares(self):
        models = self.result
        contributions = models.coefs[models.assignment] * models.x
        return _shares(contributions.var(axis=0))


def _explain_relu(view):
    est = view.estimator
    assignment, coefs, intercepts = _relu_models(est, view.x)
    levels = {j: view.units.levels(j) for j in view.units.categorical}
    result = LocalLinearModels(view.names, view.x, view.data.y, assignment, coefs, intercepts, view.shown, levels)
    explanation = _ReluExplanation(view, [], result)
    shares = explanation.feature_shares()
    explanation.terms = [_Term(view.labels[j], shares[j], column=j) for j in range(len(view.names))]
    return explanation


_EXPLAINERS = {"ebm": _explain_ebm, "gaminet": _explain_gaminet, "reludnn": _explain_relu}
