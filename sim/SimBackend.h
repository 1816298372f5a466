#pragma once
// A driver backend with simulated adapters. Each adapter has a description and
// a bus of simulated devices; it keeps the bus's pace with a clock (the steady
// clock unless a test drives its own), so a host that waits a fixed time reads
// what a real line would have delivered by then. Every call is recorded with its
// arguments, and any call can be made to fail with any status.
//
// The devices understand the host only at the bus's line setting (divisor 12,
// 8 data bits, 2 stop bits, no parity); at any other setting, or while a break
// is held, what the host writes reaches them as noise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/d2xx/Backend.h"
#include "protocol/Line.h"
#include "sim/Bus.h"
#include "sim/SimulatedMaster.h"

namespace sim {

// The backend's calls; the driver's device listing is two of them.
enum class Op {
  CountDevices,
  DeviceDescription,
  OpenByDescription,
  SetDivisor,
  SetDataCharacteristics,
  SetBreakOn,
  SetBreakOff,
  Write,
  GetQueueStatus,
  Read,
  Close,
  GetLatencyTimer,
  WaitForReceive,
  ReadCapture,
};
inline constexpr std::size_t OpCount = 14;

inline constexpr std::size_t NoAdapter = std::numeric_limits<std::size_t>::max();

// One call as the backend received it.
struct Call {
  Op op{};
  // The adapter it went to; NoAdapter for a count, a listing past the last
  // adapter or an open that found none.
  std::size_t adapter = NoAdapter;
  // Numbers in argument order: index, divisor, word length/stop bits/parity,
  // the count asked to read.
  std::vector<std::uint32_t> args;
  // Bytes passed in: the description to open, the data to write.
  std::string bytes;
  d2xx::FT_STATUS result = d2xx::status::Ok;

  bool operator==(const Call&) const = default;
};

class SimBackend final : public d2xx::Backend {
 public:
  using ClockSource = std::function<TimePoint()>;

  // The line settings the devices on a bus understand.
  static constexpr d2xx::USHORT BusDivisor = protocol::WindowDivisor;
  static constexpr d2xx::UCHAR BusWordLength = d2xx::EightDataBits;
  static constexpr d2xx::UCHAR BusStopBits = d2xx::TwoStopBits;
  static constexpr d2xx::UCHAR BusParity = d2xx::NoParity;
  // What every simulated adapter reports as its latency timer: the setting a
  // real adapter on this bus should have (a simulated one holds nothing back).
  static constexpr d2xx::UCHAR LatencyTimerMs = 1;

  explicit SimBackend(ClockSource clock = Clock::now);

  // Adds an adapter with devices at the given addresses and returns its index.
  // The description is kept byte for byte, any length: the driver layer clips
  // what it hands on.
  std::size_t AddAdapter(std::string description, std::vector<std::uint8_t> addresses = {});
  std::size_t AdapterCount() const { return adapters_.size(); }
  Bus& AdapterBus(std::size_t adapter) { return adapters_.at(adapter).bus; }
  bool IsOpen(std::size_t adapter) const { return adapters_.at(adapter).open; }

  // The line the devices on an adapter's bus understand (the bus's setting by
  // default); the bus then keeps that line's pace.
  void SetBusLine(std::size_t adapter, d2xx::USHORT divisor, d2xx::UCHAR wordLength, d2xx::UCHAR stopBits,
                  d2xx::UCHAR parity);
  // An adapter's serial number, its identity ("SIM<index>" unless set); it
  // opens by "serial:<number>" too. One set empty has none: it is known by
  // its USB path where it has one (opened by "usb:<path>" too), else by its
  // description.
  void SetSerialNumber(std::size_t adapter, std::string serial) { adapters_.at(adapter).serial = std::move(serial); }
  void SetUsbPath(std::size_t adapter, std::string path) { adapters_.at(adapter).usbPath = std::move(path); }
  // Pulls the adapter out: every call on its open device fails as a real
  // unplugged adapter's do, and it is not found until Replug(), which may
  // bring back another adapter under the same description (another serial
  // number).
  void Unplug(std::size_t adapter);
  void Replug(std::size_t adapter, std::optional<std::string> serial = std::nullopt);

  // Makes later calls of `op` fail with `status`: the first `after` of them
  // still succeed, then `times` fail or, by default, every one until lifted
  // (status 0 lifts the fault). A failing call has no effect, except that a
  // failing close still releases the adapter, as the driver layer forgets the
  // handle either way.
  static constexpr int Always = -1;
  void Fail(Op op, d2xx::FT_STATUS status, int times = Always, int after = 0);
  // The reason handed to the driver layer with every injected failure.
  void SetFailureDetail(std::string detail) { failureDetail_ = std::move(detail); }
  void ClearFaults();

  const std::vector<Call>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // On by default. The program's own simulated bus turns it off, so a long
  // session does not keep a record of every call.
  void SetRecording(bool on) { recording_ = on; }

  // d2xx::Backend
  d2xx::Result CountDevices(d2xx::DWORD& count) override;
  d2xx::Result DeviceDescription(d2xx::DWORD index, std::string& description) override;
  d2xx::Result OpenByDescription(const std::string& description,
                                 std::unique_ptr<d2xx::OpenDevice>& device) override;

 private:
  class Device;

  struct Adapter {
    std::string description;
    Bus bus;
    bool open = false;
    // Settings of the current open; a fresh open starts unset.
    d2xx::USHORT divisor = 0;
    d2xx::UCHAR wordLength = 0;
    d2xx::UCHAR stopBits = 0;
    d2xx::UCHAR parity = 0;
    bool breakOn = false;
    std::string serial;
    std::string usbPath;
    bool unplugged = false;
    d2xx::USHORT busDivisor = BusDivisor;
    d2xx::UCHAR busWordLength = BusWordLength;
    d2xx::UCHAR busStopBits = BusStopBits;
    d2xx::UCHAR busParity = BusParity;
    // Another master polling the bus, heard once the adapter is read as a
    // capture; it starts with the first capture read of an open.
    std::shared_ptr<SimulatedMaster> master;
  };
  struct Fault {
    d2xx::FT_STATUS status = d2xx::status::Ok;
    int remaining = 0;
    int passing = 0;
  };

  // Records the call and returns the failure injected for it, if any.
  d2xx::Result Begin(Op op, std::size_t adapter, std::vector<std::uint32_t> args = {}, std::string bytes = {});
  // Stores the result of the call recorded last.
  d2xx::FT_STATUS Finish(d2xx::FT_STATUS status);
  // One call on an open adapter: recorded, then failed as injected (with no
  // effect) or carried out by `effect`, whose status is recorded.
  template <typename Effect>
  d2xx::Result OnAdapter(Op op, std::size_t adapter, std::vector<std::uint32_t> args, std::string bytes,
                         Effect&& effect);
  // Frees the adapter for the next open; what is still on its way is lost.
  void Release(std::size_t adapter);
  bool LineUnderstood(const Adapter& a) const;
  static d2xx::AdapterIdentity IdentityOf(const Adapter& a);
  // Whether `name` opens `a`: its description, serial number or USB path.
  static bool Opens(const Adapter& a, const std::string& name);

  ClockSource clock_;
  std::vector<Adapter> adapters_;
  std::array<Fault, OpCount> faults_{};
  std::vector<Call> calls_;
  bool recording_ = true;
  std::string failureDetail_;
};

}  // namespace sim
