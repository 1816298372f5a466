#pragma once
// The simulation's time: the steady clock's points, though nothing in the
// model reads the clock itself; every call is told the time.

#include <chrono>

namespace sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace sim
