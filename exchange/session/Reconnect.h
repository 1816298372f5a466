#pragma once
// An adapter that goes away and comes back. A run, a capture and a serve
// each hold one adapter, known by its identity at the first open (its USB
// serial number, else its USB path, else its device; a pseudo-terminal also
// by when it was made), and after an outage they take back that adapter
// only, never whatever took its name. They wait for it in the same steps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "device/d2xx/D2xx.h"
#include "protocol/Line.h"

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

// The adapter that was first opened under a name.
class AdapterIdentity {
 public:
  explicit AdapterIdentity(std::string device) : device_(std::move(device)) {}
  const std::string& Device() const { return device_; }
  // What to open: after an outage the serial number where the adapter has
  // one, so that of several adapters with one description it gets its own.
  const std::string& OpenName(bool afterOutage) const;
  // After an open: whether it is the adapter first opened (the first open
  // makes it that one); the refusal in `refusal` when it is not.
  bool Same(const std::string& identity, std::string& refusal);
  bool Known() const { return known_; }
  // Empty where the driver cannot tell.
  const std::string& Identity() const { return identity_; }

 private:
  std::string device_;
  bool known_ = false;
  std::string identity_;
};

enum class AdapterOpen : std::uint8_t {
  Yes,
  Missing,  // nothing under its name
  Failed,   // it would not open, or it refused the line setting
  Other,    // another adapter has its name: closed again
};

struct AdapterOpened {
  AdapterOpen result = AdapterOpen::Failed;
  // The device layer holds it open (after Yes, or a refused line setting):
  // the caller closes it.
  bool open = false;
  std::string refusal;
};

d2xx::DirectionSetting DriverDirection(protocol::Direction direction, std::chrono::microseconds before,
                                       std::chrono::microseconds after);

// Opens `identity`'s adapter through the device layer (D2XXUnit) and sets
// its rate, framing and direction (the rate it makes is then in
// D2XXUnit::ActualBaudRate). A failure is reported to the thread's error
// sink (FirstFailure takes it).
AdapterOpened OpenSameAdapter(AdapterIdentity& identity, bool afterOutage, const protocol::LineSetting& line,
                              const d2xx::DirectionSetting& direction = {});

// The same for a caller that holds the line open until it closes it (a
// capture, a served line): once it has opened, by its serial number. True
// when it is open with its line set; otherwise the reason is in `error`, and
// `open` says whether the device layer still holds it (the caller closes it).
bool OpenSameAdapterFor(AdapterIdentity& identity, const protocol::LineSetting& line,
                        const d2xx::DirectionSetting& direction, bool& open, std::string& error);

}  // namespace exchange
