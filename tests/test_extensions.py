"""Every deliverable that exists is a compiled extension module exporting PyInit_<name>."""

import ctypes
import importlib
import importlib.machinery
import importlib.util

import pathlib
import re

import pytest

DELIVERABLES = [
    "dashboard.sessionhub", "dashboard.tabledeck", "dashboard.trainerdeck", "dashboard.insightdeck",
    "dashboard.checkupdeck", "dashboard.versusdeck", "dashboard.widgets", "dashboard.css",
    "diagnoser.frailscan", "diagnoser.gapprobe", "diagnoser.jitterbench", "automl.tune",
    "data.intake", "data.prepstage",
]
# What the build declares must be installed.
CMAKE = pathlib.Path(__file__).resolve().parents[1] / "CMakeLists.txt"
BUILT = {m.replace("/", ".") for m in re.findall(r"^ombrix_add_module\(([\w/]+)", CMAKE.read_text(), re.M)}


def test_build_declares_only_deliverables():
    assert BUILT and BUILT <= set(DELIVERABLES)


@pytest.mark.parametrize("path", DELIVERABLES)
def test_deliverable_is_an_extension_module(path):
    spec = importlib.util.find_spec(f"ombrix.{path}")
    if spec is None:
        assert path not in BUILT, f"ombrix.{path} is not installed"
        pytest.skip(f"ombrix.{path} is not built yet")
    assert isinstance(spec.loader, importlib.machinery.ExtensionFileLoader), spec.origin
    name = path.rsplit(".", 1)[1]
    assert hasattr(ctypes.CDLL(spec.origin), f"PyInit_{name}")
    assert importlib.import_module(f"ombrix.{path}").__file__ == spec.origin
