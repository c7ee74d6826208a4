"""The engine's tuning: searches through the system's Tuner, their trial tables, runs and refits."""

import re

import numpy as np
import pytest

from support.platform_models import prepared, regression_frame, trained_engine


SPACES = {
    "EBM": {"interactions": {"Type": "integer", "Mapping": [0, 1, 2]}},
    "GAMI-Net": {"interact_num": {"Type": "integer", "Mapping": [0, 1, 2]},
                 "subnet_size_main_effect": {"Type": "categorical", "Mapping": [[4], [8]]},
                 "subnet_size_interaction": {"Type": "categorical", "Mapping": [[4, 4]]}},
    "ReLU-DNN": {"l1_reg": {"Type": "continuous", "Range": [1e-5, 1e-2], "Wrapper": lambda v: v},
                 "hidden_layer_sizes": {"Type": "categorical", "Mapping": [[8], [4, 4]]}},
}


@pytest.fixture(scope="module")
def engine():
    return trained_engine(prepared(regression_frame(150)), register=False)


@pytest.mark.parametrize("model, algorithm", [("GAMI-Net", "TPE"), ("ReLU-DNN", "Random_Search"),
                                              ("EBM", "TPE")])
def test_three_trials_give_three_runs_and_a_refit(model, algorithm, engine, mlflow_store):
    from mlflow.tracking import MlflowClient

    board, params = engine.tune_all(model_name=model, tune_iteration=3, search_algorithm=algorithm,
                                    config_space=SPACES[model], scoring_metric="MSE")
    assert sorted(board.index) == [0, 1, 2] == sorted(params)
    assert board["MSE"].is_monotonic_increasing and (board["MSE"] > 0).all()
    assert set(params[0]) == set(SPACES[model])
    client = MlflowClient(tracking_uri="sqlite:///mlruns.db")
    experiment = client.get_experiment_by_name(engine.experiment_name)
    assert len(client.search_runs([experiment.experiment_id])) == 3

    best = board.index[0]
    refitted = engine.refit_tuned(model, params[best])
    estimator = refitted.estimator
    assert estimator is not engine.custom_model_dict[model]["pipeline"].estimator
    assert all(np.array_equal(estimator.get_params()[k], v) for k, v in params[best].items())
    assert refitted.get_feature_names() == ["age", "income", "city"]
    assert np.array_equal(refitted.te_idx, engine.data.te_idx)
    engine.register_model(refitted, name=model + "_tuned", _mlflow=False)
    assert engine.get_Regboard("MSE").set_index("Model").loc[model + "_tuned", "CV MSE"] == pytest.approx(
        board.loc[best, "MSE"])


@pytest.mark.parametrize("call, error, message", [
    (dict(search_algorithm="Select Method"), ValueError,
     "search_algorithm: unknown search algorithm 'Select Method'; use \"TPE\" or \"Random_Search\"."),
    (dict(scoring_metric="Select Metrics"), ValueError,
     "scoring_metric: unknown metric 'Select Metrics'; choose one of MSE, MAE, R2."),
    (dict(config_space={}), ValueError, "config_space must be a dict of at least one parameter's search setting; got {}"),
    (dict(config_space=[("interactions", {})]), ValueError, "config_space must be a dict"),
    (dict(model_name="nothing"), KeyError, "model_name: no trained model named 'nothing'."),
    (dict(tune_iteration=0), ValueError, "tune_iteration must be a whole number of trials, at least 1; got 0."),
    (dict(tune_iteration=-2), ValueError, "tune_iteration must be a whole number of trials, at least 1; got -2."),
    (dict(tune_iteration=2.5), ValueError, "tune_iteration must be a whole number of trials, at least 1; got 2.5."),
    (dict(tune_iteration="3"), ValueError, "tune_iteration must be a whole number of trials, at least 1; got '3'."),
    (dict(tune_iteration=True), ValueError, "tune_iteration must be a whole number"),
])
def test_bad_searches_are_refused_before_any_trial(call, error, message, engine, monkeypatch):
    from ombrix.automl import tune

    keywords = dict(model_name="EBM", tune_iteration=3, search_algorithm="TPE", config_space=SPACES["EBM"],
                    scoring_metric="MSE")
    monkeypatch.setattr(tune, "Tuner", None)  # no search may start
    with pytest.raises(error, match=re.escape(message)):
        engine.tune_all(**dict(keywords, **call))


def test_refitting_before_any_search_is_refused():
    engine = trained_engine(prepared(regression_frame(60)), families=["gaminet"], register=False)
    with pytest.raises(ValueError, match="No tuning run for 'GAMI-Net'; run tune_all first"):
        engine.refit_tuned("GAMI-Net", {"interact_num": 1})
