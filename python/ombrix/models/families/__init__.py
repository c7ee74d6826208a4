"""The interpretable model families the engine trains, recognised by their class names."""

from interpret.glassbox import ExplainableBoostingClassifier, ExplainableBoostingRegressor

from ombrix.models.families.gaminet import GAMINetClassifier, GAMINetRegressor
from ombrix.models.families.reludnn import ReluDNNClassifier, ReluDNNRegressor

FAMILY_CLASSES = {
    "ebm": (ExplainableBoostingRegressor, ExplainableBoostingClassifier),
    "gaminet": (GAMINetRegressor, GAMINetClassifier),
    "reludnn": (ReluDNNRegressor, ReluDNNClassifier),
}

__all__ = ["ExplainableBoostingRegressor", "ExplainableBoostingClassifier", "GAMINetRegressor",
           "GAMINetClassifier", "ReluDNNRegressor", "ReluDNNClassifier", "FAMILY_CLASSES"]
