"""GAMI-Net: an additive model of one learned shape per feature plus the strongest pairwise interactions.

Each main effect is a piecewise-linear ReLU subnet over quantile knots (as many knots as its widest
layer); each interaction is a bilinear surface over a grid of about as many cells. Training runs in
three stages, each limited to its own number of epochs: the main effects, then the interactions
chosen on the main effects' residuals, then all terms together. Each stage is a bounded quasi-Newton
fit with a light ridge penalty (one pass over the rows per iteration), so the learning rates and the
batch size are kept as settings but do not steer it. A monotone feature keeps a monotone shape and
takes part in no interaction, so the whole model is monotone in it.
"""

import math

import numpy as np
from scipy.optimize import minimize
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.validation import check_array, check_is_fitted
from threadpoolctl import threadpool_limits


def _ramps(x, knots):
    """One column per knot interval: 0 below it, 1 above it, linear inside."""
    return np.clip((x[:, None] - knots[None, :-1]) / np.diff(knots)[None, :], 0.0, 1.0)


def _hats(x, knots):
    """Piecewise-linear interpolation weights on the knots (each row sums to one)."""
    if len(knots) == 1:
        return np.ones((len(x), 1))
    x = np.clip(x, knots[0], knots[-1])
    k = np.clip(np.searchsorted(knots, x, side="right") - 1, 0, len(knots) - 2)
    t = (x - knots[k]) / (knots[k + 1] - knots[k])
    out = np.zeros((len(x), len(knots)))
    rows = np.arange(len(x))
    out[rows, k] = 1.0 - t
    out[rows, k + 1] += t
    return out


def _indicators(x, levels):
    return (x[:, None] == levels[None, :]).astype(float)


class _Axis:
    """How one feature enters the model: quantile knots of a numerical feature, or a categorical's levels."""

    def __init__(self, column, categorical, count):
        self.categorical = categorical
        if categorical:
            self.points = np.unique(column)
        else:
            self.points = np.unique(np.quantile(column, np.linspace(0.0, 1.0, count + 1)))

    def main_basis(self, x):
        if self.categorical:
            return _indicators(x, self.points[1:])
        return _ramps(x, self.points) if len(self.points) > 1 else np.zeros((len(x), 0))

    def pair_basis(self, x):
        return _indicators(x, self.points) if self.categorical else _hats(x, self.points)

    def grid(self, size):
        """Inputs at which to show the shape."""
        if self.categorical or len(self.points) == 1:
            return self.points.copy()
        return np.linspace(self.points[0], self.points[-1], size)


def _width(sizes):
    sizes = [int(s) for s in np.atleast_1d(sizes)]
    if not sizes or min(sizes) < 1:
        raise ValueError("Subnet sizes must be positive layer widths, got {!r}.".format(sizes))
    return max(sizes)


def _three(values, name, kind):
    values = [kind(v) for v in np.atleast_1d(values)]
    if len(values) != 3:
        raise ValueError("{} needs three values (main effects, interactions, fine tuning), got {!r}.".format(
            name, values))
    return values


