"""Runs the example workflow notebook in a real kernel and writes it as a standalone HTML page.

    python examples/run_workflow.py [OUTPUT_DIR]

The notebook runs with its working directory in OUTPUT_DIR (default: build/workflow), where
the tracking store mlruns.db lands too. The executed notebook (with its widget state) and the
page are written there, and the page's path is printed. Exits non-zero when a cell fails.
"""

import pathlib
import queue
import sys
import time

import nbformat
from nbclient import NotebookClient
from nbconvert import HTMLExporter

HERE = pathlib.Path(__file__).resolve().parent
NOTEBOOK = HERE / "workflow.ipynb"


def wake_often(channel, interval=1.0):
    """Makes `channel.get_msg` wait in steps of `interval` seconds up to its timeout.

    Now and then the wait on a channel's socket is not woken by a message that has arrived (seen
    here on a loaded machine: a cell's reply sent after 4 s, received when the 300 s wait ran
    out). Every wait ends with a look at the socket, so short steps read such a message within a step.
    """
    get_msg = channel.get_msg

    async def get_msg_in_steps(timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            step = interval if deadline is None else max(0.0, min(interval, deadline - time.monotonic()))
            try:
                return await get_msg(timeout=step)
            except queue.Empty:
                if deadline is not None and time.monotonic() >= deadline:
                    raise

    channel.get_msg = get_msg_in_steps


def execute(output_dir, timeout=300):
    """Executes the notebook with its working directory in `output_dir`; returns the executed notebook."""
    output_dir.mkdir(parents=True, exist_ok=True)
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    cells = sum(cell.cell_type == "code" for cell in notebook.cells)
    started = [time.monotonic()]

    def kernel_started(**_):
        wake_often(client.kc.shell_channel)
        wake_often(client.kc.iopub_channel)

    def progress(cell, cell_index, **_):
        if cell.cell_type == "code":
            print(f"cell {cell_index}: {time.monotonic() - started[0]:.1f} s", file=sys.stderr, flush=True)
        started[0] = time.monotonic()

    client = NotebookClient(notebook, timeout=timeout, startup_timeout=300, kernel_name="python3",
                            store_widget_state=True,
                            resources={"metadata": {"path": str(output_dir)}},
                            on_notebook_start=kernel_started, on_cell_executed=progress)
    print(f"running {cells} cells of {NOTEBOOK.name}", file=sys.stderr, flush=True)
    client.execute()
    return notebook


def write_page(notebook, output_dir):
    """Writes the executed notebook and its HTML page (widget state embedded); returns the page's path."""
    nbformat.write(notebook, output_dir / "workflow.ipynb")
    body, _ = HTMLExporter().from_notebook_node(notebook)
    page = output_dir / "workflow.html"
    page.write_text(body, encoding="utf-8")
    return page


def main(argv):
    output_dir = pathlib.Path(argv[1] if len(argv) > 1 else HERE.parent / "build" / "workflow").resolve()
    print(write_page(execute(output_dir), output_dir))


if __name__ == "__main__":
    main(sys.argv)
