"""Stand-in for the platform's notebook utilities: notebook and Colab detection, and the style hook."""

import sys

from IPython import get_ipython
from IPython.display import HTML, Javascript, display


def is_notebook():
    """True inside a notebook kernel (a shell that talks to a front-end over ZMQ)."""
    shell = get_ipython()
    return shell is not None and getattr(shell, "kernel", None) is not None


def is_colab():
    """True inside Google Colab."""
    return "google.colab" in sys.modules


def dispaly_css(*_event_info):
    """Puts the dashboard's style sheet into the page; usable as a "pre_run_cell" handler."""
    from ombrix.dashboard.css import css_class

    display(HTML(css_class().value))


def expand_colab_cell_height():
    """In Colab, lets the running cell's output grow to show a tall panel whole; elsewhere a no-op."""
    if is_colab():
        display(Javascript("google.colab.output.setIframeHeight(0, true, {maxHeight: 5000})"))
