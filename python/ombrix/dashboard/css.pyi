"""The dashboard's style sheet."""

import ipywidgets

def css_class() -> ipywidgets.HTML: ...
