"""The model engine: family settings, pipelines, training runs, leaderboards and the registry."""

import io
import os
import pickle
import re
import warnings

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone, is_classifier, is_regressor
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import (accuracy_score, f1_score, log_loss, mean_absolute_error, mean_squared_error, r2_score,
                             roc_auc_score)
from sklearn.model_selection import cross_val_score
from sklearn.utils.validation import check_is_fitted

from ombrix.models.base import Model

from support.platform_models import (DISPLAY_NAMES, FAMILIES, classification_frame, prepared, regression_frame,
                                     text_first_frame, trained_engine)

FAMILY_CLASSES = {
    "Regression": ["ExplainableBoostingRegressor", "GAMINetRegressor", "ReluDNNRegressor"],
    "Classification": ["ExplainableBoostingClassifier", "GAMINetClassifier", "ReluDNNClassifier"],
}


@pytest.fixture(scope="module")
def regression():
    return trained_engine(prepared(regression_frame()))


@pytest.fixture(scope="module")
def classification():
    return trained_engine(prepared(classification_frame()))


def test_a_new_engine_holds_every_family_and_nothing_trained():
    engine = Model(prepared(regression_frame(60)), model_list=["ebm"], experiment_name="e")
    assert list(engine.model_dict) == list(FAMILIES)
    assert engine.model_dict["gaminet"]["pipeline"].get_feature_names() == ["age", "income", "city"]
    assert engine.custom_model_dict == {} and engine.registered_pipeline == {}
    assert engine.model_list == ["ebm"] and engine.experiment_name == "e"
    assert Model(prepared(regression_frame(60))).experiment_name.startswith("test_")


def test_an_engine_needs_a_prepared_data_set():
    from ombrix.data.base import DataSet

    with pytest.raises(RuntimeError, match="prepare_splits"):
        Model(DataSet(data=regression_frame(20)))


def test_the_form_settings_reach_the_estimators():
    engine = Model(prepared(regression_frame(60)))
    engine.model_config = engine.model_config_setting(
        gami_interactions=3, gami_random=7, gami_mono_inc=["age"], gami_mono_dec=[], gami_subnet_size_main_effect=[30],
        gami_subnet_size_interaction=[10, 10], gami_max_epochs=[5, 6, 7], gami_learning_rates=[0.1, 0.2, 0.3],
        ebm_interactions=4, ebm_outer_bags=2, ebm_inner_bags=1, ebm_max_bins=64, ebm_max_interaction_bins=16,
        relu_layer=[20, 10], relu_epochs=9, relu_lr=0.05, relu_batch=64, relu_l1=0.01, relu_earlystop_thres=4,
        relu_random=5)
    prepared_models = engine.model_prepare()
    assert list(prepared_models) == list(FAMILIES)
    ebm, gami, relu = (prepared_models[k]["pipeline"].estimator.get_params() for k in FAMILIES)
    assert {k: ebm[k] for k in ("interactions", "outer_bags", "inner_bags", "max_bins", "max_interaction_bins")} == \
        dict(interactions=4, outer_bags=2, inner_bags=1, max_bins=64, max_interaction_bins=16)
    assert ebm["feature_types"] == ["continuous", "continuous", "nominal"]
    assert (gami["interact_num"], gami["random_state"], gami["mono_increasing_list"]) == (3, 7, ["age"])
    assert (gami["subnet_size_main_effect"], gami["max_epochs"], gami["learning_rates"]) == ([30], [5, 6, 7],
                                                                                             [0.1, 0.2, 0.3])
    assert gami["feature_types"] == ["numerical", "numerical", "categorical"]
    assert (relu["hidden_layer_sizes"], relu["max_epochs"], relu["learning_rate"], relu["batch_size"],
            relu["l1_reg"], relu["n_epoch_no_change"], relu["random_state"]) == ([20, 10], 9, 0.05, 64, 0.01, 4, 5)
    with pytest.raises(TypeError):
        engine.model_config_setting(gami_batch=10)