class _GAMINetBase(BaseEstimator):
    """Shared training and the views of the shapes; the task classes add the loss and the outputs."""

    def __init__(self, interact_num=10, subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20),
                 max_epochs=(1000, 1000, 1000), learning_rates=(1e-3, 1e-3, 1e-4), batch_size=1000,
                 mono_increasing_list=(), mono_decreasing_list=(), ridge=1.0,
                 feature_names=None, feature_types=None, random_state=0):
        self.interact_num = interact_num
        self.subnet_size_main_effect = subnet_size_main_effect
        self.subnet_size_interaction = subnet_size_interaction
        self.max_epochs = max_epochs
        self.learning_rates = learning_rates
        self.batch_size = batch_size
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.ridge = ridge
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.random_state = random_state

    # ------------------------------------------------------------------ fitting

    def _fit(self, x, target):
        # The matrices are small: one BLAS thread is faster than many contending ones.
        with threadpool_limits(limits=1, user_api="blas"):
            return self._fit_stages(check_array(x, dtype=float), target)

    def _fit_stages(self, x, target):
        n, p = x.shape
        epochs = _three(self.max_epochs, "max_epochs", int)
        _three(self.learning_rates, "learning_rates", float)
        self.feature_names_ = list(self.feature_names) if self.feature_names is not None else [
            "x" + str(j) for j in range(p)]
        types = list(self.feature_types) if self.feature_types is not None else ["numerical"] * p
        if len(self.feature_names_) != p or len(types) != p:
            raise ValueError("feature_names and feature_types must name all {} columns.".format(p))
        self.feature_types_ = ["categorical" if t == "categorical" else "numerical" for t in types]
        self.n_features_in_ = p
        sign = self._monotone_signs(p)
        main_width, pair_width = _width(self.subnet_size_main_effect), _width(self.subnet_size_interaction)
        self._main_axes = [_Axis(x[:, j], types[j] == "categorical", main_width) for j in range(p)]
        pair_count = math.ceil(math.sqrt(pair_width)) + 1
        self._pair_axes = [_Axis(x[:, j], types[j] == "categorical", pair_count) for j in range(p)]

        main = self._main_design(x)
        lower, upper = self._bounds(sign)
        w_main = np.concatenate([[self._initial_bias(target)], np.zeros(main.shape[1] - 1)])
        zero = np.zeros(n)
        w_main = self._train(main, zero, target, w_main, lower, upper, epochs[0])

        base = main @ w_main
        self.interactions_ = self._choose_pairs(x, target - self._response(base), sign)
        pairs = self._pair_design(x)
        if pairs.shape[1]:
            free = np.full(pairs.shape[1], np.inf)
            w_pair = self._train(pairs, base, target, np.zeros(pairs.shape[1]), -free, free, epochs[1], bias=False)
            w = self._train(np.hstack([main, pairs]), zero, target, np.concatenate([w_main, w_pair]),
                            np.concatenate([lower, -free]), np.concatenate([upper, free]), epochs[2])
        else:
            w = self._train(main, zero, target, w_main, lower, upper, epochs[2])
        self._weights = w
        self._center(x)
        return self

    def _monotone_signs(self, p):
        sign = np.zeros(p, dtype=int)
        for names, s in ((self.mono_increasing_list, 1), (self.mono_decreasing_list, -1)):
            for name in names or ():
                j = self._position(name, p)
                if self.feature_types_[j] == "categorical":
                    raise ValueError("Feature {!r} is categorical; only numerical features can be monotone.".format(
                        name))
                if sign[j] not in (0, s):
                    raise ValueError("Feature {!r} cannot be both increasing and decreasing.".format(name))
                sign[j] = s
        return sign

    def _position(self, name, p):
        if isinstance(name, (int, np.integer)) and not isinstance(name, bool):
            if not 0 <= name < p:
                raise ValueError("Monotone feature position {} is outside the {} features.".format(name, p))
            return int(name)
        if name not in self.feature_names_:
            raise ValueError("Unknown monotone feature {!r}.".format(name))
        return self.feature_names_.index(name)

    def _main_design(self, x):
        blocks = [np.ones((len(x), 1))] + [axis.main_basis(x[:, j]) for j, axis in enumerate(self._main_axes)]
        self._main_slices = self._slices([b.shape[1] for b in blocks[1:]], 1)
        return np.hstack(blocks)

    def _pair_design(self, x):
        blocks = [self._pair_block(x, a, b) for a, b in self.interactions_]
        start = sum(s.stop - s.start for s in self._main_slices) + 1
        self._pair_slices = self._slices([blk.shape[1] for blk in blocks], start)
        return np.hstack(blocks) if blocks else np.zeros((len(x), 0))

    def _pair_block(self, x, a, b):
        left, right = self._pair_axes[a].pair_basis(x[:, a]), self._pair_axes[b].pair_basis(x[:, b])
        return (left[:, :, None] * right[:, None, :]).reshape(len(x), -1)

    @staticmethod
    def _slices(widths, start):
        slices = []
        for width in widths:
            slices.append(slice(start, start + width))
            start += width
        return slices

    def _bounds(self, sign):
        size = 1 + sum(s.stop - s.start for s in self._main_slices)
        lower, upper = np.full(size, -np.inf), np.full(size, np.inf)
        for j, s in enumerate(self._main_slices):
            if sign[j]:
                (lower if sign[j] > 0 else upper)[s] = 0.0
        return lower, upper

    def _choose_pairs(self, x, residual, sign):
        """The pairs whose coarse two-way cells explain most of the residual, strongest first."""
        free = [j for j in range(x.shape[1]) if not sign[j]]
        cells = [np.argmax(self._pair_axes[j].pair_basis(x[:, j]), axis=1) for j in range(x.shape[1])]
        gains = []
        for i, a in enumerate(free):
            for b in free[i + 1:]:
                size_b = len(self._pair_axes[b].points)
                code = cells[a] * size_b + cells[b]
                sums = np.bincount(code, weights=residual)
                counts = np.bincount(code)
                used = counts > 0
                gain = np.sum(sums[used] ** 2 / counts[used]) - residual.sum() ** 2 / len(residual)
                gains.append((gain, a, b))
        gains.sort(key=lambda g: -g[0])
        return [(a, b) for gain, a, b in gains[:max(int(self.interact_num), 0)] if gain > 0]

    def _train(self, design, offset, target, w, lower, upper, epochs, bias=True):
        """Bounded quasi-Newton fit of the weights (the first one an unpenalised bias when `bias`)."""
        n = len(target)
        penalty = np.full(len(w), self.ridge / n)
        if bias:
            penalty[0] = 0.0

        def objective(weights):
            f = design @ weights + offset
            grad = design.T @ (self._response(f) - target) / n + 2 * penalty * weights
            return self._loss(f, target) + np.sum(penalty * weights ** 2), grad

        bounds = list(zip(np.where(np.isinf(lower), None, lower), np.where(np.isinf(upper), None, upper)))
        result = minimize(objective, np.clip(w, lower, upper), jac=True, method="L-BFGS-B", bounds=bounds,
                          options={"maxiter": max(int(epochs), 1), "maxfun": 2 * max(int(epochs), 1)})
        return result.x

    def _center(self, x):
        """Each term averages zero over the training rows; the averages go into the intercept."""
        raw = self._raw_terms(x)
        self._term_means = raw.mean(axis=0)
        self._bias = self._weights[0] + self._term_means.sum()
        values = (raw - self._term_means) * self._scale
        spread = values.var(axis=0)
        total = spread.sum() or 1.0
        p = self.n_features_in_
        self.feature_importances_ = spread[:p] / total
        self.interaction_importances_ = spread[p:] / total

    # ------------------------------------------------------------------ views

    def _raw_terms(self, x):
        x = check_array(x, dtype=float)
        if x.shape[1] != self.n_features_in_:
            raise ValueError("X has {} features; the model was fitted on {}.".format(x.shape[1], self.n_features_in_))
        w = self._weights
        columns = [axis.main_basis(x[:, j]) @ w[s] for j, (axis, s) in enumerate(zip(self._main_axes,
                                                                                     self._main_slices))]
        columns += [self._pair_block(x, a, b) @ w[s] for (a, b), s in zip(self.interactions_, self._pair_slices)]
        return np.column_stack(columns) if columns else np.zeros((len(x), 0))

    @property
    def intercept_(self):
        check_is_fitted(self, "_weights")
        return float(self._bias * self._scale + self._shift)

    def contributions(self, x):
        """Per sample, each main effect's and then each interaction's share of the output."""
        check_is_fitted(self, "_weights")
        return (self._raw_terms(x) - self._term_means) * self._scale

    def _output(self, x):
        return self.intercept_ + self.contributions(x).sum(axis=1)

    def main_effect(self, feature, inputs=None, size=100):
        """(inputs, outputs) of one feature's shape; numerical inputs span its training range."""
        check_is_fitted(self, "_weights")
        j = feature if isinstance(feature, (int, np.integer)) else self.feature_names_.index(feature)
        axis = self._main_axes[j]
        inputs = axis.grid(size) if inputs is None else np.asarray(inputs, dtype=float)
        outputs = (axis.main_basis(inputs) @ self._weights[self._main_slices[j]] - self._term_means[j]) * self._scale
        return inputs, outputs

    def interaction_effect(self, k, size=50):
        """(inputs of the first feature, inputs of the second, surface) of interaction k; surface[i, j]."""
        check_is_fitted(self, "_weights")
        a, b = self.interactions_[k]
        left, right = self._pair_axes[a].grid(size), self._pair_axes[b].grid(size)
        basis = (self._pair_axes[a].pair_basis(left)[:, None, :, None]
                 * self._pair_axes[b].pair_basis(right)[None, :, None, :]).reshape(len(left) * len(right), -1)
        surface = basis @ self._weights[self._pair_slices[k]] - self._term_means[self.n_features_in_ + k]
        return left, right, surface.reshape(len(left), len(right)) * self._scale


