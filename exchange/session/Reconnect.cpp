/*
 * The retry loop leaves opening and sleeping to two callbacks and keeps nothing between calls;
 * StopSignal::WaitFor fits as the pause, since its false on a stop ends the loop.
 */
#include "exchange/session/Reconnect.h"

#include <algorithm>

namespace exchange {

using SteadyClock = std::chrono::steady_clock;

void StopSignal::Stop() {
  {
    // Without the lock the flag could change between a waiter's check and its sleep, and the
    // notify would be lost.
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  stop_.notify_all();
}

bool StopSignal::WaitFor(SteadyClock::duration d) {
  std::unique_lock lock(mutex_);
  return !stop_.wait_for(lock, d, [this] { return stopped_.load(); });
}

bool WaitForAdapter(SteadyClock::time_point lost, std::chrono::seconds limit, const std::function<bool()>& reopen,
                    const std::function<bool(SteadyClock::duration)>& pause) {
  if (limit.count() <= 0) return false;
  // A wait for ever has no deadline to reach (and none to overflow).
  const bool forEver = limit == ReconnectForEver;
  const auto deadline = forEver ? SteadyClock::time_point::max() : lost + limit;
  auto step = std::chrono::duration_cast<SteadyClock::duration>(FirstReconnectStep);
  for (;;) {
    if (reopen()) return true;
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    // The last pause is cut to end at the deadline, so one more try follows it. With instant tries
    // and a 1 s limit they fall at 0, 50, 150, 350, 750 and 1000 ms.
    if (!pause(forEver ? step : std::min<SteadyClock::duration>(step, deadline - now))) return false;
    step = std::min<SteadyClock::duration>(step * 2, LongestReconnectStep);
  }
}

std::string AdapterBackText(SteadyClock::duration gap) {
  return "the adapter is back after " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()) + " ms";
}

std::string NotBackText(std::chrono::seconds limit) {
  if (limit.count() <= 0 || limit == ReconnectForEver) return {};
  return " and did not come back within " + std::to_string(limit.count()) + " s";
}

}  // namespace exchange
