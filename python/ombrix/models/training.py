"""The engine's training and registry: family settings, pipelines, runs, leaderboards, registration and tuning."""

import numbers
import time
import warnings

import numpy as np
import pandas as pd
from IPython.utils.capture import capture_output
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import cross_validate
from sklearn.utils.validation import check_is_fitted

from ombrix.data.base import NORMALIZE_STRATEGIES
from ombrix.models.families import FAMILY_CLASSES
from ombrix.models.pipeline import ModelPipeline

FAMILY_KEYS = ("ebm", "gaminet", "reludnn")
SEARCH_ALGORITHMS = ("TPE", "Random_Search")
# What the model drop-downs offer for no choice: a model registered under one could never be opened.
PLACEHOLDER_NAMES = ("Select Model", "Select Data", "None", "All Features")
FAMILY_NAMES = {
    "ExplainableBoostingRegressor": "ebm", "ExplainableBoostingClassifier": "ebm",
    "GAMINetRegressor": "gaminet", "GAMINetClassifier": "gaminet",
    "ReluDNNRegressor": "reludnn", "ReluDNNClassifier": "reludnn",
}


def _sign(scorer):
    """+1 when greater is better, -1 for the errors and losses that scorers negate."""
    return getattr(scorer, "_sign", 1)


def _check_model_name(name):
    """Refuses a name that no model drop-down could offer: not text, blank, or a placeholder."""
    if not isinstance(name, str):
        raise TypeError("A model name must be text, not {}.".format(type(name).__name__))
    if not name.strip():
        raise ValueError("A model name cannot be empty or blank.")
    if name in PLACEHOLDER_NAMES:
        raise ValueError('"{}" cannot name a model: the model drop-downs use it for no choice.'.format(name))


def _plain(params):
    """Parameter values as plain Python values (some estimators refuse numpy scalars)."""
    return {key: value.item() if isinstance(value, np.generic) else value for key, value in params.items()}


