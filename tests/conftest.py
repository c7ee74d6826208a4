"""Figures are drawn off screen and closed after every test."""

import os

os.environ["MPLBACKEND"] = "Agg"

import pytest  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("filterwarnings", "ignore:FigureCanvasAgg is non-interactive:UserWarning")


@pytest.fixture(autouse=True)
def close_figures():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")
