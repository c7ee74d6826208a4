"""The model families: task conventions, fit quality, shapes, monotonicity and exact local linear models."""

import numpy as np
import pytest
from sklearn.base import clone, is_classifier, is_regressor
from sklearn.metrics import accuracy_score, r2_score

from ombrix.models.families import (ExplainableBoostingClassifier, ExplainableBoostingRegressor, GAMINetClassifier,
                                    GAMINetRegressor, ReluDNNClassifier, ReluDNNRegressor)

FAST = {
    "ebm": dict(outer_bags=1, interactions=2, n_jobs=1),
    "gaminet": dict(interact_num=2, max_epochs=[60, 60, 60]),
    "reludnn": dict(hidden_layer_sizes=[16], max_epochs=150, learning_rate=0.01, batch_size=100),
}
REGRESSORS = [(ExplainableBoostingRegressor, FAST["ebm"]), (GAMINetRegressor, FAST["gaminet"]),
              (ReluDNNRegressor, FAST["reludnn"])]
CLASSIFIERS = [(ExplainableBoostingClassifier, FAST["ebm"]), (GAMINetClassifier, FAST["gaminet"]),
               (ReluDNNClassifier, FAST["reludnn"])]


@pytest.fixture(scope="module")
def table():
    """Three features on [0, 1]: a curve in the first, a rise in the second, a product of the last two."""
    rng = np.random.default_rng(1)
    x = rng.uniform(size=(600, 3))
    y = np.sin(5 * x[:, 0]) + x[:, 1] + 2 * x[:, 1] * x[:, 2] + rng.normal(0, 0.05, 600)
    return x, y


@pytest.mark.parametrize("cls, params", REGRESSORS, ids=lambda v: getattr(v, "__name__", ""))
def test_regressors_fit_the_curve(cls, params, table):
    x, y = table
    model = cls(**params).fit(x[:450], y[:450])
    assert is_regressor(model) and not is_classifier(model)
    assert r2_score(y[450:], model.predict(x[450:])) > 0.9
    assert clone(model).get_params() == model.get_params()


@pytest.mark.parametrize("cls, params", CLASSIFIERS, ids=lambda v: getattr(v, "__name__", ""))
def test_classifiers_separate_the_classes(cls, params, table):
    x, y = table
    labels = np.where(y > np.median(y), "high", "low")
    model = cls(**params).fit(x[:450], labels[:450])
    assert is_classifier(model) and not is_regressor(model)
    assert list(model.classes_) == ["high", "low"]
    assert accuracy_score(labels[450:], model.predict(x[450:])) > 0.85
    proba = model.predict_proba(x[450:])
    assert proba.shape == (150, 2) and np.allclose(proba.sum(axis=1), 1)


def test_gaminet_terms_add_up_to_the_output(table):
    x, y = table
    model = GAMINetRegressor(**FAST["gaminet"]).fit(x, y)
    contributions = model.contributions(x[:20])
    assert contributions.shape == (20, 3 + len(model.interactions_))
    assert np.allclose(model.intercept_ + contributions.sum(axis=1), model.predict(x[:20]))
    assert np.allclose(model.contributions(x).mean(axis=0), 0)
    assert model.feature_importances_.sum() + model.interaction_importances_.sum() == pytest.approx(1)
    assert model.interactions_[0] == (1, 2)
    inputs, outputs = model.main_effect(0)
    assert inputs[0] == pytest.approx(x[:, 0].min()) and inputs[-1] == pytest.approx(x[:, 0].max())
    assert outputs[np.argmin(np.abs(inputs - np.pi / 10))] > outputs[np.argmin(np.abs(inputs - 0.94))] + 1.5
    left, right, surface = model.interaction_effect(0, size=7)
    assert surface.shape == (len(left), len(right)) == (7, 7)


def test_gaminet_classifier_terms_add_up_to_the_log_odds(table):
    x, y = table
    model = GAMINetClassifier(**FAST["gaminet"]).fit(x, (y > np.median(y)).astype(int))
    log_odds = model.intercept_ + model.contributions(x[:20]).sum(axis=1)
    assert np.allclose(1 / (1 + np.exp(-log_odds)), model.predict_proba(x[:20])[:, 1])


@pytest.mark.parametrize("monotone, feature", [
    (dict(mono_increasing_list=["rise"]), 1), (dict(mono_decreasing_list=["curve"]), 0),
    (dict(mono_increasing_list=[1]), 1),
])
def test_gaminet_monotone_features_keep_monotone_shapes(monotone, feature, table):
    x, y = table
    model = GAMINetRegressor(feature_names=["curve", "rise", "spread"], **FAST["gaminet"], **monotone).fit(x, y)
    _, outputs = model.main_effect(feature)
    steps = np.diff(outputs) * (1 if "mono_increasing_list" in monotone else -1)
    assert steps.min() >= -1e-9
    assert all(feature not in pair for pair in model.interactions_)


