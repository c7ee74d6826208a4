"""ReLU-DNN: a ReLU multilayer perceptron whose exact local linear model follows from each activation pattern.

The network is scikit-learn's Adam-trained perceptron, run one epoch at a time so that an L1 penalty
on the weights (a soft threshold after each epoch) and early stopping on held-out rows can be applied;
the weights of the best held-out loss are kept. Inside the region where the pattern of active hidden
units is fixed the network is linear, so its output equals `coef . x + intercept` there, exactly.
"""

import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import train_test_split
from sklearn.neural_network import MLPClassifier, MLPRegressor
from sklearn.utils.validation import check_array, check_is_fitted
from threadpoolctl import threadpool_limits


class _ReluDNNBase(BaseEstimator):
    """Shared training and the local linear models; the task classes pick the perceptron and the outputs."""

    def __init__(self, hidden_layer_sizes=(40, 40), max_epochs=1000, learning_rate=1e-3, batch_size=500,
                 l1_reg=1e-5, n_epoch_no_change=20, validation_fraction=0.2, feature_names=None, random_state=0):
        self.hidden_layer_sizes = hidden_layer_sizes
        self.max_epochs = max_epochs
        self.learning_rate = learning_rate
        self.batch_size = batch_size
        self.l1_reg = l1_reg
        self.n_epoch_no_change = n_epoch_no_change
        self.validation_fraction = validation_fraction
        self.feature_names = feature_names
        self.random_state = random_state

    def _fit(self, x, target, stratify):
        x = check_array(x, dtype=float)
        sizes = tuple(int(s) for s in np.atleast_1d(self.hidden_layer_sizes))
        if not sizes or min(sizes) < 1:
            raise ValueError("hidden_layer_sizes must be positive layer widths, got {!r}.".format(
                self.hidden_layer_sizes))
        self.n_features_in_ = x.shape[1]
        self.feature_names_ = list(self.feature_names) if self.feature_names is not None else [
            "x" + str(j) for j in range(x.shape[1])]
        if len(x) >= 20 and self.validation_fraction > 0:
            x_fit, x_val, y_fit, y_val = train_test_split(x, target, test_size=self.validation_fraction,
                                                          random_state=self.random_state, stratify=stratify)
        else:
            x_fit, x_val, y_fit, y_val = x, x, target, target
        net = self._network(hidden_layer_sizes=sizes, activation="relu", solver="adam", alpha=0.0,
                            batch_size=max(1, min(int(self.batch_size), len(x_fit))),
                            learning_rate_init=float(self.learning_rate), random_state=self.random_state)
        batches = int(np.ceil(len(x_fit) / net.batch_size))
        threshold = float(self.learning_rate) * float(self.l1_reg) * batches
        if int(self.max_epochs) < 1:
            raise ValueError("max_epochs must be at least 1, got {!r}.".format(self.max_epochs))
        best, best_loss, stale, self.n_epochs_ = None, np.inf, 0, 0
        # The matrices are small: one BLAS thread is faster than many contending ones.
        with warnings.catch_warnings(), threadpool_limits(limits=1, user_api="blas"):
            warnings.simplefilter("ignore", ConvergenceWarning)
            for _ in range(int(self.max_epochs)):
                self.n_epochs_ += 1
                self._epoch(net, x_fit, y_fit)
                for coef in net.coefs_:
                    np.copyto(coef, np.sign(coef) * np.maximum(np.abs(coef) - threshold, 0.0))
                loss = self._loss(net, x_val, y_val)
                if loss < best_loss - 1e-7:
                    best, best_loss, stale = ([c.copy() for c in net.coefs_], [b.copy() for b in net.intercepts_]), \
                        loss, 0
                else:
                    stale += 1
                    if stale >= self.n_epoch_no_change:
                        break
        net.coefs_, net.intercepts_ = best
        self.net_ = net
        return self

    # ------------------------------------------------------------------ local linear models

    def activation_patterns(self, x):
        """Per hidden layer, which units are active for each sample: boolean arrays (samples, width)."""
        check_is_fitted(self, "net_")
        h, patterns = check_array(x, dtype=float), []
        for coef, bias in zip(self.net_.coefs_[:-1], self.net_.intercepts_[:-1]):
            z = h @ coef + bias
            patterns.append(z > 0)
            h = np.maximum(z, 0.0)
        return patterns

    def local_linear_models(self, x):
        """(coefficients, intercepts) of each sample's region, in output units: coefficients (n, features)
        and intercepts (n,), with a trailing axis per output unit when there are several."""
        check_is_fitted(self, "net_")
        x = check_array(x, dtype=float)
        n, p = x.shape
        slope, offset = np.broadcast_to(np.eye(p), (n, p, p)), np.zeros((n, p))
        for coef, bias, active in zip(self.net_.coefs_[:-1], self.net_.intercepts_[:-1],
                                      self.activation_patterns(x)):
            slope = (slope @ coef) * active[:, None, :]
            offset = (offset @ coef + bias) * active
        slope = slope @ self.net_.coefs_[-1] * self._scale
        offset = (offset @ self.net_.coefs_[-1] + self.net_.intercepts_[-1]) * self._scale + self._shift
        if slope.shape[-1] == 1:
            return slope[..., 0], offset[..., 0]
        return slope, offset

    def pattern_ids(self, x):
        """A label per sample that is shared exactly by the samples of one activation pattern."""
        packed = np.ascontiguousarray(np.packbits(np.hstack(self.activation_patterns(x)), axis=1))
        # One void item per row sorts as bytes, many times faster than numpy's row-wise unique.
        _, ids = np.unique(packed.view(np.dtype((np.void, packed.shape[1]))).ravel(), return_inverse=True)
        return ids.ravel()


class ReluDNNRegressor(RegressorMixin, _ReluDNNBase):
    """ReLU-DNN for a numeric target (squared error; the target is standardised while training)."""

    _network = MLPRegressor

    def fit(self, x, y):
        y = np.asarray(y, dtype=float).ravel()
        self._shift, self._scale = float(y.mean()), float(y.std()) or 1.0
        return self._fit(x, (y - self._shift) / self._scale, None)

    @staticmethod
    def _epoch(net, x, y):
        net.partial_fit(x, y)

    @staticmethod
    def _loss(net, x, y):
        return float(np.mean((net.predict(x) - y) ** 2))

    def predict(self, x):
        check_is_fitted(self, "net_")
        return self.net_.predict(check_array(x, dtype=float)) * self._scale + self._shift


class ReluDNNClassifier(ClassifierMixin, _ReluDNNBase):
    """ReLU-DNN for class labels (logistic or softmax output; local models give log-odds)."""

    _network = MLPClassifier

    def fit(self, x, y):
        self.classes_, codes = np.unique(np.asarray(y).ravel(), return_inverse=True)
        if len(self.classes_) < 2:
            raise ValueError("ReluDNNClassifier needs at least two classes.")
        self._shift, self._scale = 0.0, 1.0
        counts = np.bincount(codes)
        return self._fit(x, codes, codes if counts.min() >= 2 else None)

    def _epoch(self, net, x, y):
        net.partial_fit(x, y, classes=np.arange(len(self.classes_)))

    @staticmethod
    def _loss(net, x, y):
        prob = np.clip(net.predict_proba(x)[np.arange(len(y)), y], 1e-12, None)
        return float(-np.mean(np.log(prob)))

    def predict_proba(self, x):
        check_is_fitted(self, "net_")
        return self.net_.predict_proba(check_array(x, dtype=float))

    def predict(self, x):
        return self.classes_[np.argmax(self.predict_proba(x), axis=1)]
