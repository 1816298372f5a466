/*
 * Plays the driver for adapters that exist only in memory. Opening one hands out a Device, which
 * holds the backend and an adapter index, and most of its calls pass through OnAdapter: record,
 * injected fault, unplugged check, then the effect. Written bytes and finished breaks enter the
 * adapter's Bus stamped with the backend's clock, and reads ask the bus what has arrived by that
 * clock; capture reads listen to a SimulatedMaster instead. Devices use the backend even while
 * being destroyed, so it must outlive them. No lock guards the shared adapters, faults and call
 * record, so calls must not overlap.
 */
#include "sim/SimBackend.h"

#include "device/d2xx/Divisor.h"

#include <algorithm>
#include <span>
#include <thread>
#include <utility>

namespace sim {

using d2xx::DWORD;
using d2xx::FT_STATUS;
using d2xx::Result;
using d2xx::UCHAR;
using d2xx::USHORT;
namespace status = d2xx::status;

SimBackend::SimBackend(ClockSource clock) : clock_(std::move(clock)) {}

// The index returned stays good as more adapters are added, while a reference into the vector may
// not; that is why Device keeps an index. The first adapter gets serial "SIM0", the second "SIM1".
std::size_t SimBackend::AddAdapter(std::string description, std::vector<std::uint8_t> addresses) {
  Adapter& a = adapters_.emplace_back();
  a.description = std::move(description);
  a.bus = Bus(addresses);
  a.serial = "SIM" + std::to_string(adapters_.size() - 1);
  return adapters_.size() - 1;
}

// Sets what the devices understand, not what the host has chosen; LineUnderstood compares the two.
// With 8 data bits, no parity and 2 stop bits a character is 1 + 8 + 0 + 2 = 11 bits, which at
// 250000 baud lasts 44000 ns.
void SimBackend::SetBusLine(std::size_t adapter, USHORT divisor, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  Adapter& a = adapters_.at(adapter);
  a.busDivisor = divisor;
  a.busWordLength = wordLength;
  a.busStopBits = stopBits;
  a.busParity = parity;
  // start bit, data bits, parity bit, stop bits
  const std::uint32_t bits = 1u + wordLength + (parity == d2xx::NoParity ? 0u : 1u) + (stopBits == d2xx::OneStopBit ? 1u : 2u);
  // A divisor without a baud rate falls back to the default bus rate, so the division below always
  // has a rate to work with. Traits() reports 0 for such a divisor instead.
  const std::uint32_t baud = d2xx::BaudRateForDivisor(divisor).value_or(d2xx::BaudRateForDivisor(BusDivisor).value());
  // The product needs 64 bits: 11 bits times 1,000,000,000 is already past the 32-bit range.
  a.bus.SetByteTime(std::chrono::nanoseconds(std::uint64_t{bits} * 1'000'000'000ull / baud));
}

// The open flag stays set, so even after Replug() the adapter cannot be opened again until the old
// device is closed or destroyed.
void SimBackend::Unplug(std::size_t adapter) {
  Adapter& a = adapters_.at(adapter);
  a.unplugged = true;
  a.bus.Clear();
}

void SimBackend::Replug(std::size_t adapter, std::optional<std::string> serial) {
  Adapter& a = adapters_.at(adapter);
  a.unplugged = false;
  if (serial) a.serial = std::move(*serial);
}

// Each operation holds one fault, and a new one replaces the old with its counts. With times 2 and
// after 1, the first call passes, the next two fail and the fourth passes again.
void SimBackend::Fail(Op op, FT_STATUS st, int times, int after) {
  Fault& f = faults_.at(static_cast<std::size_t>(op));
  f.status = st;
  f.remaining = st == status::Ok ? 0 : times;
  f.passing = std::max(after, 0);
}

void SimBackend::ClearFaults() { faults_ = {}; }

// The call is recorded as Ok first, and Finish() corrects the entry once the outcome is known. An
// injected failure returns before the caller has changed anything.
Result SimBackend::Begin(Op op, std::size_t adapter, std::vector<std::uint32_t> args, std::string bytes) {
  if (recording_) calls_.push_back(Call{op, adapter, std::move(args), std::move(bytes), status::Ok});
  Fault& f = faults_.at(static_cast<std::size_t>(op));
  if (f.remaining == 0) return status::Ok;
  if (f.passing > 0) {
    --f.passing;
    return status::Ok;
  }
  // A negative count is left alone, which is how Always keeps failing until the fault is lifted.
  if (f.remaining > 0) --f.remaining;
  return {Finish(f.status), failureDetail_};
}

// Writes to the newest record, so with recording on it must follow the Begin() of the same call,
// with no other call or ClearCalls() in between.
FT_STATUS SimBackend::Finish(FT_STATUS st) {
  if (recording_) calls_.back().result = st;
  return st;
}

// An injected fault comes before the unplugged check, so it sets the status and uses up its count
// even on an adapter that is pulled out.
template <typename Effect>
Result SimBackend::OnAdapter(Op op, std::size_t adapter, std::vector<std::uint32_t> args, std::string bytes,
                             Effect&& effect) {
  Result injected = Begin(op, adapter, std::move(args), std::move(bytes));
  if (!injected.Ok()) return injected;
  if (adapters_[adapter].unplugged) return {Finish(status::IoError), "the adapter was unplugged"};
  return Finish(effect(adapters_[adapter]));
}

// Dropping the master makes the next open's first capture read start a new one. The line settings
// stay as they are, since OpenByDescription resets them.
void SimBackend::Release(std::size_t adapter) {
  Adapter& a = adapters_[adapter];
  a.open = false;
  a.bus.Clear();
  a.master.reset();
}

// All four settings must match. A fresh open has them at 0, so on the default bus nothing is
// understood until both the divisor and the data characteristics have been set.
bool SimBackend::LineUnderstood(const Adapter& a) const {
  return a.divisor == a.busDivisor && a.wordLength == a.busWordLength && a.stopBits == a.busStopBits &&
         a.parity == a.busParity && !a.breakOn;
}

// One open adapter. The driver layer calls it only between its open and its
// close, so every call reaches the adapter it opened.
class SimBackend::Device final : public d2xx::OpenDevice {
 public:
  Device(SimBackend& backend, std::size_t adapter) : backend_(backend), adapter_(adapter) {}
  // A device dropped without Close() still frees its adapter, with no call recorded. The check
  // matters when a closed device is destroyed late: releasing again would free an adapter that a
  // newer device may have opened.
  ~Device() override {
    if (!closed_) backend_.Release(adapter_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Result SetDivisor(USHORT divisor) override {
    return backend_.OnAdapter(Op::SetDivisor, adapter_, {divisor}, {}, [&](Adapter& a) {
      a.divisor = divisor;
      return status::Ok;
    });
  }

  Result SetDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override {
    return backend_.OnAdapter(Op::SetDataCharacteristics, adapter_, {wordLength, stopBits, parity}, {},
                              [&](Adapter& a) {
                                a.wordLength = wordLength;
                                a.stopBits = stopBits;
                                a.parity = parity;
                                return status::Ok;
                              });
  }

  Result SetBreakOn() override {
    return backend_.OnAdapter(Op::SetBreakOn, adapter_, {}, {}, [](Adapter& a) {
      a.breakOn = true;
      return status::Ok;
    });
  }

  Result SetBreakOff() override {
    return backend_.OnAdapter(Op::SetBreakOff, adapter_, {}, {}, [this](Adapter& a) {
      // The bus learns of a break only when it ends, with the time of its end. Switching off a
      // break that was not on puts nothing on the bus.
      if (a.breakOn) a.bus.Break(backend_.clock_());
      a.breakOn = false;
      return status::Ok;
    });
  }

  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    std::string bytes;
    // The copy serves the record alone, so it is skipped when recording is off. With a count of 0
    // the data pointer is not touched.
    if (backend_.recording_ && count != 0) bytes.assign(reinterpret_cast<const char*>(data), count);
    return backend_.OnAdapter(Op::Write, adapter_, {count}, std::move(bytes), [&](Adapter& a) {
      // At a setting the devices do not share, or into a held break, the bytes
      // still go out but nobody can make sense of them.
      if (backend_.LineUnderstood(a) && count != 0) a.bus.Feed(std::span(data, count), backend_.clock_());
      // The host sees a full write even when the devices could make nothing of it.
      written = count;
      return status::Ok;
    });
  }

  Result GetQueueStatus(DWORD& rxBytes) override {
    return backend_.OnAdapter(Op::GetQueueStatus, adapter_, {}, {}, [&](Adapter& a) {
      rxBytes = static_cast<DWORD>(a.bus.Available(backend_.clock_()));
      return status::Ok;
    });
  }

  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override {
    return backend_.OnAdapter(Op::Read, adapter_, {count}, {}, [&](Adapter& a) {
      // Hands over what the bus has at this clock time without sleeping, so `read` can be less
      // than `count`. The span is built only for a count above 0.
      read = count == 0 ? 0 : static_cast<DWORD>(a.bus.Take(backend_.clock_(), std::span(data, count)));
      return status::Ok;
    });
  }

  // The bus knows when its next byte arrives: the wait sleeps until then, or
  // until the deadline when that comes first. On a clock a test moves by hand
  // the bus stands still while the wait sleeps; the wait still ends by the
  // deadline.
  Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) override {
    return backend_.OnAdapter(Op::WaitForReceive, adapter_, {}, {}, [&](Adapter& a) {
      std::size_t available = a.bus.Available(backend_.clock_());
      if (available == 0) {
        auto wait = deadline - std::chrono::steady_clock::now();
        // The deadline is on the steady clock and the next byte on the backend's clock, so each is
        // first turned into a time still to go. With 20 ms to the deadline and 3 ms to the next
        // byte, the wait is 3 ms.
        if (const std::optional<TimePoint> next = a.bus.NextReady()) wait = std::min(wait, *next - backend_.clock_());
        if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
        available = a.bus.Available(backend_.clock_());
      }
      // Reaching the deadline is no failure: the result is Ok with 0 bytes.
      rxBytes = static_cast<DWORD>(available);
      return status::Ok;
    });
  }

  // Capture reads hear the bus's other master with exact marks and times:
  // the wait sleeps until its next byte or break is complete.
  Result ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                     d2xx::CaptureChunk& chunk) override {
    return backend_.OnAdapter(Op::ReadCapture, adapter_, {static_cast<std::uint32_t>(maxBytes)}, {},
                              [&](Adapter& a) {
                                // A table's devices answer by it alone; the bus's own now
                                // and then spoil a reply.
                                if (!a.master) {
                                  // The master takes the bus's rules as they are at this first
                                  // capture read and keeps its own copy, so later changes to them
                                  // are not heard before the next open.
                                  a.master = std::make_shared<SimulatedMaster>(a.bus.Rules(), backend_.clock_(),
                                                                               !a.bus.HasTable());
                                }
                                const bool understood = backend_.LineUnderstood(a);
                                if (!a.master->Take(backend_.clock_(), maxBytes, understood, chunk)) {
                                  // NextReady() is asked only after a Take() that found nothing,
                                  // when the front stretch still has something to give.
                                  auto wait = std::min<Clock::duration>(deadline - std::chrono::steady_clock::now(),
                                                                        a.master->NextReady() - backend_.clock_());
                                  if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
                                  a.master->Take(backend_.clock_(), maxBytes, understood, chunk);
                                }
                                // A chunk left empty by the deadline still gets a time, that of
                                // the end of the wait.
                                if (chunk.bytes.empty() && chunk.marks.empty()) chunk.arrival = backend_.clock_();
                                return status::Ok;
                              });
  }
  d2xx::CaptureMarks CaptureMarksSeen() const override { return d2xx::CaptureMarks::BreaksAndErrors; }

  Result GetLatencyTimer(UCHAR& milliseconds) override {
    return backend_.OnAdapter(Op::GetLatencyTimer, adapter_, {}, {}, [&](Adapter&) {
      milliseconds = LatencyTimerMs;
      return status::Ok;
    });
  }

  // The simulated line has no transmitter to switch: every mode is taken.
  Result SetDirection(const d2xx::DirectionSetting&) override { return status::Ok; }

  // Read from the adapter on each call, so a serial number changed while the device is open shows
  // at once.
  d2xx::AdapterIdentity Identity() const override { return IdentityOf(backend_.adapters_[adapter_]); }

  // The devices understand one line only: a host at another hears no answer.
  d2xx::LineTraits Traits() const override {
    const Adapter& a = backend_.adapters_[adapter_];
    d2xx::LineTraits traits;
    traits.devicesBaud = d2xx::BaudRateForDivisor(a.busDivisor).value_or(0);
    traits.devicesWordLength = a.busWordLength;
    traits.devicesStopBits = a.busStopBits;
    traits.devicesParity = a.busParity;
    return traits;
  }

  Result Close() override {
    // The driver layer forgets the device whatever the result, so even a
    // failing close releases the adapter.
    Result result = backend_.Begin(Op::Close, adapter_);
    backend_.Release(adapter_);
    closed_ = true;
    return result;
  }

 private:
  SimBackend& backend_;
  std::size_t adapter_;
  bool closed_ = false;
};

Result SimBackend::CountDevices(DWORD& count) {
  if (Result injected = Begin(Op::CountDevices, NoAdapter); !injected.Ok()) return injected;
  // Unplugged adapters are counted too, which keeps listing indices equal to those AddAdapter()
  // returned.
  count = static_cast<DWORD>(adapters_.size());
  return Finish(status::Ok);
}

Result SimBackend::DeviceDescription(DWORD index, std::string& description) {
  const std::size_t a = index < adapters_.size() ? index : NoAdapter;
  if (Result injected = Begin(Op::DeviceDescription, a, {index}); !injected.Ok()) return injected;
  if (a == NoAdapter) return Finish(status::DeviceNotFound);
  description = adapters_[a].description;
  return Finish(status::Ok);
}

// The search runs before Begin() so that the record can name the adapter. Where several match, the
// first one added wins, and if that one is open the call fails without trying the next. `device`
// is set only on success.
Result SimBackend::OpenByDescription(const std::string& description, std::unique_ptr<d2xx::OpenDevice>& device) {
  // Adapters that are plugged in, by description, serial number or USB path.
  const auto it = std::find_if(adapters_.begin(), adapters_.end(),
                               [&](const Adapter& a) { return !a.unplugged && Opens(a, description); });
  const std::size_t a = it == adapters_.end() ? NoAdapter : static_cast<std::size_t>(it - adapters_.begin());
  if (Result injected = Begin(Op::OpenByDescription, a, {}, description); !injected.Ok()) return injected;
  if (a == NoAdapter) return Finish(status::DeviceNotFound);
  Adapter& adapter = adapters_[a];
  // One open at a time, as with a real adapter.
  if (adapter.open) return Finish(status::DeviceNotOpened);
  adapter.open = true;
  adapter.divisor = 0;
  adapter.wordLength = 0;
  adapter.stopBits = 0;
  adapter.parity = 0;
  adapter.breakOn = false;
  // Each open starts with an empty input queue, as the other backends' do.
  adapter.bus.Clear();
  device = std::make_unique<Device>(*this, a);
  return Finish(status::Ok);
}

d2xx::AdapterIdentity SimBackend::IdentityOf(const Adapter& a) {
  if (!a.serial.empty()) return d2xx::AdapterIdentity::SerialNumber(a.serial);
  if (!a.usbPath.empty()) return d2xx::AdapterIdentity::UsbPath(a.usbPath);
  return {};
}

// The whole name is tried as a description first, so a description that itself looks like
// "serial:..." still opens its adapter.
bool SimBackend::Opens(const Adapter& a, const std::string& name) {
  if (a.description == name) return true;
  const d2xx::OpenName open = d2xx::ParseOpenName(name);
  switch (open.by) {
    case d2xx::OpenName::By::SerialNumber: return open.value == a.serial;
    case d2xx::OpenName::By::UsbPath: return open.value == a.usbPath;
    case d2xx::OpenName::By::Description: break;
  }
  return false;
}

}  // namespace sim
