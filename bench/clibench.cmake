# Command-line and sink benchmarks.
