#include "device/ExactSleep.h"

#include <thread>

namespace device {
namespace {

// Windows wakes a sleeping thread up to a timer tick late: the last stretch
// is waited on the clock.
constexpr std::chrono::microseconds WakeSlack{150};

}  // namespace

void SleepExactly(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  if (d > WakeSlack) std::this_thread::sleep_for(d - WakeSlack);
  while (std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace device
