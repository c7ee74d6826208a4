"""The engine's interpretation of real fitted models of each family: importances, shapes, local views."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from ombrix.models.units import FeatureUnits

from support.platform_models import classification_frame, prepared, regression_frame, trained_engine

NAMES = ("EBM", "GAMI-Net", "ReLU-DNN")


@pytest.fixture(scope="module")
def engines():
    return {"Regression": trained_engine(prepared(regression_frame(300))),
            "Classification": trained_engine(prepared(classification_frame(300)))}


def model_output(pipeline, x):
    """What the contributions add up to: a regressor's prediction, a classifier's log-odds of class 1."""
    est = pipeline.estimator
    if not hasattr(est, "classes_"):
        return est.predict(x)
    if hasattr(est, "decision_function"):
        return np.ravel(est.decision_function(x))
    p = est.predict_proba(x)[:, 1]
    return np.log(p / (1 - p))


def family_intercept(est, x):
    if hasattr(est, "local_linear_models"):
        return est.local_linear_models(x)[1][0]
    return float(np.ravel(est.intercept_)[0])


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("name", NAMES)
def test_local_contributions_add_up_to_the_output(engines, task, name):
    engine = engines[task]
    pipeline = engine.registered_pipeline[name]
    for index in (0, 7, 151, 299):
        labels, contributions, values, title = engine.local_interpret(reg_model_name=name, sample_index=index)
        x = pipeline.transform(engine.data.x[index:index + 1])
        expected = model_output(pipeline, x)[0]
        assert np.sum(contributions) + family_intercept(pipeline.estimator, x) == pytest.approx(expected, abs=1e-8)
        assert len(labels) == len(values) == len(contributions)
        assert list(np.abs(contributions)) == sorted(np.abs(contributions), reverse=True)
        assert title.startswith("Sample {}: ".format(index))
    # Shown values are the raw sample's, categories by their own names.
    assert engine.data.x[299, 2] in values[labels.index("city")]


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("name", NAMES)
def test_importances_are_shares_best_first(engines, task, name):
    engine = engines[task]
    engine.interpret_single(name)
    labels, values = engine.interpret_vi(name)
    assert sorted(labels) == sorted(engine.act_fea_lis[name]) == ["age", "city", "income"]
    assert sum(values) == pytest.approx(1.0) and values == sorted(values, reverse=True) and min(values) >= 0
    effects = engine.interpret_ei(name)
    if name == "ReLU-DNN":
        assert effects is None and engine.act_inter_lis[name] == []
        return
    labels, values = effects
    assert sum(values) == pytest.approx(1.0) and values == sorted(values, reverse=True)
    assert set(engine.act_inter_lis[name]) <= set(labels)
    assert set(engine.inter_effect_trunc_dict[name].values()) == set(engine.act_inter_lis[name])


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_relu_local_linear_models_reproduce_the_network(engines, task):
    engine = engines[task]
    pipeline = engine.registered_pipeline["ReLU-DNN"]
    engine.interpret_single("ReLU-DNN")
    models = engine.res_inter["ReLU-DNN"]
    x = pipeline.transform(engine.data.x)
    outputs = np.sum(models.coefs[models.assignment] * x, axis=1) + models.intercepts[models.assignment]
    np.testing.assert_allclose(outputs, model_output(pipeline, x), rtol=1e-9, atol=1e-9)
    assert len(models.coefs) == len(np.unique(pipeline.estimator.pattern_ids(x)))
    summary = models.summary()
    assert summary["Count"].sum() == len(x) and list(summary["Count"]) == sorted(summary["Count"], reverse=True)
    assert models.feature_names == pipeline.get_feature_names()


def shown_rows(engine, name):
    """The data set's rows in the user's units: raw numbers, a categorical's level codes."""
    return FeatureUnits(engine.data, engine.registered_pipeline[name]).user(engine.data.x)


