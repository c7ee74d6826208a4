"""Weak-spot, overfit/underfit and robustness diagnosers."""
