#pragma once
// The adapter a job holds: a run, a capture, a served line. It opens the
// adapter by name with its line (rate, framing, direction control and its
// delays), and from then on knows it by the identity the driver gives it, so
// that after an outage it takes back that adapter only, never whatever took
// its name. It reads, writes, breaks and drains through the device layer
// (D2XXUnit, the one device in use), and tells what its line can do.
//
// Every call reports a failure to the thread's error sink as the device layer
// does (FirstFailure takes it); none of them allocates or makes a call of its
// own beyond the device layer's, so an exchange costs what its driver calls
// cost.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/d2xx/Capture.h"
#include "device/d2xx/D2xx.h"
#include "protocol/Line.h"

namespace exchange {

// What the open line can do.
struct LineCapabilities {
  // Bytes take their time on the wire: a reply cannot begin before the
  // request has reached the device. A pseudo-terminal has none.
  bool lineTime = true;
  // Which breaks and errors a capture read marks, and how exactly.
  d2xx::CaptureMarks marks = d2xx::CaptureMarks::None;
  // RTS can be switched (direction control by RTS).
  bool modemLines = false;
  // The rate the adapter really makes, the nearest it has to the one asked.
  std::uint32_t baud = 0;
  // The line the devices on the far side listen at, where the backend knows
  // it (the simulated bus).
  std::optional<protocol::LineSetting> devicesLine;
  bool operator==(const LineCapabilities&) const = default;
};

// What a host at `line` (its rate as the adapter makes it: `baud`) misses of
// the devices that listen at `devices`: "the simulated devices listen at
// 250000 baud 8N2, not 115385 baud 8N1: they hear nothing of what is sent";
// empty when they share the line.
std::string DevicesLineNotice(const protocol::LineSetting& line, std::uint32_t baud,
                              const protocol::LineSetting& devices);

d2xx::DirectionSetting DriverDirection(protocol::Direction direction, std::chrono::microseconds before,
                                       std::chrono::microseconds after);

// The adapter first opened under a name: a later open must find that one.
class SameAdapter {
 public:
  explicit SameAdapter(std::string device) : device_(std::move(device)) {}
  const std::string& Device() const { return device_; }
  // What to open: after an outage the name that picks this adapter alone
  // (its serial number or USB path) where it has one, so that of several
  // adapters with one description it gets its own.
  std::string OpenName(bool afterOutage) const;
  // After an open: whether it is the adapter first opened (the first open
  // makes it that one); the refusal in `refusal` when it is not.
  bool Same(const d2xx::AdapterIdentity& identity, std::string& refusal);
  bool Known() const { return known_; }
  // Unknown where the driver cannot tell.
  const d2xx::AdapterIdentity& Identity() const { return identity_; }

 private:
  std::string device_;
  bool known_ = false;
  d2xx::AdapterIdentity identity_;
};

enum class AdapterOpen : std::uint8_t {
  Yes,
  Missing,  // nothing under its name
  Failed,   // it would not open
  Other,    // another adapter has its name: closed again
  Refused,  // it opened, but its port refused the line setting: closed again
};

struct AdapterOpened {
  AdapterOpen result = AdapterOpen::Failed;
  // Why it is not used: another adapter under its name (after Other), or
  // what of the line its port refused, with the driver's reason (after
  // Refused: "/dev/pts/3: the port refused the framing 8E1: ...").
  std::string refusal;
};

class AdapterSession {
 public:
  AdapterSession(std::string device, const protocol::LineSetting& line, const d2xx::DirectionSetting& direction = {});
  ~AdapterSession();
  AdapterSession(const AdapterSession&) = delete;
  AdapterSession& operator=(const AdapterSession&) = delete;

  // Opens the adapter by its name and sets its line; once it has been
  // opened, only the same adapter is kept. After Yes the adapter is open
  // until Close(); a line its port refuses (a pseudo-terminal takes no
  // parity) closes it again, with what was refused.
  AdapterOpened Open();
  // After an outage: closes what is still open and opens the same adapter
  // by the name that picks it alone, where it has one.
  AdapterOpened Reopen();
  // Open, or Reopen once it is known, for a caller that tells one reason:
  // true when it is open with its line set; otherwise the reason is in
  // `error` and it is closed.
  bool OpenFor(std::string& error);
  // Closes it, if open; how the close went is no concern.
  void Close();
  bool IsOpen() const { return open_; }

  const std::string& Device() const { return adapter_.Device(); }
  // Whether an open has found it: a later failure to open is an outage.
  bool Known() const { return adapter_.Known(); }
  const d2xx::AdapterIdentity& Identity() const { return adapter_.Identity(); }
  const protocol::LineSetting& Line() const { return line_; }
  // As of the last open.
  const LineCapabilities& Capabilities() const { return capabilities_; }
  // The adapter's latency timer, where its driver can tell (no report).
  std::optional<int> LatencyTimerMs() const;

  // The calls of an exchange. Each reports a failure to the thread's error
  // sink, as the device layer's calls do: the caller's FirstFailure tells.
  // The break: on, held `length` exactly, off. False at the first failure.
  bool Break(std::chrono::microseconds length);
  // Writes the first `count` bytes of OutBuffer: the bytes written.
  std::uint32_t WriteOut(std::uint32_t count);
  // Copies `bytes` into OutBuffer (what fits) and writes them.
  std::uint32_t Write(std::span<const std::uint8_t> bytes);
  // Waits until bytes wait to be read or `deadline` passes: their count
  // (0 at the deadline).
  std::uint32_t WaitForReceive(std::chrono::steady_clock::time_point deadline);
  // Reads at most `count` waiting bytes into InBuffer: how many came.
  std::uint32_t Read(std::uint32_t count);
  // Drops what waits to be read, in `rounds` reads at most (a device that
  // never stops talking must not keep the caller): the bytes dropped.
  std::uint32_t DrainInput(int rounds);
  // A capture read (bytes, marks and their time), at most `maxBytes`.
  bool ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes, d2xx::CaptureChunk& chunk);

 private:
  AdapterOpened OpenAs(bool afterOutage);

  SameAdapter adapter_;
  protocol::LineSetting line_;
  d2xx::DirectionSetting direction_;
  bool open_ = false;
  LineCapabilities capabilities_;
};

}  // namespace exchange