@pytest.mark.parametrize("frame", [regression_frame, classification_frame])
def test_each_family_trains_predicts_and_scores(frame, request):
    engine = request.getfixturevalue("regression" if frame is regression_frame else "classification")
    data = engine.data
    for name, class_name in zip(DISPLAY_NAMES.values(), FAMILY_CLASSES[data.task_type]):
        pipeline = engine.custom_model_dict[name]["pipeline"]
        assert type(pipeline.estimator).__name__ == class_name
        assert np.array_equal(pipeline.te_idx, data.te_idx)
        predictions = pipeline.predict(data.x[pipeline.te_idx])
        assert predictions.shape == (len(data.te_idx),)
        if data.task_type == "Regression":
            assert is_regressor(pipeline) and not hasattr(pipeline, "predict_proba")
        else:
            assert is_classifier(pipeline) and pipeline.predict_proba(data.x[:3]).shape == (3, 2)
    board = engine.get_leaderboard(list(data.scoring)[0])
    assert sorted(board["Model"]) == sorted(DISPLAY_NAMES.values())
    assert list(board.index) == [1, 2, 3]


def test_regression_scores_equal_scikit_learns(regression):
    data = regression.data
    board = regression.get_leaderboard("MAE").set_index("Model")
    assert list(board.columns) == ["CV MAE", "Test MAE", "CV MSE", "Test MSE", "CV R2", "Test R2", "Time (s)"]
    assert board["CV MAE"].is_monotonic_increasing
    pipeline = regression.custom_model_dict["GAMI-Net"]["pipeline"]
    y_test, predicted = data.y[data.te_idx], pipeline.predict(data.x[data.te_idx])
    row = board.loc["GAMI-Net"]
    assert row["Test MSE"] == pytest.approx(mean_squared_error(y_test, predicted))
    assert row["Test MAE"] == pytest.approx(mean_absolute_error(y_test, predicted))
    assert row["Test R2"] == pytest.approx(r2_score(y_test, predicted))
    folds = cross_val_score(pipeline, data.x[data.tr_idx], data.y[data.tr_idx], cv=data.cv, scoring="r2")
    assert row["CV R2"] == pytest.approx(folds.mean())


def test_classification_scores_equal_scikit_learns(classification):
    data = classification.data
    board = classification.get_leaderboard("LogLoss").set_index("Model")
    assert board["CV LogLoss"].is_monotonic_increasing
    pipeline = classification.custom_model_dict["EBM"]["pipeline"]
    x_test, y_test = data.x[data.te_idx], data.y[data.te_idx]
    proba = pipeline.predict_proba(x_test)[:, 1]
    row = board.loc["EBM"]
    assert row["Test ACC"] == pytest.approx(accuracy_score(y_test, pipeline.predict(x_test)))
    assert row["Test AUC"] == pytest.approx(roc_auc_score(y_test, proba))
    assert row["Test F1"] == pytest.approx(f1_score(y_test, pipeline.predict(x_test)))
    assert row["Test LogLoss"] == pytest.approx(log_loss(y_test, proba))
    assert classification.get_leaderboard("ACC")["CV ACC"].is_monotonic_decreasing


def test_boards_refuse_an_unknown_metric(regression):
    for board in (regression.get_leaderboard, regression.get_Regboard):
        with pytest.raises(ValueError, match="Unknown metric 'ACC'; choose one of MSE, MAE, R2"):
            board("ACC")


def test_an_empty_board_has_its_columns():
    board = Model(prepared(regression_frame(60))).get_leaderboard("R2")
    assert board.empty and list(board.columns)[:3] == ["Model", "CV R2", "Test R2"]


def test_preparing_an_unknown_family_fails():
    engine = Model(prepared(regression_frame(60)), model_list=["ebm", "xgb"])
    with pytest.raises(ValueError, match="Unknown model family 'xgb'"):
        engine.model_prepare()
    with pytest.raises(KeyError, match="No trained model named 'nothing'"):
        engine.singlerun("nothing")


def test_registration_forms_and_the_registered_board(regression):
    data = regression.data
    pipeline = regression.make_pipeline(LinearRegression(), encode_strategy="one_hot")
    assert pipeline.get_feature_names() == ["age", "income", "city_0", "city_1"]
    regression.register_model(pipeline, name="linear")
    regression.register_model(pipeline=LinearRegression(), name="bare")
    assert list(regression.registered_pipeline)[-2:] == ["linear", "bare"]
    bare = regression.registered_pipeline["bare"]
    assert bare.get_feature_names() == ["age", "income", "city"]
    assert np.allclose(bare.predict(data.x[:5]), LinearRegression().fit(data.train_x, data.train_y).predict(
        data.x_processed[:5]))
    board = regression.get_Regboard("R2")
    assert board["CV R2"].is_monotonic_decreasing
    assert set(board["Model"]) >= {"EBM", "GAMI-Net", "ReLU-DNN", "linear", "bare"}


