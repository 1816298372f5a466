#include "ui/Sleep.h"

#include <cerrno>
#include <ctime>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace ui {
namespace {

#ifdef __linux__
// The kernel may let a sleep run on by the thread's timer slack (50 us by
// default) to batch wake-ups; the line's pauses want their exact length. The
// slack is held at its minimum while one runs, then given back.
constexpr unsigned long MinimumTimerSlackNanoseconds = 1;

class ExactWakeUp {
 public:
  ExactWakeUp() : previous_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    prctl(PR_SET_TIMERSLACK, MinimumTimerSlackNanoseconds, 0, 0, 0);
  }
  ~ExactWakeUp() {
    if (previous_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
  }
  ExactWakeUp(const ExactWakeUp&) = delete;
  ExactWakeUp& operator=(const ExactWakeUp&) = delete;

 private:
  int previous_;
};
#else
struct ExactWakeUp {};
#endif

}  // namespace

void Sleep(unsigned milliseconds) {
  const ExactWakeUp exact;
  // Sleep to an absolute deadline so a signal cannot stretch or shorten it.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace ui
