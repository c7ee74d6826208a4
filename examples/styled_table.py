"""Writes a styled example table to an HTML file and prints its path.

Run after installing the package: ``python examples/styled_table.py [output.html]``.
"""

import pathlib
import sys

from sklearn.datasets import load_iris

from ombrix.dashboard.css import css_class
from ombrix.dashboard.widgets import OmWidget


def main(path):
    iris = load_iris(as_frame=True).frame
    summary = iris.groupby("target").mean().reset_index()
    page = "\n".join([
        "<!DOCTYPE html>",
        "<html><head><meta charset='utf-8'><title>ombrix example table</title></head><body>",
        css_class().value,
        "<h4>Mean measurements per iris class</h4>",
        OmWidget.table(summary, hightlight_row=2).value,
        OmWidget.divider().value,
        "<h4>First rows, the second one greyed</h4>",
        OmWidget.table_without_row_number(iris.head(), prefix="", exclude_list=[False, True]).value,
        "</body></html>",
    ])
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(page, encoding="utf-8")
    print(f"Wrote {path.resolve()}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "out/example_table.html"))
