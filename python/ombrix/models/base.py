"""Stand-in for the platform's model engine `Model`, assembled from one mixin per concern."""

import time

from ombrix.models.diagnosis import DiagnosisMixin
from ombrix.models.interpretation import InterpretationMixin
from ombrix.models.training import TrainingMixin


class Model(TrainingMixin, InterpretationMixin, DiagnosisMixin):
    """Trains, registers, scores and explains models of one prepared data set."""

    def __init__(self, data_set, model_list=("ebm", "gaminet", "reludnn"), experiment_name=None,
                 tracking_uri="sqlite:///mlruns.db"):
        data_set.require_splits()
        self.data = data_set
        self.experiment_name = "test_" + str(time.time()) if experiment_name is None else experiment_name
        self.tracking_uri = tracking_uri
        self._setup_training(list(model_list))
        self._setup_interpretation()
        self._setup_diagnosis()
