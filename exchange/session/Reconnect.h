#pragma once
// An adapter that goes away and comes back. A run, a capture and a serve
// each hold one adapter (AdapterSession), and after an outage they wait for
// it in the same steps: the stop that ends the wait, the steps of the wait,
// and the texts that tell how it went.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace exchange {

// A lost adapter is looked for at once, then after this, twice as long each
// time, up to the longest step.
inline constexpr std::chrono::milliseconds FirstReconnectStep{50};
inline constexpr std::chrono::milliseconds LongestReconnectStep{1000};
// How long is waited for a lost adapter when it is waited for until it is
// back (or the wait is stopped).
inline constexpr std::chrono::seconds ReconnectForEver = std::chrono::seconds::max();

// A stop that any thread may give (an interrupt) and that ends a wait at
// once.
class StopSignal {
 public:
  void Stop();
  bool Stopped() const { return stopped_.load(); }
  // Waits `d`; false, at once, when stopped.
  bool WaitFor(std::chrono::steady_clock::duration d);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable stop_;
};

// Tries `reopen` until it has the adapter back: at once, then at growing
// steps, until `limit` has passed since `lost` (no try at all for zero) or
// `pause`, which waits the time it is given, returns false (a stop).
bool WaitForAdapter(std::chrono::steady_clock::time_point lost, std::chrono::seconds limit,
                    const std::function<bool()>& reopen,
                    const std::function<bool(std::chrono::steady_clock::duration)>& pause);

// "the adapter is back after 830 ms".
std::string AdapterBackText(std::chrono::steady_clock::duration gap);
// " and did not come back within 10 s"; nothing when it was not waited for
// or waited for until it is back.
std::string NotBackText(std::chrono::seconds limit);

}  // namespace exchange
