#include "exchange/session/Reconnect.h"

#include <algorithm>

#include "device/D2XXUnit.h"
#include "exchange/records/FirstFailure.h"

namespace exchange {

using SteadyClock = std::chrono::steady_clock;

void StopSignal::Stop() {
  {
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

const std::string& AdapterIdentity::OpenName(bool afterOutage) const {
  return afterOutage && identity_.starts_with(d2xx::SerialNumberPrefix) ? identity_ : device_;
}

bool AdapterIdentity::Same(const std::string& identity, std::string& refusal) {
  if (!known_) {
    known_ = true;
    identity_ = identity;
    return true;
  }
  if (identity == identity_) return true;
  refusal = device_ + " is now another device (" + (identity.empty() ? "unknown" : identity) + ", not " + identity_ +
            "): not used";
  return false;
}

d2xx::DirectionSetting DriverDirection(protocol::Direction direction, std::chrono::microseconds before,
                                       std::chrono::microseconds after) {
  d2xx::DirectionSetting setting{d2xx::DirectionMode::Auto, static_cast<std::uint32_t>(before.count()),
                                 static_cast<std::uint32_t>(after.count())};
  switch (direction) {
    case protocol::Direction::Kernel: setting.mode = d2xx::DirectionMode::Kernel; break;
    case protocol::Direction::Rts: setting.mode = d2xx::DirectionMode::Rts; break;
    case protocol::Direction::RtsInverted: setting.mode = d2xx::DirectionMode::RtsInverted; break;
    case protocol::Direction::Auto: break;
  }
  return setting;
}

AdapterOpened OpenSameAdapter(AdapterIdentity& identity, bool afterOutage, const protocol::LineSetting& line,
                              const d2xx::DirectionSetting& direction) {
  using namespace D2XXUnit;
  AdapterOpened opened;
  const FT_STATUS status = Open_USB_Device_By_Device_Description(identity.OpenName(afterOutage));
  if (status != d2xx::status::Ok) {
    opened.result = status == d2xx::status::DeviceNotFound ? AdapterOpen::Missing : AdapterOpen::Failed;
    return opened;
  }
  if (!identity.Same(DeviceIdentity(), opened.refusal)) {
    const FirstFailure quiet;  // not ours to use: how its close went is no concern
    CloseDevice();
    opened.result = AdapterOpen::Other;
    return opened;
  }
  opened.open = true;
  if (SetDeviceBaudRate(line.baud) != d2xx::status::Ok) return opened;
  WordLength = line.dataBits;
  StopBits = line.stopBits == 1 ? d2xx::OneStopBit : d2xx::TwoStopBits;
  // FT_SetDataCharacteristics takes the parity in the order of ours.
  Parity = static_cast<d2xx::UCHAR>(line.parity);
  if (SetDeviceDataCharacteristics() != d2xx::status::Ok) return opened;
  if (direction.mode != d2xx::DirectionMode::Auto && SetDeviceDirection(direction) != d2xx::status::Ok) return opened;
  opened.result = AdapterOpen::Yes;
  return opened;
}

bool OpenSameAdapterFor(AdapterIdentity& identity, const protocol::LineSetting& line,
                        const d2xx::DirectionSetting& direction, bool& open, std::string& error) {
  const FirstFailure failure;
  const AdapterOpened opened = OpenSameAdapter(identity, identity.Known(), line, direction);
  open = opened.open;
  if (opened.result == AdapterOpen::Yes) return true;
  if (opened.result == AdapterOpen::Other) error = opened.refusal;
  else if (!failure.FailedWith(error)) error = identity.Device() + ": the adapter did not open";
  return false;
}

}  // namespace exchange