class GAMINetRegressor(RegressorMixin, _GAMINetBase):
    """GAMI-Net for a numeric target (squared error; the target is standardised while training)."""

    def fit(self, x, y):
        y = np.asarray(y, dtype=float).ravel()
        self._shift, self._scale = float(y.mean()), float(y.std()) or 1.0
        return self._fit(x, (y - self._shift) / self._scale)

    @staticmethod
    def _initial_bias(target):
        return float(target.mean())

    @staticmethod
    def _response(f):
        return f

    @staticmethod
    def _loss(f, target):
        return float(np.mean((f - target) ** 2))

    def predict(self, x):
        return self._output(x)


class GAMINetClassifier(ClassifierMixin, _GAMINetBase):
    """GAMI-Net for two classes (logistic loss); outputs are log-odds of the second class."""

    def fit(self, x, y):
        self.classes_, codes = np.unique(np.asarray(y).ravel(), return_inverse=True)
        if len(self.classes_) != 2:
            raise ValueError("GAMINetClassifier separates two classes, got {}.".format(len(self.classes_)))
        self._shift, self._scale = 0.0, 1.0
        return self._fit(x, codes.astype(float))

    @staticmethod
    def _initial_bias(target):
        rate = np.clip(target.mean(), 1e-6, 1 - 1e-6)
        return float(np.log(rate / (1 - rate)))

    @staticmethod
    def _response(f):
        return 1.0 / (1.0 + np.exp(-np.clip(f, -35, 35)))

    @classmethod
    def _loss(cls, f, target):
        prob = np.clip(cls._response(f), 1e-12, 1 - 1e-12)
        return float(-np.mean(target * np.log(prob) + (1 - target) * np.log(1 - prob)))

    def decision_function(self, x):
        return self._output(x)

    def predict_proba(self, x):
        prob = self._response(self.decision_function(x))
        return np.column_stack([1 - prob, prob])

    def predict(self, x):
        return self.classes_[(self.decision_function(x) > 0).astype(int)]
