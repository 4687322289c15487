# Window benchmarks.
