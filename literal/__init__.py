"""The slicers, detectors and the Pareto front written step by step in numpy and the libraries they
stand on: what the tests and the benchmarks compare the native code against."""
