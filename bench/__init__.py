"""Benchmarks, each run from the top of the checkout as a module: `python -m bench.<script>`."""