def test_a_fitted_pipeline_is_registered_as_it_is(regression):
    data = regression.data
    pipeline = regression.make_pipeline(LinearRegression())
    pipeline.estimator.fit(data.train_x[:30], data.train_y[:30])
    coefficients = pipeline.estimator.coef_.copy()
    regression.register_model(pipeline, name="few rows")
    assert np.array_equal(regression.registered_pipeline["few rows"].estimator.coef_, coefficients)


class Failing(RegressorMixin, BaseEstimator):
    def fit(self, x, y):
        raise RuntimeError("cannot fit")


def test_a_failed_registration_registers_nothing(regression):
    before = dict(regression.registered_pipeline)
    with pytest.raises(RuntimeError, match="cannot fit"):
        regression.register_model(regression.make_pipeline(Failing()), name="broken")
    assert regression.registered_pipeline == before


def test_a_name_used_before_is_replaced_with_a_warning():
    engine = Model(prepared(regression_frame(60)), model_list=[], experiment_name="replace")
    first, second = engine.make_pipeline(LinearRegression()), engine.make_pipeline(LinearRegression())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        engine.register_model(first, name="m<1>")
        engine.register_model(engine.make_pipeline(LinearRegression()), name="other")
    with pytest.raises(RuntimeError, match="cannot fit"), warnings.catch_warnings():
        warnings.simplefilter("error")
        engine.register_model(engine.make_pipeline(Failing()), name="m<1>")
    assert engine.registered_pipeline["m<1>"] is first
    with pytest.warns(UserWarning) as caught:
        engine.register_model(second, name="m<1>")
    assert [str(w.message) for w in caught] == ["m<1> was registered before: the new model replaces the earlier one"]
    assert caught[0].filename == __file__  # the caller's line, not the engine's
    assert engine.registered_pipeline["m<1>"] is second and list(engine.registered_pipeline) == ["m<1>", "other"]


@pytest.mark.parametrize("preparation, metric, why", [
    ({"target_feature": "flag", "task_type": "Classification"}, "ACC",
     'target "y" (Regression), not for the preparation in force, target "flag" (Classification)'),
    ({"target_feature": "y", "task_type": "Regression", "inactive_feature": ["b"]}, "MSE",
     'target "y" (Regression) with other features, not for the preparation in force, target "y" (Regression)'),
    ({"target_feature": "y", "task_type": "Regression"}, "MSE", None),
], ids=["another target and task", "other features", "another split only"])
def test_models_of_an_earlier_preparation_are_not_ranked_registered_or_tuned_as_this_ones(preparation, metric, why):
    """The data set is prepared in place under a live engine, as the preparation form's UPDATE does."""
    from sklearn.linear_model import Ridge

    from support.platform_models import user_table

    data = prepared(user_table())
    engine = Model(data, model_list=[], experiment_name="earlier")
    engine.custom_model_dict["lin"] = {"pipeline": engine.make_pipeline(Ridge())}
    engine.singlerun("lin")
    engine.register_model(engine.custom_model_dict["lin"]["pipeline"], name="lin")
    unregistered = engine.make_pipeline(Ridge())
    data.data_prepare(**preparation)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=5)
    ranked, registered = engine.get_leaderboard(metric), engine.get_Regboard(metric)
    assert list(registered["Model"]) == ["lin"]
    if why is None:
        assert list(ranked["Model"]) == ["lin"] and registered.iloc[0].notna().all()
        assert engine.drop_other_preparations() == {} and list(engine.custom_model_dict) == ["lin"]
        return
    assert ranked.empty and list(ranked.columns[:2]) == ["Model", "CV " + metric]
    assert registered.drop(columns="Model").iloc[0].isna().all()  # no other task's numbers shown as this one's
    with pytest.raises(ValueError, match="^" + re.escape("again was fitted for " + why + ": train it again.")):
        engine.register_model(unregistered, name="again")
    with pytest.raises(ValueError, match="^" + re.escape("lin was fitted for " + why + ": train it again.")):
        engine.tune_all(model_name="lin", tune_iteration=2, config_space={"alpha": {"type": "float"}},
                        scoring_metric=metric)
    assert list(engine.registered_pipeline) == ["lin"]
    assert engine.drop_other_preparations() == {"lin": "lin was fitted for " + why}
    assert engine.custom_model_dict == {} and list(engine.registered_pipeline) == ["lin"]


