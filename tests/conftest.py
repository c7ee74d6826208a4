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


@pytest.fixture
def recorder(monkeypatch):
    """What the panels send to the notebook, area by area (see panel_recorder.py).

    `recorder.watch(module)` also records the module's own `display` and `clear_output`.
    """
    from panel_recorder import Recorder

    return Recorder().install(monkeypatch)


# xgboost spreads each fit over every processor; on a machine shared with other work that turns
# the small fits of the tests into a crawl. Set before any test module loads it.
os.environ.setdefault("OMP_NUM_THREADS", "1")
