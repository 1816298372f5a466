#include "exchange/session/AdapterSession.h"

#include <algorithm>

#include "device/CaptureDevice.h"
#include "device/D2XXUnit.h"
#include "device/ExactSleep.h"
#include "exchange/records/FirstFailure.h"

namespace exchange {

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

std::string DevicesLineNotice(const protocol::LineSetting& line, std::uint32_t baud,
                              const protocol::LineSetting& devices) {
  const std::string framing = protocol::FramingText(line);
  const std::string theirs = protocol::FramingText(devices);
  if (baud == devices.baud && framing == theirs) return {};
  return "the simulated devices listen at " + std::to_string(devices.baud) + " baud " + theirs + ", not " +
         std::to_string(baud) + " baud " + framing + ": they hear nothing of what is sent";
}

std::string SameAdapter::OpenName(bool afterOutage) const {
  if (afterOutage && known_) {
    if (std::string own = identity_.ReopenName(); !own.empty()) return own;
  }
  return device_;
}

bool SameAdapter::Same(const d2xx::AdapterIdentity& identity, std::string& refusal) {
  if (!known_) {
    known_ = true;
    identity_ = identity;
    return true;
  }
  if (identity == identity_) return true;
  refusal = device_ + " is now another device (" + identity.Text() + ", not " + identity_.Text() + "): not used";
  return false;
}

AdapterSession::AdapterSession(std::string device, const protocol::LineSetting& line,
                               const d2xx::DirectionSetting& direction)
    : adapter_(std::move(device)), line_(line), direction_(direction) {}

AdapterSession::~AdapterSession() { Close(); }

AdapterOpened AdapterSession::Open() { return OpenAs(false); }

AdapterOpened AdapterSession::Reopen() { return OpenAs(true); }

AdapterOpened AdapterSession::OpenAs(bool afterOutage) {
  using namespace D2XXUnit;
  Close();
  AdapterOpened opened;
  const FT_STATUS status = Open_USB_Device_By_Device_Description(adapter_.OpenName(afterOutage));
  if (status != d2xx::status::Ok) {
    opened.result = status == d2xx::status::DeviceNotFound ? AdapterOpen::Missing : AdapterOpen::Failed;
    return opened;
  }
  if (!adapter_.Same(DeviceIdentity(), opened.refusal)) {
    const FirstFailure quiet;  // not ours to use: how its close went is no concern
    CloseDevice();
    opened.result = AdapterOpen::Other;
    return opened;
  }
  open_ = true;
  // What the port will not take of the line is told as that, before any
  // exchange, not as a failed call of every exchange after it.
  FirstFailure setting;
  const auto refuse = [&](const std::string& what) {
    opened.result = AdapterOpen::Refused;
    opened.refusal = Device() + ": the port refused " + what + ": " + setting.Text();
    Close();
    return opened;
  };
  if (SetDeviceBaudRate(line_.baud) != d2xx::status::Ok) return refuse(std::to_string(line_.baud) + " baud");
  WordLength = line_.dataBits;
  StopBits = line_.stopBits == 1 ? d2xx::OneStopBit : d2xx::TwoStopBits;
  // FT_SetDataCharacteristics takes the parity in the order of ours.
  Parity = static_cast<d2xx::UCHAR>(line_.parity);
  if (SetDeviceDataCharacteristics() != d2xx::status::Ok) return refuse("the framing " + protocol::FramingText(line_));
  if (direction_.mode != d2xx::DirectionMode::Auto && SetDeviceDirection(direction_) != d2xx::status::Ok) {
    return refuse("its direction control");
  }
  const d2xx::LineTraits traits = DeviceLineTraits();
  capabilities_ = {traits.lineTime, DeviceCaptureMarks(), traits.modemLines, ActualBaudRate, {}};
  if (traits.devicesBaud != 0) {
    protocol::LineSetting devices;
    devices.baud = traits.devicesBaud;
    devices.dataBits = traits.devicesWordLength;
    devices.stopBits = traits.devicesStopBits == d2xx::OneStopBit ? 1 : 2;
    devices.parity = static_cast<protocol::Parity>(traits.devicesParity);
    capabilities_.devicesLine = devices;
  }
  opened.result = AdapterOpen::Yes;
  return opened;
}

bool AdapterSession::OpenFor(std::string& error) {
  const FirstFailure failure;
  const AdapterOpened opened = OpenAs(Known());
  if (opened.result == AdapterOpen::Yes) return true;
  if (opened.result == AdapterOpen::Other || opened.result == AdapterOpen::Refused) error = opened.refusal;
  else if (!failure.FailedWith(error)) error = Device() + ": the adapter did not open";
  Close();
  return false;
}

void AdapterSession::Close() {
  if (!open_) return;
  open_ = false;
  const FirstFailure quiet;  // a failing close has nothing left to lose
  D2XXUnit::CloseDevice();
}

std::optional<int> AdapterSession::LatencyTimerMs() const { return D2XXUnit::DeviceLatencyTimer(); }

bool AdapterSession::Break(std::chrono::microseconds length) {
  if (D2XXUnit::SetDeviceBreakOn() != d2xx::status::Ok) return false;
  device::SleepExactly(length);
  return D2XXUnit::SetDeviceBreakOff() == d2xx::status::Ok;
}

std::uint32_t AdapterSession::WriteOut(std::uint32_t count) { return D2XXUnit::WriteDevice(count); }

std::uint32_t AdapterSession::Write(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), D2XXUnit::OutBuffer.size());
  std::copy_n(bytes.begin(), n, D2XXUnit::OutBuffer.begin());
  return D2XXUnit::WriteDevice(static_cast<std::uint32_t>(n));
}

std::uint32_t AdapterSession::WaitForReceive(std::chrono::steady_clock::time_point deadline) {
  D2XXUnit::WaitDeviceQueueStatus(deadline);
  return D2XXUnit::RxQueueCount;
}

std::uint32_t AdapterSession::Read(std::uint32_t count) { return D2XXUnit::ReadDevice(count); }

std::uint32_t AdapterSession::DrainInput(int rounds) {
  std::uint32_t dropped = 0;
  for (int round = 0; round < rounds; ++round) {
    if (D2XXUnit::GetDeviceQueueStatus() != d2xx::status::Ok || D2XXUnit::RxQueueCount == 0) break;
    const std::uint32_t n = D2XXUnit::ReadDevice(D2XXUnit::RxQueueCount);
    if (n == 0) break;
    dropped += n;
  }
  return dropped;
}

bool AdapterSession::ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                                 d2xx::CaptureChunk& chunk) {
  return D2XXUnit::ReadDeviceCapture(deadline, maxBytes, chunk) == d2xx::status::Ok;
}

}  // namespace exchange
