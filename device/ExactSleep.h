#pragma once
// A pause of an exact length, for the line's timings (the break before a
// frame, a gap inside one): never shorter than asked, and as little longer as
// the OS allows, without holding the CPU.

#include <chrono>

namespace device {

void SleepExactly(std::chrono::microseconds d);

}  // namespace device
