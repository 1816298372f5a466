# ui benchmarks.
