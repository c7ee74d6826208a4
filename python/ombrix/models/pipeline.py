"""A model pipeline: a fitted preprocessing of the data set's raw features in front of an estimator."""

import numpy as np
from sklearn.base import BaseEstimator, clone
from sklearn.utils import get_tags
from sklearn.utils.metaestimators import available_if


def _estimator_has(name):
    return lambda self: hasattr(self.estimator, name)


class ModelPipeline(BaseEstimator):
    """Takes the raw feature table, gaps and all; `preprocessor` is a fitted `PrepStage` shared by its
    clones, whose `fill` (when it has one) fills the gaps first."""

    def __init__(self, estimator=None, preprocessor=None):
        self.estimator = estimator
        self.preprocessor = preprocessor
        self.tr_idx = None
        self.te_idx = None

    def __sklearn_clone__(self):
        return type(self)(clone(self.estimator), self.preprocessor)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        inner = get_tags(self.estimator)
        tags.estimator_type = inner.estimator_type
        tags.classifier_tags = inner.classifier_tags
        tags.regressor_tags = inner.regressor_tags
        return tags

    @property
    def _estimator_type(self):
        return get_tags(self.estimator).estimator_type

    @property
    def classes_(self):
        return self.estimator.classes_

    def get_feature_names(self):
        """The names of the columns the estimator sees."""
        return list(self.preprocessor.get_feature_names())

    def transform(self, x):
        """The raw features as the estimator sees them; a frame's columns are found by name."""
        # `fill` reads a frame by name itself; a preprocessor of another kind may offer neither.
        read = getattr(self.preprocessor, "fill", None) or getattr(self.preprocessor, "positional", None)
        if read is not None:
            x = read(x)
        return np.asarray(self.preprocessor.xtransformer.transform(x), dtype=float)

    def fit(self, x, y):
        self.estimator.fit(self.transform(x), y)
        return self

    def predict(self, x):
        return self.estimator.predict(self.transform(x))

    @available_if(_estimator_has("predict_proba"))
    def predict_proba(self, x):
        return self.estimator.predict_proba(self.transform(x))

    @available_if(_estimator_has("decision_function"))
    def decision_function(self, x):
        return self.estimator.decision_function(self.transform(x))
