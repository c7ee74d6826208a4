"""A small model engine and data set with the members the training and tuning panels call."""

import pandas as pd

from ombrix.models.training import _check_model_name


class GAMINetRegressor:
    pass


class ExplainableBoostingRegressor:
    pass


class ReluDNNClassifier:
    pass


class LinearRegression:
    pass


FAMILY_CLASSES = {"ebm": ExplainableBoostingRegressor, "gaminet": GAMINetRegressor, "reludnn": ReluDNNClassifier}


class FakePipeline:
    def __init__(self, estimator, features):
        self.estimator = estimator
        self.features = list(features)

    def get_feature_names(self):
        return list(self.features)


class FakeDataSet:
    def __init__(self, *metrics):
        self.scoring = {m: None for m in (metrics or ("MSE", "MAE", "R2"))}


class FakeEngine:
    """Records every call; `fail` names the methods that raise, `fail_models` the models whose training raises.
    Registration refuses the names the engine refuses."""

    def __init__(self, features=("a", "b", "c")):
        self.features = list(features)
        self.model_dict = {"gaminet": {"pipeline": FakePipeline(GAMINetRegressor(), features)}}
        self.custom_model_dict = {}
        self.registered_pipeline = {}
        self.calls = []
        self.fail = set()
        self.fail_models = set()
        self.trials = [12, 3, 7]

    def _call(self, name, *args):
        self.calls.append((name,) + args)
        if name in self.fail:
            raise RuntimeError(f"{name} failed")

    def called(self, name):
        return [c[1:] for c in self.calls if c[0] == name]

    def add_model(self, name, estimator_class):
        self.custom_model_dict[name] = {"pipeline": FakePipeline(estimator_class(), self.features)}

    def model_config_setting(self, **kwargs):
        self._call("model_config_setting", kwargs)
        return dict(kwargs)

    def model_prepare(self):
        self._call("model_prepare")
        return {k: {"pipeline": FakePipeline(FAMILY_CLASSES[k](), self.features)} for k in self.model_list}

    def singlerun(self, name):
        self._call("singlerun", name)
        if name in self.fail_models:
            raise ValueError(f"Input X contains NaN ({name})")
        self.custom_model_dict[name]["trained"] = True

    def get_leaderboard(self, metric):
        self._call("get_leaderboard", metric)
        names = [n for n, e in self.custom_model_dict.items() if e.get("trained")]
        return pd.DataFrame({"Model": names, metric: range(len(names))})

    def register_model(self, pipeline, name=None, _mlflow=True):
        self._call("register_model", pipeline, name, _mlflow)
        _check_model_name(name)
        self.registered_pipeline[name] = pipeline

    def get_Regboard(self, metric):
        self._call("get_Regboard", metric)
        return pd.DataFrame({"Model": list(self.registered_pipeline), metric: [0.5] * len(self.registered_pipeline)})

    def tune_all(self, **kwargs):
        self._call("tune_all", kwargs)
        board = pd.DataFrame({"Score": [0.9, 0.8, 0.7]}, index=self.trials)
        return board, {t: {"trial": t} for t in self.trials}

    def refit_tuned(self, model_name, params):
        self._call("refit_tuned", model_name, params)
        return FakePipeline(GAMINetRegressor(), self.features)