def test_gaminet_categorical_features_get_one_value_per_level():
    rng = np.random.default_rng(2)
    x = np.column_stack([rng.uniform(size=300), rng.integers(0, 3, 300) / 2])
    y = x[:, 0] + np.array([0.0, 2.0, -1.0])[(x[:, 1] * 2).astype(int)]
    model = GAMINetRegressor(feature_types=["numerical", "categorical"], interact_num=0).fit(x, y)
    inputs, outputs = model.main_effect(1)
    assert list(inputs) == [0.0, 0.5, 1.0]
    assert outputs - outputs[0] == pytest.approx([0.0, 2.0, -1.0], abs=0.1)


@pytest.mark.parametrize("params, message", [
    (dict(max_epochs=[10, 10]), "max_epochs needs three values"),
    (dict(learning_rates=[0.1]), "learning_rates needs three values"),
    (dict(subnet_size_main_effect=[0]), "positive layer widths"),
    (dict(mono_increasing_list=["x0"], mono_decreasing_list=["x0"]), "both increasing and decreasing"),
    (dict(mono_increasing_list=["nowhere"]), "Unknown monotone feature"),
    (dict(mono_decreasing_list=[7]), "outside the 3 features"),
])
def test_gaminet_refuses_bad_settings(params, message, table):
    x, y = table
    with pytest.raises(ValueError, match=message):
        GAMINetRegressor(**params).fit(x, y)


def test_gaminet_monotone_features_must_be_numerical(table):
    x, y = table
    model = GAMINetRegressor(feature_types=["numerical", "categorical", "numerical"], mono_increasing_list=[1])
    with pytest.raises(ValueError, match="categorical; only numerical features can be monotone"):
        model.fit(x, y)


def test_gaminet_classifies_two_classes_only(table):
    x, _ = table
    with pytest.raises(ValueError, match="two classes"):
        GAMINetClassifier().fit(x, np.arange(len(x)) % 3)


@pytest.mark.parametrize("cls", [ReluDNNRegressor, ReluDNNClassifier])
def test_reludnn_local_linear_models_are_exact(cls, table):
    x, y = table
    target = y if cls is ReluDNNRegressor else (y > np.median(y)).astype(int)
    model = cls(hidden_layer_sizes=[12, 6], max_epochs=30, learning_rate=0.01, batch_size=100).fit(x, target)
    coef, intercept = model.local_linear_models(x[:50])
    assert coef.shape == (50, 3) and intercept.shape == (50,)
    linear = np.sum(coef * x[:50], axis=1) + intercept
    if cls is ReluDNNRegressor:
        assert np.allclose(linear, model.predict(x[:50]))
    else:
        assert np.allclose(1 / (1 + np.exp(-linear)), model.predict_proba(x[:50])[:, 1])
    ids = model.pattern_ids(x[:50])
    for label in np.unique(ids):
        same = ids == label
        assert np.allclose(coef[same], coef[same][0])


def test_reludnn_multiclass_local_models_have_one_slope_per_class(table):
    x, y = table
    model = ReluDNNClassifier(hidden_layer_sizes=[8], max_epochs=10).fit(x, np.digitize(y, np.quantile(y, [0.3, 0.6])))
    coef, intercept = model.local_linear_models(x[:5])
    assert coef.shape == (5, 3, 3) and intercept.shape == (5, 3)


def test_reludnn_stops_early_and_the_l1_penalty_prunes(table):
    x, y = table
    plain = ReluDNNRegressor(hidden_layer_sizes=[16], max_epochs=2000, learning_rate=0.01, batch_size=100,
                             n_epoch_no_change=3, l1_reg=0.0).fit(x, y)
    assert plain.n_epochs_ < 2000
    sparse = ReluDNNRegressor(hidden_layer_sizes=[16], max_epochs=30, learning_rate=0.01, batch_size=100,
                              l1_reg=0.5).fit(x, y)
    assert np.mean(sparse.net_.coefs_[0] == 0) > 0.5 > np.mean(plain.net_.coefs_[0] == 0)


@pytest.mark.parametrize("cls, params", [(GAMINetRegressor, FAST["gaminet"]), (ReluDNNRegressor, FAST["reludnn"])],
                         ids=["gaminet", "reludnn"])
def test_inputs_must_be_finite_and_as_wide_as_in_fitting(cls, params, table):
    x, y = table
    holed = x.copy()
    holed[3, 1] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        cls(**params).fit(holed, y)
    model = cls(**params).fit(x, y)
    with pytest.raises(ValueError, match="features"):
        model.predict(x[:, :2])
    views = ["predict", "contributions"] if cls is GAMINetRegressor else ["predict", "local_linear_models",
                                                                           "activation_patterns"]
    for view in views:
        with pytest.raises(ValueError, match="NaN"):
            getattr(model, view)(holed)
