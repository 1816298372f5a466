#include "device/ExactSleep.h"

#include <cerrno>
#include <ctime>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace device {
namespace {

#ifdef __linux__
// The kernel lets a sleeping thread wake up late by its timer slack (50 us
// by default) to gather wake-ups; a pause of the line's wants its length.
// A thread that makes one keeps its slack at the least from then on (a
// run's thread, or the window's for its Send: their timed waits are the
// line's), which spares two system calls a pause.
constexpr unsigned long LeastTimerSlackNanoseconds = 1;

void WakeUpExactly() {
  thread_local bool exact = false;
  if (exact) return;
  prctl(PR_SET_TIMERSLACK, LeastTimerSlackNanoseconds, 0, 0, 0);
  exact = true;
}
#else
void WakeUpExactly() {}
#endif

}  // namespace

void SleepExactly(std::chrono::microseconds d) {
  if (d.count() <= 0) return;
  WakeUpExactly();
  // To an absolute deadline, so a signal that wakes the thread early cannot
  // shorten the pause nor stretch it when it goes back to sleep.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long ns = static_cast<long long>(deadline.tv_nsec) + static_cast<long long>(d.count()) * 1000;
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace device