def test_ebm_result_follows_the_models_own_terms_in_the_users_units(engines):
    engine = engines["Regression"]
    engine.interpret_single("EBM")
    result = engine.res_inter["EBM"]
    est = engine.registered_pipeline["EBM"].estimator
    x = engine.registered_pipeline["EBM"].transform(engine.data.x)
    terms = est.eval_terms(x)
    shown = shown_rows(engine, "EBM")
    for label, item in result.main_effect_.items():
        (j,) = item["fidx"]
        t = est.term_features_.index((j,))
        np.testing.assert_array_equal(item["predict_func"](shown), terms[:, t])
    for key, item in result.interaction_.items():
        t = est.term_features_.index(tuple(item["fidx"]))
        np.testing.assert_array_equal(item["predict_func"](shown), terms[:, t])
    city = result.main_effect_["city"]["fidx"][0]
    assert result.estimator.feature_types[city] == "categorical"
    assert list(result.estimator.preprocessor_.col_mapping_[city]) == ["Lyon", "Oslo", "Pune"]
    assert len(result.main_effect_["city"]["values"]) == 3
    assert result.n_features_in_ == 3
    # The grid the panel spans runs over the raw columns: ages, incomes, and the codes of the cities.
    raw = engine.data.x
    ages, incomes = raw[:, 0].astype(float), raw[:, 1].astype(float)
    assert list(result.min_value_) == [ages.min(), incomes.min(), 0]
    assert list(result.max_value_) == [ages.max(), incomes.max(), 2]
    names = result.main_effect_["age"]["density"]["names"]
    assert names[0] == ages.min() and names[-1] == ages.max()


def test_ebm_grid_across_a_categorical_column_takes_its_levels(engines):
    engine = engines["Regression"]
    result = engine.interpret_single("EBM")
    est = engine.registered_pipeline["EBM"].estimator
    item = next(i for i in result.interaction_.values() if result.estimator.feature_types[i["fidx"][1]] == "categorical")
    j = item["fidx"][1]
    grid = np.tile(shown_rows(engine, "EBM")[:1], (3, 1))
    grid[:, j] = [0.2, 1.4, 1.7]  # between the codes 0, 1 and 2
    snapped = engine.registered_pipeline["EBM"].transform(engine.data.x[[0, 0, 0]])
    snapped[:, j] = [0.0, 0.5, 1.0]
    t = est.term_features_.index(tuple(item["fidx"]))
    np.testing.assert_allclose(item["predict_func"](grid), est.eval_terms(snapped)[:, t])


def test_gaminet_interaction_matrix_orientation(engines):
    engine = engines["Regression"]
    engine.interpret_single("GAMI-Net")
    est = engine.registered_pipeline["GAMI-Net"].estimator
    (key, label), *_ = engine.inter_effect_trunc_dict["GAMI-Net"].items()
    k = [tuple(est.feature_names_[f] for f in pair) for pair in est.interactions_].index(key)
    i, j = est.interactions_[k]
    item = engine.res_inter["GAMI-Net"][key]
    low_i, high_i, low_j, high_j = item["axis_extent"]
    units = FeatureUnits(engine.data, engine.registered_pipeline["GAMI-Net"])
    point = np.zeros((1, est.n_features_in_))
    point[0, i], point[0, j] = units.forward(i, [low_i])[0], units.forward(j, [high_j])[0]
    # Row 0 belongs to the largest value of the second feature, column 0 to the smallest of the first.
    assert item["outputs"][0, 0] == pytest.approx(est.contributions(point)[0, est.n_features_in_ + k])
    # The extent is the pair's range over the training rows, in the user's units.
    train = shown_rows(engine, "GAMI-Net")[engine.data.tr_idx]
    assert [low_i, high_i, low_j, high_j] == pytest.approx([train[:, i].min(), train[:, i].max(),
                                                            train[:, j].min(), train[:, j].max()])
    feature = engine.res_inter["GAMI-Net"]["city"]
    assert feature["type"] == "categorical" and feature["input_labels"] == ["Lyon", "Oslo", "Pune"]
    assert list(feature["inputs"]) == feature["input_ticks"] == [0, 1, 2]