@pytest.mark.parametrize("name, error, message", [
    ("Select Model", ValueError, '"Select Model" cannot name a model: the model drop-downs use it for no choice.'),
    ("Select Data", ValueError, '"Select Data" cannot name a model'), ("None", ValueError, '"None" cannot name'),
    ("All Features", ValueError, '"All Features" cannot name'), ("", ValueError, "cannot be empty or blank"),
    (" \n", ValueError, "cannot be empty or blank"), (None, TypeError, "must be text, not NoneType"),
    (5, TypeError, "must be text, not int"),
])
def test_names_no_drop_down_could_offer_are_refused_before_any_work(regression, name, error, message):
    before = dict(regression.registered_pipeline)
    with pytest.raises(error, match=re.escape(message)):
        regression.register_model(regression.make_pipeline(Failing()), name=name)
    assert regression.registered_pipeline == before


def test_model_names_and_configurations(regression, classification):
    for engine in (regression, classification):
        names = [engine._get_model_name(engine.registered_pipeline[n]) for n in DISPLAY_NAMES.values()]
        assert names == list(FAMILIES)
    assert Model._get_model_name(regression.make_pipeline(LogisticRegression())) == "logisticregression"
    rows = dict(regression._get_model_config("ReLU-DNN"))
    assert rows["hidden_layer_sizes"] == [8] and rows["max_epochs"] == 40
    with pytest.raises(KeyError, match="No registered model named ''"):
        regression._get_model_config("")


@pytest.mark.parametrize("options, message", [
    (dict(encode_strategy="target"), "encode_strategy"), (dict(normalize_strategy="robust"), "normalize_strategy"),
])
def test_make_pipeline_refuses_unknown_strategies(options, message, regression):
    with pytest.raises(ValueError, match=message):
        regression.make_pipeline(LinearRegression(), **options)


def test_registration_logs_to_the_tracking_store_only_when_asked(empty_mlflow_dir):
    from mlflow.tracking import MlflowClient

    engine = Model(prepared(regression_frame(60)), experiment_name="registry")
    engine.register_model(engine.make_pipeline(LinearRegression()), name="quiet")
    assert not os.path.exists("mlruns.db")
    engine.register_model(engine.make_pipeline(LinearRegression()), name="logged", _mlflow=True)
    assert os.path.exists("mlruns.db")
    client = MlflowClient(tracking_uri="sqlite:///mlruns.db")
    experiment = client.get_experiment_by_name("registry")
    (run,) = client.search_runs([experiment.experiment_id])
    assert run.data.tags["model_name"] == "logged" and run.data.tags["model_family"] == "linearregression"
    assert run.data.metrics["test_R2"] == pytest.approx(engine.registered_pipeline["logged"].scores_["test"]["R2"])
    assert run.data.params["fit_intercept"] == "True"


@pytest.mark.parametrize("split_again", [True, False], ids=["split again", "stale split"])
def test_scores_behind_the_data_sets_preprocessing_follow_its_latest_processing(split_again):
    from sklearn.linear_model import Ridge

    from ombrix.models.pipeline import ModelPipeline

    data = prepared(regression_frame(80))
    engine = Model(data, model_list=[], experiment_name="e")
    data.preprocessing(normalize_strategy="unit_norm")
    if split_again:
        data.prepare_splits(test_ratio=0.2, cv_fold=3, random_state=0)
    pipeline = ModelPipeline(Ridge(alpha=10.0), data.prep)
    engine.register_model(pipeline, name="ridge")
    x_train, y_train = data.x[data.tr_idx], data.y[data.tr_idx]
    expected = r2_score(data.y[data.te_idx], ModelPipeline(Ridge(alpha=10.0), data.prep).fit(x_train, y_train).predict(
        data.x[data.te_idx]))
    assert pipeline.scores_["test"]["R2"] == pytest.approx(expected)
    folds = cross_val_score(pipeline, x_train, y_train, cv=data.cv, scoring="r2")
    assert pipeline.scores_["cv"]["R2"] == pytest.approx(folds.mean())


