"""The model engine and the interpretable model families."""