def test_gaminet_main_effects_read_the_users_units_with_their_shapes_unchanged(engines):
    engine = engines["Regression"]
    engine.interpret_single("GAMI-Net")
    est = engine.registered_pipeline["GAMI-Net"].estimator
    units = FeatureUnits(engine.data, engine.registered_pipeline["GAMI-Net"])
    item = engine.res_inter["GAMI-Net"]["age"]
    inputs, outputs = est.main_effect(0)
    np.testing.assert_array_equal(item["outputs"], outputs)
    np.testing.assert_allclose(units.forward(0, item["inputs"]), inputs, atol=1e-12)
    ages = engine.data.x[engine.data.tr_idx, 0].astype(float)
    assert item["inputs"][0] == pytest.approx(ages.min()) and item["inputs"][-1] == pytest.approx(ages.max())


def test_relu_profiles_run_along_the_users_units(engines, recorder):
    engine = engines["Regression"]
    engine.interpret_single("ReLU-DNN")
    models = engine.res_inter["ReLU-DNN"]
    ages = engine.data.x[:, 0].astype(float)
    ax = models.profile_plot(feature_id=1).axes[0]
    most_populated = np.argsort(-models.counts, kind="stable")
    for k, line in zip(most_populated, ax.lines):
        rows = models.assignment == k
        seen = models.x[rows, 0]
        np.testing.assert_array_equal(line.get_xdata(), [ages[rows].min(), ages[rows].max()])
        np.testing.assert_array_equal(line.get_ydata(), models.coefs[k, 0] * np.array([seen.min(), seen.max()]))
    city = models.profile_plot(feature_id=3).axes[0]
    assert [t.get_text() for t in city.get_xticklabels()] == ["Lyon", "Oslo", "Pune"]
    below = models.pair_plot(feature_idx=[1, 3]).axes[2]
    assert np.isin(below.collections[0].get_offsets()[:, 0], ages).all()
    assert [t.get_text() for t in below.get_yticklabels()] == ["Lyon", "Oslo", "Pune"]


def test_colliding_interaction_labels_are_made_unique():
    rng = np.random.default_rng(1)
    n = 200
    frame = pd.DataFrame({"sensor_reading_alpha_1": rng.normal(size=n), "sensor_reading_alpha_2": rng.normal(size=n),
                          "sensor_reading_beta": rng.normal(size=n)})
    frame["y"] = frame.prod(axis=1) + rng.normal(0, 0.1, n)
    engine = trained_engine(prepared(frame), families=("ebm",), ebm_interactions=3)
    engine.interpret_single("EBM")
    labels = list(engine.inter_effect_trunc_dict["EBM"].values())
    assert len(labels) == 3 and len(set(labels)) == 3 and all(len(label) <= 21 for label in labels)
    assert any(label.endswith("~1") for label in labels)  # shortened alike, told apart
    assert len(set(engine.act_fea_lis["EBM"])) == 3


def test_errors(engines):
    engine = engines["Regression"]
    with pytest.raises(IndexError, match="outside the data set's 300 rows"):
        engine.local_interpret(reg_model_name="EBM", sample_index=300)
    with pytest.raises(TypeError, match="integer"):
        engine.local_interpret(reg_model_name="EBM", sample_index=1.5)
    with pytest.raises(KeyError, match="No registered model"):
        engine.interpret_single("nope")
    engine.register_model(LinearRegression(), name="linear")
    with pytest.raises(ValueError, match="interpretation is offered for EBM, GAMI-Net and ReLU-DNN"):
        engine.interpret_single("linear")
    with pytest.raises(ValueError, match="feature_id"):
        engine.res_inter["ReLU-DNN"].profile_plot(feature_id=0)