def test_a_fitted_pipeline_stored_directly_is_scored_on_the_board(regression):
    data = regression.data
    pipeline = regression.make_pipeline(LinearRegression())
    pipeline.fit(data.x[data.tr_idx], data.y[data.tr_idx])
    regression.registered_pipeline["custom_model"] = pipeline
    regression.registered_pipeline["not a pipeline"] = object()
    board = regression.get_Regboard("MSE").set_index("Model")
    expected = mean_squared_error(data.y[data.te_idx], pipeline.predict(data.x[data.te_idx]))
    assert board.loc["custom_model", "Test MSE"] == pytest.approx(expected)
    assert board.loc["not a pipeline"].isna().all()
    del regression.registered_pipeline["custom_model"], regression.registered_pipeline["not a pipeline"]


# ------------------------------------------------------------------ a text column first: saving, frames

@pytest.fixture(scope="module", params=["Regression", "Classification"])
def text_first(request):
    """Every kind of pipeline the engine makes, registered, on a table whose text column comes first."""
    engine = trained_engine(prepared(text_first_frame(task=request.param)))
    classify = request.param == "Classification"
    for encoding in ("ordinal", "one_hot"):
        estimator = LogisticRegression() if classify else LinearRegression()
        engine.register_model(engine.make_pipeline(estimator, encode_strategy=encoding), name=encoding)
    engine.register_model(RandomForestClassifier(n_estimators=5, random_state=0) if classify else
                          RandomForestRegressor(n_estimators=5, random_state=0), name="bare")
    return engine


def test_pipelines_on_a_text_first_table_see_the_numbers_first(text_first):
    data, frame = text_first.data, text_first.data.data
    assert data.feature_names == ["city", "age", "member", "income"]

    def minmax(v):
        return (v - v.min()) / (v.max() - v.min())

    numbers = np.column_stack([minmax(frame["age"]), minmax(frame["income"])])
    codes = np.column_stack([pd.factorize(frame["city"], sort=True)[0] / 2, frame["member"]])
    for name, names, expected in [
        ("EBM", ["age", "income", "city", "member"], np.hstack([numbers, codes])),
        ("one_hot", ["age", "income", "city_0", "city_1", "member_0"],
         np.hstack([numbers, np.column_stack([frame["city"] == "Oslo", frame["city"] == "Pune", frame["member"]])])),
    ]:
        pipeline = text_first.registered_pipeline[name]
        assert pipeline.get_feature_names() == names
        np.testing.assert_allclose(pipeline.transform(data.x), expected, atol=1e-12)
    types = {key: text_first.registered_pipeline[key].estimator.get_params()["feature_types"]
             for key in ("EBM", "GAMI-Net")}
    assert types == {"EBM": ["continuous", "continuous", "nominal", "nominal"],
                     "GAMI-Net": ["numerical", "numerical", "categorical", "categorical"]}


def outputs(pipeline, x):
    """What a pipeline gives for x: its predictions, and its class probabilities when it has them."""
    given = [pipeline.predict(x)]
    if hasattr(pipeline, "predict_proba"):
        given.append(pipeline.predict_proba(x))
    return given


def saved_and_loaded(pipeline, how):
    if how == "pickle":
        return pickle.loads(pickle.dumps(pipeline))
    buffer = io.BytesIO()
    joblib.dump(pipeline, buffer)
    buffer.seek(0)
    return joblib.load(buffer)


def check_saves_and_clones(pipeline, data):
    x = data.x[data.te_idx]
    for how in ("pickle", "joblib"):
        loaded = saved_and_loaded(pipeline, how)
        assert all(np.array_equal(a, b) for a, b in zip(outputs(loaded, x), outputs(pipeline, x))), how
        assert loaded.get_feature_names() == pipeline.get_feature_names()
    copy = clone(pipeline)
    assert copy.preprocessor is pipeline.preprocessor and copy.estimator is not pipeline.estimator
    assert repr(copy.estimator.get_params()) == repr(pipeline.estimator.get_params())
    with pytest.raises(NotFittedError):
        check_is_fitted(copy.estimator)
    copy.fit(data.x[data.tr_idx], data.y[data.tr_idx])
    assert all(np.allclose(a, b) for a, b in zip(outputs(copy, x), outputs(pipeline, x)))


