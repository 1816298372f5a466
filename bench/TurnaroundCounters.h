#pragma once
// A served device's turnarounds beyond the asked delay, as the serve
// benchmarks report them: answers, median, p99 and the longest, in us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

inline void ReportTurnaroundsOver(benchmark::State& state, std::vector<std::int64_t> overUs) {
  if (overUs.empty()) {
    state.SkipWithError("no answer went out");
    return;
  }
  std::sort(overUs.begin(), overUs.end());
  state.counters["answers"] = static_cast<double>(overUs.size());
  state.counters["median_over_us"] = static_cast<double>(overUs[overUs.size() / 2]);
  state.counters["p99_over_us"] = static_cast<double>(overUs[overUs.size() * 99 / 100]);
  state.counters["max_over_us"] = static_cast<double>(overUs.back());
}
