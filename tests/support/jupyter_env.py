"""The environment a kernel or a JupyterLab server started by the tests runs in: this interpreter's."""

import os
import pathlib
import sys


def jupyter_env(scratch=None):
    """os.environ for a child that must run this interpreter's kernel, with figures drawn inline.

    The venv's bin comes first on PATH, so the "python" of a kernel spec is this interpreter. A venv
    made with --system-site-packages sees the base interpreter's packages but not their data files
    (nbconvert's templates, JupyterLab's widget manager extension), so their folder is added to
    JUPYTER_PATH. With `scratch`, JupyterLab's settings and workspaces live there, not in the home
    folder, so no tab of an earlier session is reopened.
    """
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}  # conftest's Agg is for this process
    env["PATH"] = os.pathsep.join([os.path.dirname(sys.executable), env.get("PATH", "")])
    config = pathlib.Path(sys.prefix, "pyvenv.cfg")
    if (sys.prefix != sys.base_prefix and config.exists()
            and "include-system-site-packages = true" in config.read_text()):
        shared = os.path.join(sys.base_prefix, "share", "jupyter")
        env["JUPYTER_PATH"] = os.pathsep.join(p for p in [env.get("JUPYTER_PATH", ""), shared] if p)
    if scratch is not None:
        for name in ["JUPYTER_CONFIG_DIR", "JUPYTERLAB_SETTINGS_DIR", "JUPYTERLAB_WORKSPACES_DIR"]:
            env[name] = str(pathlib.Path(scratch, name.lower()))
    return env
