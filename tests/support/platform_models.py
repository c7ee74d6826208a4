"""Small prepared data sets and quickly trained engines for the tests of the engine and of the panels."""

import numpy as np
import pandas as pd

from ombrix.data.base import DataSet
from ombrix.models.base import Model

FAMILIES = ("ebm", "gaminet", "reludnn")
DISPLAY_NAMES = {"ebm": "EBM", "gaminet": "GAMI-Net", "reludnn": "ReLU-DNN"}

# Family settings that train a few hundred rows in well under a second each.
FAST_SETTINGS = dict(ebm_interactions=2, ebm_outer_bags=1, ebm_max_bins=32, ebm_max_interaction_bins=8,
                     gami_interactions=2, gami_max_epochs=[40, 40, 40], gami_subnet_size_main_effect=[8],
                     gami_subnet_size_interaction=[4, 4], relu_layer=[8], relu_epochs=40, relu_batch=100,
                     relu_earlystop_thres=5)


def regression_frame(n=300, seed=0):
    """Two numeric features, one categorical, a numeric target "y" last."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"age": rng.uniform(20, 70, n), "income": rng.lognormal(3, 0.5, n),
                          "city": rng.choice(["Lyon", "Oslo", "Pune"], n)})
    frame["y"] = (np.sin(frame["age"] / 10) + np.log(frame["income"]) + (frame["city"] == "Oslo")
                  + rng.normal(0, 0.1, n))
    return frame


def classification_frame(n=300, seed=0):
    """The same features with a two-class target "label" ("no", "yes") last."""
    frame = regression_frame(n, seed)
    y = frame.pop("y")
    frame["label"] = np.where(y > y.median(), "yes", "no")
    return frame


def user_table(n=100, seed=0, last="y"):
    """A table as a user brings it: "y" (numeric, last) has 6 gaps, "flag" (two labels) 4, "kind" three labels."""
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({"a": rng.uniform(size=n), "b": rng.normal(size=n), "kind": rng.choice(["p", "q", "r"], n),
                          "flag": rng.choice(["no", "yes"], n)})
    table["y"] = table["a"] + (table["kind"] == "q") + rng.normal(0, 0.1, n)
    table.loc[[1, 7, 30, 31, 64, 99], "y"] = np.nan
    table.loc[[2, 50, 51, 80], "flag"] = np.nan
    return table[[c for c in table if c != last] + [last]]


def text_first_frame(n=300, seed=0, task="Regression"):
    """A text column first, then the numbers, a 0/1 flag (prepared as categorical) and the target
    last: the features' order in the table differs from the order the preprocessing puts them in."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"city": rng.choice(["Lyon", "Oslo", "Pune"], n), "age": rng.uniform(20, 70, n),
                          "member": rng.integers(0, 2, n), "income": rng.lognormal(3, 0.5, n)})
    y = (np.sin(frame["age"] / 10) + np.log(frame["income"]) + (frame["city"] == "Oslo") + frame["member"]
         + rng.normal(0, 0.1, n))
    frame["y"] = y if task == "Regression" else np.where(y > y.median(), "yes", "no")
    return frame


def prepared(frame, target=None, task_type=None, test_ratio=0.2, cv_fold=3, random_state=0, inactive=()):
    """A data set taken through data_prepare, preprocessing and prepare_splits."""
    data = DataSet(data=frame)
    data.data_prepare(inactive_feature=list(inactive), target_feature=target or data.columns[-1],
                      task_type=task_type)
    data.preprocessing(normalize_strategy="minmax")
    data.prepare_splits(test_ratio=test_ratio, cv_fold=cv_fold, random_state=random_state)
    return data


def fast_engine(data, families=FAMILIES, **settings):
    """An engine whose families use FAST_SETTINGS (updated by `settings`); EBM fits in one process."""
    engine = Model(data, model_list=list(families), experiment_name="test_engine")
    engine.model_config_setting(**dict(FAST_SETTINGS, **settings))
    engine.model_config["ebm"]["n_jobs"] = 1
    return engine


def trained_engine(data, families=FAMILIES, register=True, **settings):
    """An engine that has trained each family under its display name, and registered it when asked."""
    engine = fast_engine(data, families, **settings)
    for key, entry in engine.model_prepare().items():
        engine.custom_model_dict[DISPLAY_NAMES[key]] = entry
        engine.singlerun(DISPLAY_NAMES[key])
        if register:
            engine.register_model(entry["pipeline"], name=DISPLAY_NAMES[key])
    return engine
