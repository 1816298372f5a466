#include "device/ExactSleep.h"

#include <windows.h>
#include <timeapi.h>

#include <thread>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace device {
namespace {

// A sleeping thread wakes up to a timer tick late, and the default tick is
// about 15.6 ms: a 1 ms break would last sixteen. The last stretch is waited
// on the clock.
constexpr std::chrono::microseconds WakeSlack{150};

// A high-resolution waitable timer (Windows 10 1803 and later) wakes within a
// fraction of a millisecond whatever the tick; one a thread, kept while it
// lives. Null where the system has none.
class HighResolutionTimer {
 public:
  HighResolutionTimer()
      : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}
  ~HighResolutionTimer() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }
  HighResolutionTimer(const HighResolutionTimer&) = delete;
  HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;

  // False where the timer could not be set: nothing was waited.
  bool Wait(std::chrono::microseconds d) {
    if (timer_ == nullptr) return false;
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(d.count()) * 10;  // relative, in 100 ns
    if (!SetWaitableTimerEx(timer_, &due, 0, nullptr, nullptr, nullptr, 0)) return false;
    return WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE timer_;
};

// Sleeps for `d`, and later by what the system's wake-up adds.
void SleepAbout(std::chrono::microseconds d) {
  thread_local HighResolutionTimer timer;
  if (timer.Wait(d)) return;
  // Older systems: 1 ms ticks while we sleep.
  timeBeginPeriod(1);
  std::this_thread::sleep_for(d);
  timeEndPeriod(1);
}

}  // namespace

void SleepExactly(std::chrono::microseconds d) {
  if (d.count() <= 0) return;
  const auto until = std::chrono::steady_clock::now() + d;
  if (d > WakeSlack) SleepAbout(d - WakeSlack);
  while (std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace device
