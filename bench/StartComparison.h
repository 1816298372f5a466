#pragma once
// Start-up figures: one kind of start against another, each a fresh process,
// run alternately so both see the same machine state.

#include <benchmark/benchmark.h>

#include <string>

// Alternates `baseline()` and `measured()` (each starts once and returns its
// seconds), timing the measured ones; reports both means (`<name>_ms`) and the
// ratio of the measured mean to the baseline's.
template <typename Baseline, typename Measured>
void AlternateStarts(benchmark::State& state, const std::string& baselineName, Baseline baseline,
                     const std::string& measuredName, Measured measured) {
  double base = 0;
  double timed = 0;
  for (auto _ : state) {
    base += baseline();
    const double t = measured();
    timed += t;
    state.SetIterationTime(t);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters[baselineName + "_ms"] = base / n * 1e3;
  state.counters[measuredName + "_ms"] = timed / n * 1e3;
  state.counters["ratio"] = timed / base;
}