def test_every_registered_pipeline_saves_loads_and_clones(text_first):
    assert list(text_first.registered_pipeline) == ["EBM", "GAMI-Net", "ReLU-DNN", "ordinal", "one_hot", "bare"]
    for pipeline in text_first.registered_pipeline.values():
        check_saves_and_clones(pipeline, text_first.data)


def test_a_tuned_refit_saves_loads_and_clones(mlflow_store):
    engine = trained_engine(prepared(text_first_frame(150)), families=["ebm"], register=False)
    _, params = engine.tune_all(model_name="EBM", tune_iteration=2, search_algorithm="Random_Search",
                                config_space={"interactions": {"Type": "integer", "Mapping": [0, 1]}},
                                scoring_metric="MSE")
    refitted = engine.register_model(engine.refit_tuned("EBM", params[0]), name="tuned")
    check_saves_and_clones(refitted, engine.data)


def test_predictions_read_a_frame_by_column_name(text_first):
    data = text_first.data
    rows = data.data.iloc[data.te_idx]
    shuffled = rows[["income", "member", "age", "city"]].assign(extra=0.0)
    for name, pipeline in text_first.registered_pipeline.items():
        expected = outputs(pipeline, data.x[data.te_idx])
        for frame in (rows, shuffled):
            assert all(np.array_equal(a, b) for a, b in zip(outputs(pipeline, frame), expected)), name
        with pytest.raises(ValueError, match="^The frame has no column 'member', 'income': the preprocessing"):
            pipeline.predict(rows[["city", "age"]])
    # An array is read by position: the same columns in another order are other features.
    with pytest.raises(ValueError):
        text_first.registered_pipeline["ordinal"].predict(shuffled.to_numpy())


def test_a_pipeline_behind_a_plain_preprocessing_reads_a_frame_by_column_name():
    from ombrix.data.prepstage import PrepStage
    from ombrix.models.pipeline import ModelPipeline

    frame = text_first_frame(60)
    features = frame.drop(columns=["y", "member"])
    prep = PrepStage([1, 2], [0], feature_names=list(features.columns))
    prep.fit(features.to_numpy(), frame[["y"]].to_numpy())
    pipeline = ModelPipeline(LinearRegression(), prep).fit(features.to_numpy(), frame["y"])
    expected = pipeline.predict(features.to_numpy())
    assert np.array_equal(pipeline.predict(frame[["income", "y", "age", "city"]]), expected)
    with pytest.raises(ValueError, match="^The frame has no column 'city': "):
        pipeline.predict(frame[["age", "income"]])


ONE_KIND = {
    "text": lambda rng, n: pd.DataFrame({"colour": rng.choice(["red", "green", "blue"], n),
                                         "size": rng.choice(["S", "M", "L", "XL"], n)}),
    "numbers": lambda rng, n: pd.DataFrame({"a": rng.normal(size=n), "b": rng.uniform(size=n)}),
}


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("kind", ONE_KIND)
def test_a_table_of_one_kind_of_feature_prepares_trains_and_is_diagnosed(kind, task, recorder):
    rng = np.random.default_rng(3)
    frame = ONE_KIND[kind](rng, 300)
    codes = sum(pd.factorize(frame[c], sort=True)[0] if kind == "text" else frame[c] for c in frame)
    score = codes + rng.normal(0, 0.1, 300)
    frame["y"] = score if task == "Regression" else np.where(score > np.median(score), "yes", "no")
    engine = trained_engine(prepared(frame))
    data = engine.data
    assert data.processed_feature_names == list(frame.columns[:2])
    classify = task == "Classification"
    engine.register_model(engine.make_pipeline(LogisticRegression() if classify else LinearRegression()),
                          name="linear")
    first = data.feature_names[0]
    for name, pipeline in engine.registered_pipeline.items():
        assert np.isfinite(pipeline.predict(frame)).all() and np.isfinite(pipeline.scores_["test"][
            list(data.scoring)[0]])
        engine.get_accuracy(name)
        engine.get_residual(first, name)
        engine.frailscan(name, fidx1=first, method="histogram", min_support=5)
        engine.overfitting_detection(name, fidx1=first, fidx2=data.feature_names[1], method="tree", min_support=5)
        engine.underfitting_detection(name, fidx1=first, min_support=5)
        engine.get_reliability(name, alpha=0.1, depth=3)
        engine.get_robust(name, [first], 0.1)
        engine.get_resilience(name, first)