class TrainingMixin:
    """What the engine trains, ranks, registers and tunes."""

    def _setup_training(self, model_list):
        """Creates the registry of a new engine; every family has a default entry from the start."""
        self.model_list = model_list
        self.model_config = self.model_config_setting()
        self.model_dict = {key: {"pipeline": self._family_pipeline(key)} for key in FAMILY_KEYS}
        self.custom_model_dict = {}
        self.registered_pipeline = {}
        self.tuners = {}

    # ------------------------------------------------------------------ families

    def model_config_setting(self, gami_interactions=10, gami_random=0, gami_mono_inc=(), gami_mono_dec=(),
                             gami_subnet_size_main_effect=(20,), gami_subnet_size_interaction=(20, 20),
                             gami_max_epochs=(1000, 1000, 1000), gami_learning_rates=(1e-3, 1e-3, 1e-4),
                             ebm_interactions=10, ebm_outer_bags=8, ebm_inner_bags=0, ebm_max_bins=256,
                             ebm_max_interaction_bins=32, relu_layer=(40, 40), relu_epochs=1000, relu_lr=0.001,
                             relu_batch=500, relu_l1=1e-5, relu_earlystop_thres=20, relu_random=0):
        """The estimator settings of each family from the training form's values; kept as `model_config`."""
        self.model_config = {
            "ebm": {"interactions": ebm_interactions, "outer_bags": ebm_outer_bags, "inner_bags": ebm_inner_bags,
                    "max_bins": ebm_max_bins, "max_interaction_bins": ebm_max_interaction_bins},
            "gaminet": {"interact_num": gami_interactions, "random_state": gami_random,
                        "mono_increasing_list": list(gami_mono_inc), "mono_decreasing_list": list(gami_mono_dec),
                        "subnet_size_main_effect": list(gami_subnet_size_main_effect),
                        "subnet_size_interaction": list(gami_subnet_size_interaction),
                        "max_epochs": list(gami_max_epochs), "learning_rates": list(gami_learning_rates)},
            "reludnn": {"hidden_layer_sizes": relu_layer, "max_epochs": relu_epochs, "learning_rate": relu_lr,
                        "batch_size": relu_batch, "l1_reg": relu_l1, "n_epoch_no_change": relu_earlystop_thres,
                        "random_state": relu_random},
        }
        return self.model_config

    def _family_estimator(self, key):
        if key not in FAMILY_KEYS:
            raise ValueError("Unknown model family {!r}; the families are {}.".format(key, ", ".join(FAMILY_KEYS)))
        data = self.data
        params = dict(self.model_config[key], feature_names=list(data.processed_feature_names))
        categorical = [False] * len(data.nfeature_names) + [True] * len(data.cfeature_names)
        if key == "ebm":
            params["feature_types"] = ["nominal" if c else "continuous" for c in categorical]
        elif key == "gaminet":
            params["feature_types"] = ["categorical" if c else "numerical" for c in categorical]
        return FAMILY_CLASSES[key][data.task_type == "Classification"](**params)

    def _family_pipeline(self, key):
        pipeline = ModelPipeline(self._family_estimator(key), self.data.prep)
        pipeline.tr_idx, pipeline.te_idx = self.data.tr_idx, self.data.te_idx
        pipeline.prepared_for_ = self.preparation_key()
        return pipeline

    # ------------------------------------------------------------------ the preparation in force

    def preparation_key(self):
        """What a model is fitted for: the target, the task and the numerical and categorical features.
        The data set is prepared in place, so a model of an earlier preparation may meet another one."""
        data = self.data
        return (data.target_name, data.task_type, tuple(data.nfeature_names), tuple(data.cfeature_names))

    def fits_preparation(self, pipeline):
        """Whether `pipeline` was made for the preparation in force; one that never met this engine's
        preparations (no stamp) is taken as made for it."""
        key = getattr(pipeline, "prepared_for_", None)
        return key is None or key == self.preparation_key()

    @staticmethod
    def _preparation_text(key):
        return 'target "{}" ({})'.format(key[0], key[1])

    def other_preparation_text(self, name, pipeline):
        """Why the model `name` does not serve the preparation in force."""
        key, now = pipeline.prepared_for_, self.preparation_key()
        was = self._preparation_text(key)
        if key[:2] == now[:2]:
            was += " with other features"
        return "{} was fitted for {}, not for the preparation in force, {}".format(
            name, was, self._preparation_text(now))

    def _check_fits(self, name, pipeline):
        if not self.fits_preparation(pipeline):
            raise ValueError(self.other_preparation_text(name, pipeline) + ": train it again.")

    def drop_other_preparations(self):
        """Removes from `custom_model_dict` the trained models of another preparation (they cannot be
        ranked, registered or tuned against this one); returns {name: why} of those removed."""
        dropped = {name: self.other_preparation_text(name, entry["pipeline"])
                   for name, entry in self.custom_model_dict.items() if not self.fits_preparation(entry["pipeline"])}
        for name in dropped:
            del self.custom_model_dict[name]
        return dropped

    def model_prepare(self):
        """A new, untrained entry for each family of `model_list`, built from `model_config`."""
        prepared = {key: {"pipeline": self._family_pipeline(key)} for key in self.model_list}
        self.model_dict.update(prepared)
        return prepared

    def make_pipeline(self, estimator=None, normalize=True, encode=True, normalize_encode=True,
                      normalize_strategy="minmax", encode_strategy="ordinal"):
        """The estimator behind a preprocessing of the data set's raw features with these options."""
        if estimator is None:
            raise TypeError("make_pipeline needs an estimator.")
        if encode_strategy not in ("ordinal", "one_hot"):
            raise ValueError("Unknown encode_strategy {!r}; use \"ordinal\" or \"one_hot\".".format(encode_strategy))
        if normalize_strategy not in NORMALIZE_STRATEGIES:
            raise ValueError("Unknown normalize_strategy {!r}; use \"minmax\" or \"unit_norm\".".format(
                normalize_strategy))
        data = self.data
        prep = data.make_prepstage(normalize=normalize, encode=encode, normalize_encode=normalize_encode,
                                   normalize_strategy=normalize_strategy, encode_strategy=encode_strategy)
        prep.fit(data.x.copy(), data.target.reshape(-1, 1))
        pipeline = ModelPipeline(estimator, prep)
        pipeline.tr_idx, pipeline.te_idx = data.tr_idx, data.te_idx
        pipeline.prepared_for_ = self.preparation_key()
        return pipeline

    # ------------------------------------------------------------------ training and scores

    def _entry(self, name):
        if name not in self.custom_model_dict:
            raise KeyError("No trained model named {!r}.".format(name))
        return self.custom_model_dict[name]

    def singlerun(self, name):
        """Trains the named entry of `custom_model_dict` on the training rows and scores it."""
        entry = self._entry(name)
        self._score(entry["pipeline"], fit=True)
        return entry

    def _score(self, pipeline, fit):
        """Cross-validated scores on the training rows, then (after fitting if asked) the test scores.

        The pipeline's preprocessing is fitted already and shared by every fold's clone, so the rows
        are transformed once and the folds, the fit and the scorers work on the estimator alone.
        """
        data = self.data
        x_train, x_test = self._processed_rows(pipeline)
        y_train, y_test = data.y[data.tr_idx], data.y[data.te_idx]
        estimator = pipeline.estimator
        start = time.perf_counter()
        folds = cross_validate(estimator, x_train, y_train, cv=data.cv, scoring=dict(data.scoring),
                               error_score="raise")
        cv_time = time.perf_counter() - start
        if fit:
            start = time.perf_counter()
            estimator.fit(x_train, y_train)
        fit_time = time.perf_counter() - start if fit else 0.0
        pipeline.tr_idx, pipeline.te_idx = data.tr_idx, data.te_idx
        pipeline.prepared_for_ = self.preparation_key()
        pipeline.scores_ = {
            "cv": {m: float(np.mean(folds["test_" + m])) * _sign(s) for m, s in data.scoring.items()},
            "test": {m: float(s(estimator, x_test, y_test)) * _sign(s) for m, s in data.scoring.items()},
            "fit_time": fit_time, "cv_time": cv_time,
        }
        return pipeline.scores_

    def _processed_rows(self, pipeline):
        """The training and test rows as the estimator sees them. Behind the data set's own
        preprocessing they are the data set's split of its processed table, unless the table was
        processed again after the split (then the split is stale and the rows are transformed)."""
        data = self.data
        if pipeline.preprocessor is data.prep and data._stage == 3:
            return data.train_x, data.test_x
        return pipeline.transform(data.x[data.tr_idx]), pipeline.transform(data.x[data.te_idx])

    def _check_metric(self, metric):
        if metric not in self.data.scoring:
            raise ValueError("Unknown metric {!r}; choose one of {}.".format(metric, ", ".join(self.data.scoring)))

    def _board(self, pipelines, metric):
        """One row per model: the chosen metric first, best first; the index counts from 1."""
        self._check_metric(metric)
        metrics = [metric] + [m for m in self.data.scoring if m != metric]
        columns = ["Model"] + [kind + " " + m for m in metrics for kind in ("CV", "Test")] + ["Time (s)"]
        rows = []
        for name, pipeline in pipelines.items():
            # A model of another preparation was fitted for another target or task: its scores are not
            # this preparation's, and scoring it on this one would read as if it matched. It shows none.
            fits = self.fits_preparation(pipeline)
            scores = getattr(pipeline, "scores_", None) if fits else None
            if fits and scores is None and isinstance(pipeline, ModelPipeline) and self._is_fitted(pipeline):
                scores = self._score(pipeline, fit=False)
            if scores is None:
                rows.append([name] + [np.nan] * (len(columns) - 1))
                continue
            rows.append([name] + [scores[kind][m] for m in metrics for kind in ("cv", "test")]
                        + [scores["fit_time"] + scores["cv_time"]])
        board = pd.DataFrame(rows, columns=columns)
        ascending = _sign(self.data.scoring[metric]) < 0
        board = board.sort_values("CV " + metric, ascending=ascending, kind="stable", na_position="last")
        board.index = pd.RangeIndex(1, len(board) + 1)
        return board

    def get_leaderboard(self, metric):
        """The trained models of `custom_model_dict` made for the preparation in force, ranked by the
        cross-validated metric."""
        trained = {name: entry["pipeline"] for name, entry in self.custom_model_dict.items()
                   if hasattr(entry["pipeline"], "scores_") and self.fits_preparation(entry["pipeline"])}
        return self._board(trained, metric)

    def get_Regboard(self, metric):  # noqa: N802 - the panels' spelling
        """The registered models, ranked by the cross-validated metric; a fitted pipeline stored directly
        (as "custom_model") is scored on first sight, anything else, and a model of another preparation,
        shows no scores."""
        return self._board(self.registered_pipeline, metric)

    # ------------------------------------------------------------------ registry

    def register_model(self, pipeline=None, name=None, _mlflow=False):
        """Registers a pipeline (a bare estimator gets the default preprocessing) under `name`.

        A pipeline that was not scored here is scored first, and fitted on the training rows when it
        is not fitted yet. The model enters `registered_pipeline` only once everything else succeeded;
        one registered before under the same name is replaced, with a UserWarning that says so.
        """
        if pipeline is None:
            raise TypeError("register_model needs a pipeline.")
        _check_model_name(name)
        self._check_fits(name, pipeline)
        if not isinstance(pipeline, ModelPipeline):
            pipeline = self.make_pipeline(pipeline)
        if not hasattr(pipeline, "scores_"):
            self._score(pipeline, fit=not self._is_fitted(pipeline))
        if _mlflow:
            self._log_registration(name, pipeline)
        if name in self.registered_pipeline:
            warnings.warn("{} was registered before: the new model replaces the earlier one".format(name),
                          UserWarning, stacklevel=2)
        self.registered_pipeline[name] = pipeline
        return pipeline

    @staticmethod
    def _is_fitted(pipeline):
        try:
            check_is_fitted(pipeline.estimator)
        except NotFittedError:
            return False
        return True

    def _experiment_id(self, client):
        """The id of this engine's tracking experiment in the client's store, created on first use."""
        experiment = client.get_experiment_by_name(self.experiment_name)
        if experiment is not None:
            return experiment.experiment_id
        return client.create_experiment(self.experiment_name)

    def _log_registration(self, name, pipeline):
        from mlflow.entities import Metric, Param
        from mlflow.tracking import MlflowClient

        client = MlflowClient(tracking_uri=self.tracking_uri)
        run = client.create_run(self._experiment_id(client), run_name=str(name),
                                tags={"model_name": str(name), "model_family": self._get_model_name(pipeline)})
        stamp = int(time.time() * 1000)
        metrics = [Metric(kind + "_" + m, float(v), stamp, 0)
                   for kind in ("cv", "test") for m, v in pipeline.scores_[kind].items()]
        params = [Param(str(k), str(v)[:500]) for k, v in pipeline.estimator.get_params(deep=False).items()]
        try:
            client.log_batch(run.info.run_id, metrics=metrics, params=params)
        except Exception:
            client.set_terminated(run.info.run_id, status="FAILED")
            raise
        client.set_terminated(run.info.run_id)

    def _registered(self, name):
        if name not in self.registered_pipeline:
            raise KeyError("No registered model named {!r}.".format(name))
        return self.registered_pipeline[name]

    def _get_model_config(self, name):
        """The registered model's estimator settings as [parameter, value] rows."""
        estimator = getattr(self._registered(name), "estimator", self._registered(name))
        return [[key, value] for key, value in estimator.get_params(deep=False).items()]

    @staticmethod
    def _get_model_name(pipeline):
        """The family key of the pipeline's estimator, or its class name in lower case."""
        class_name = type(getattr(pipeline, "estimator", pipeline)).__name__
        return FAMILY_NAMES.get(class_name, class_name.lower())

    # ------------------------------------------------------------------ tuning

    def tune_all(self, model_name=None, tune_iteration=10, search_algorithm="TPE", config_space=None,
                 scoring_metric=None):
        """A cross-validated search on the training rows: (trials best first, parameter sets by trial)."""
        from mlflow import get_tracking_uri
        from mlflow.tracking import MlflowClient

        from ombrix.automl.tune import Tuner

        pipeline = self._check_search(model_name, tune_iteration, search_algorithm, config_space, scoring_metric)
        data = self.data
        tuner = Tuner(config=config_space, estimator=pipeline.estimator, max_runs=int(tune_iteration),
                      search_algorithm=search_algorithm, task_type=data.task_type, scoring_metric=scoring_metric,
                      cv_fold=data.cv_fold, random_state=data.random_state)
        tuner.experiment_id = self._experiment_id(MlflowClient(tracking_uri=get_tracking_uri()))
        with capture_output():
            tuner.tune(pipeline.transform(data.x[data.tr_idx]), data.y[data.tr_idx])
        self.tuners[model_name] = (tuner, pipeline)
        board = tuner.logs.sort_values("Score", ascending=False, kind="stable").rename(
            columns={"Score": scoring_metric})
        board[scoring_metric] = board[scoring_metric] * _sign(data.scoring[scoring_metric])
        return board, {trial: _plain(params) for trial, params in tuner.best_params_all.items()}

    def _check_search(self, model_name, tune_iteration, search_algorithm, config_space, scoring_metric):
        """The tuned model's pipeline, once every setting of `tune_all` is known to be usable."""
        if model_name not in self.custom_model_dict:
            raise KeyError("model_name: no trained model named {!r}.".format(model_name))
        self._check_fits(model_name, self.custom_model_dict[model_name]["pipeline"])
        if (isinstance(tune_iteration, bool) or not isinstance(tune_iteration, numbers.Integral)
                or tune_iteration < 1):
            raise ValueError("tune_iteration must be a whole number of trials, at least 1; got {!r}.".format(
                tune_iteration))
        if search_algorithm not in SEARCH_ALGORITHMS:
            raise ValueError('search_algorithm: unknown search algorithm {!r}; use "TPE" or "Random_Search".'.format(
                search_algorithm))
        if scoring_metric not in self.data.scoring:
            raise ValueError("scoring_metric: unknown metric {!r}; choose one of {}.".format(
                scoring_metric, ", ".join(self.data.scoring)))
        if not isinstance(config_space, dict) or not config_space:
            raise ValueError("config_space must be a dict of at least one parameter's search setting; got {!r}.".format(
                config_space))
        return self.custom_model_dict[model_name]["pipeline"]

    def refit_tuned(self, model_name, params):
        """A new pipeline of the tuned model refitted on the training rows with one trial's parameters."""
        if model_name not in self.tuners:
            raise ValueError("No tuning run for {!r}; run tune_all first.".format(model_name))
        tuner, pipeline = self.tuners[model_name]
        self._check_fits(model_name, pipeline)
        refitted = ModelPipeline(tuner.refit_tuned(_plain(params)), pipeline.preprocessor)
        refitted.tr_idx, refitted.te_idx = self.data.tr_idx, self.data.te_idx
        refitted.prepared_for_ = pipeline.prepared_for_
        return refitted
