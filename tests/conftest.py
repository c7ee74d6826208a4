"""Figures are drawn off screen and closed after every test."""

import os
import pathlib
import subprocess
import sys

os.environ["MPLBACKEND"] = "Agg"

import pytest  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("filterwarnings", "ignore:FigureCanvasAgg is non-interactive:UserWarning")


# The unit tests run first, then the example notebook in a real kernel, then that notebook in the
# browser (the README's order): a slow or broken notebook does not hold back the quick answers.
LAST = ["test_workflow_notebook.py", "test_browser.py"]


def pytest_collection_modifyitems(items):
    items.sort(key=lambda item: LAST.index(item.path.name) + 1 if item.path.name in LAST else 0)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    import matplotlib.pyplot as plt

    plt.close("all")


@pytest.fixture
def recorder(monkeypatch):
    """What the panels send to the notebook, area by area (see support/panel_recorder.py).

    `recorder.watch(module)` also records the module's own `display` and `clear_output`.
    """
    from support.panel_recorder import Recorder

    return Recorder().install(monkeypatch)


@pytest.fixture(scope="session")
def migrated_mlflow_store(tmp_path_factory):
    """An empty MLflow SQLite store, migrated once per session (migrations take seconds)."""
    import mlflow

    path = tmp_path_factory.mktemp("mlflow") / "mlruns.db"
    mlflow.MlflowClient(tracking_uri=f"sqlite:///{path}").search_experiments()
    return path


def _forget_mlflow_stores():
    # mlflow keeps one store, and one database engine, per tracking URI; "sqlite:///mlruns.db"
    # names another file in every test's directory, so both caches are emptied around a test.
    from mlflow.store.tracking.sqlalchemy_store import SqlAlchemyStore
    from mlflow.tracking._tracking_service import utils

    utils._tracking_store_registry._get_store_with_resolved_uri.cache_clear()
    engines = getattr(SqlAlchemyStore, "_engine_map", {})
    for engine in engines.values():
        engine.dispose()
    engines.clear()


@pytest.fixture
def empty_mlflow_dir(tmp_path, monkeypatch):
    """A fresh working directory with no tracking store in it; mlflow's store caches forgotten around the test."""
    import mlflow

    monkeypatch.chdir(tmp_path)
    _forget_mlflow_stores()
    previous = mlflow.get_tracking_uri()
    yield tmp_path
    mlflow.set_tracking_uri(previous)
    _forget_mlflow_stores()


@pytest.fixture
def mlflow_store(migrated_mlflow_store, empty_mlflow_dir):
    """A copy of the migrated store as ./mlruns.db of a fresh working directory; yields its path."""
    import shutil

    path = empty_mlflow_dir / "mlruns.db"
    shutil.copyfile(migrated_mlflow_store, path)
    return path


# xgboost spreads each fit over every processor; on a machine shared with other work that turns
# the small fits of the tests into a crawl. Set before any test module loads it.
os.environ.setdefault("OMP_NUM_THREADS", "1")


@pytest.fixture(scope="session")
def executed_workflow(tmp_path_factory):
    """The example notebook run by its runner (examples/run_workflow.py) in a process of its own.

    Returns the path of the executed notebook, widget state included. The runner's kernel is this
    interpreter's (see support/jupyter_env.py). A process of its own keeps the kernel client apart from
    whatever the unit tests left in this one.
    """
    from support.jupyter_env import jupyter_env

    root = pathlib.Path(__file__).resolve().parent.parent
    out = tmp_path_factory.mktemp("workflow")
    log_path = out / "runner.log"
    with open(log_path, "wb") as log:
        try:
            code = subprocess.run([sys.executable, str(root / "examples" / "run_workflow.py"), str(out)],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=jupyter_env(),
                                  cwd=root, timeout=600).returncode
        except subprocess.TimeoutExpired:
            code = "no end within 600 s"
    if code != 0:
        tail = log_path.read_text(errors="replace")[-4000:]
        pytest.fail(f"the example notebook's runner failed ({code}); the end of {log_path}:\n{tail}")
    return out / "workflow.ipynb"
