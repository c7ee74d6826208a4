"""The engine's interpretation of registered models (feature and effect importance, shapes, local views)."""


class InterpretationMixin:
    """What the engine explains about its registered models."""

    def _setup_interpretation(self):
        """Creates the interpretation state of a new engine."""
