"""The type stubs installed beside the extension modules: present, true to the modules, and usable.

`mypy.stubtest` imports each installed module and compares it with its stub: every public name,
every signature (parameter names, kinds and defaults) and the class layout. A user's script is
then type-checked against the installed package as mypy finds it (through `py.typed`).
"""

import importlib.util
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

CMAKE = pathlib.Path(__file__).resolve().parents[1] / "CMakeLists.txt"
# Every module the build declares, so that a new one without its stub fails here.
MODULES = sorted(
    "ombrix." + m.replace("/", ".") for m in re.findall(r"^ombrix_add_module\(([\w/]+)", CMAKE.read_text(), re.M)
)

# Differences that the stubs keep on purpose; stubtest fails on an entry that no longer matches.
ALLOWLIST = {
    # The runtime default of `model_name_list` is an empty list, but the panel looks its model keys
    # up in it (`Experiment` passes {"ebm": "EBM", ...}); the stub types it as the mapping it must be.
    "ombrix.dashboard.trainerdeck.ModelTrainingPanel.__init__",
}

# pandas and ipywidgets ship no type information of their own: their names are `Any` here, as
# they are for a user without pandas-stubs.
MYPY_CONFIG = """\
[mypy]
[mypy-pandas.*,ipywidgets.*]
ignore_missing_imports = True
"""


def run_mypy_tool(args, cwd):
    # From a scratch folder, so that neither the checkout nor a cache of another run is read.
    done = subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True, timeout=900)
    return done.returncode, done.stdout + done.stderr


@pytest.fixture
def mypy_config(tmp_path):
    path = tmp_path / "mypy.ini"
    path.write_text(MYPY_CONFIG)
    return path


@pytest.mark.parametrize("module", MODULES)
def test_stub_is_installed_beside_its_module(module):
    spec = importlib.util.find_spec(module)
    assert spec is not None and spec.origin, f"{module} is not installed"
    origin = pathlib.Path(spec.origin)
    assert origin.with_name(module.rsplit(".", 1)[1] + ".pyi").is_file(), f"no stub beside {origin}"
    package_root = origin.parents[len(module.split(".")) - 2]
    assert (package_root / "py.typed").is_file(), f"no py.typed marker in {package_root}"


def test_stubs_match_the_modules(tmp_path, mypy_config):
    assert MODULES, f"no module found in {CMAKE}"
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("\n".join(sorted(ALLOWLIST)) + "\n")
    code, output = run_mypy_tool(
        ["mypy.stubtest", "--mypy-config-file", str(mypy_config), "--allowlist", str(allowlist), *MODULES], tmp_path
    )
    assert code == 0, output


# Each line marked `# type: ignore[code]` must be refused with that code: `--warn-unused-ignores`
# fails the run if the stubs let it through, so the check sees the stubs and not `Any`.
USER_SCRIPT = '''\
from typing import Any, assert_type

import numpy as np
import pandas as pd
from numpy.typing import NDArray

from ombrix.automl.tune import XGBOOST_DEFAULT_CONFIG, Tuner
from ombrix.dashboard.sessionhub import Experiment
from ombrix.data.intake import Intake, load_online_data
from ombrix.data.prepstage import PrepStage
from ombrix.diagnoser.frailscan import BaseSlicing, HistogramSlicing, WeakSpot
from ombrix.diagnoser.gapprobe import OverFit
from ombrix.diagnoser.jitterbench import Robustness

model: Any = object()
x = np.zeros((40, 3))
y = np.zeros(40)

spot = WeakSpot(model, feature_names=["a", "b", "c"], method="histogram", n_bins=8)
spot.fit(x, y, x, y)
assert_type(spot.diagnose(feature_name0="a"), pd.DataFrame | str)
assert_type(spot.show(feature_id0=0, figsize=(5, 4)), None)
assert_type(spot.diag, BaseSlicing)
assert_type(spot.diag.threshold, float)
assert_type(spot.feature_names, list[str])
for region in spot.diag.weak_region:
    lower: float = region["lb1"]
slicer = HistogramSlicing(model, threshold=0.5)
edges: NDArray[np.float64] = slicer.fit1d(x[:, 0], y, y)[1]
spot.fit(x, y, x)  # type: ignore[call-arg]
WeakSpot(model, n_bins="ten")  # type: ignore[arg-type]
spot.show(feature="a")  # type: ignore[call-arg]

gap = OverFit(model, n_neighbors=3)
gap.fit(x, y, x, y)
assert_type(gap.diag.detected_region, list[dict[str, Any]])

noise = Robustness({"one": model, "two": model}, round_size=5)
noise.fit(x, y)
assert_type(noise.diagnose()["mse"], NDArray[np.float64])
noise.plot_resilience(std_="0.1")  # type: ignore[arg-type]

tuner = Tuner(XGBOOST_DEFAULT_CONFIG, model, max_runs=5, search_algorithm="Random_Search")
tuner.tune(x, y)
assert_type(tuner.best_params_, dict[str, Any])
Tuner(XGBOOST_DEFAULT_CONFIG, model)  # type: ignore[call-arg]

assert_type(Intake("data.npy", file_type="npy", target_col=[-1]).load_npy(), tuple[NDArray[Any], NDArray[Any]])
assert_type(PrepStage(cfeature_index_list=[2]).get_feature_names(), list[str])
frame = load_online_data("Friedman")

exp = Experiment()
exp.intake(data=frame)
exp.data_process(target="y", test_ratio=0.3)
pipeline = exp.make_pipeline(model, normalize_strategy="unit_norm")
exp.register(pipeline, "tree")
exp.model_compare("tree", "other")
exp.data_process(cv_fold="5")  # type: ignore[arg-type]
'''


def test_user_script_type_checks_against_the_stubs(tmp_path, mypy_config):
    script = tmp_path / "first_session.py"
    script.write_text(USER_SCRIPT)
    code, output = run_mypy_tool(
        ["mypy", "--config-file", str(mypy_config), "--strict", "--warn-unused-ignores", str(script)], tmp_path
    )
    assert code == 0, output
