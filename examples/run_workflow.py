"""Runs the example workflow notebook in a real kernel and writes it as a standalone HTML page.

    python examples/run_workflow.py [OUTPUT_DIR]

The notebook runs with its working directory in OUTPUT_DIR (default: build/workflow), where
the tracking store mlruns.db lands too. The executed notebook (with its widget state) and the
page are written there, and the page's path is printed. Exits non-zero when a cell fails.
"""

import pathlib
import sys
import time

import nbformat
from nbclient import NotebookClient
from nbconvert import HTMLExporter

HERE = pathlib.Path(__file__).resolve().parent
NOTEBOOK = HERE / "workflow.ipynb"


def execute(output_dir, timeout=300):
    """Executes the notebook with its working directory in `output_dir`; returns the executed notebook."""
    output_dir.mkdir(parents=True, exist_ok=True)
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    cells = sum(cell.cell_type == "code" for cell in notebook.cells)
    started = [time.monotonic()]

    def progress(cell, cell_index, **_):
        if cell.cell_type == "code":
            print(f"cell {cell_index}: {time.monotonic() - started[0]:.1f} s", file=sys.stderr, flush=True)
        started[0] = time.monotonic()

    client = NotebookClient(notebook, timeout=timeout, startup_timeout=300, kernel_name="python3",
                            store_widget_state=True,
                            resources={"metadata": {"path": str(output_dir)}}, on_cell_executed=progress)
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
