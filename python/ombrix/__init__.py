"""ombrix: a notebook toolbox for machine learning on tabular data.

The working modules are C++ extension modules in the subpackages ``dashboard``,
``diagnoser``, ``automl`` and ``data``; import them by their full path, for example
``from ombrix.diagnoser.frailscan import WeakSpot``.
"""

__version__ = "0.1.0"
