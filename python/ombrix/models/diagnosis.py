"""The engine's diagnosis of registered models (accuracy, residuals, weak spots, reliability, robustness)."""


class DiagnosisMixin:
    """What the engine measures about its registered models."""

    def _setup_diagnosis(self):
        """Creates the diagnosis state of a new engine."""
