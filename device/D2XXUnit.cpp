#include "device/D2XXUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "device/d2xx/OpenName.h"

namespace D2XXUnit {
namespace {

// Suffixes for statuses 1..17, each with its own leading space. 8 and 9 have no
// dash and 17 has a space before its dots: the texts are shown as they stand.
constexpr std::array<std::string_view, 17> StatusSuffixes = {
    " - Invalid handle...",
    " - Device not found...",
    " - Device not opened...",
    " - General IO error...",
    " - Insufficient resources...",
    " - Invalid parameter...",
    " - Invalid baud rate...",
    " Device not opened for erase...",
    " Device not opened for write...",
    " - Failed to write...",
    " - EEPROM read failed...",
    " - EEPROM write failed...",
    " - EEPROM erase failed...",
    " - EEPROM not present...",
    " - EEPROM not programmed...",
    " - Invalid arguments...",
    " - Other error ...",
};

void PrintToStderr(const ErrorBox& box) {
  std::fprintf(stderr, "Error: %s\n", d2xx::WithReason(box.text, box.detail).c_str());
}

ErrorSink& Sink() {
  static ErrorSink sink = PrintToStderr;
  return sink;
}

ErrorSink& ThreadSink() {
  thread_local ErrorSink sink;
  return sink;
}

// Reports a failed driver call together with the reason the backend gave.
FT_STATUS Checked(std::string_view name, const d2xx::Result& result) {
  if (!result.Ok()) ReportDeviceStatus(name, result.status, result.detail);
  return result.status;
}

}  // namespace

d2xx::FT_HANDLE DeviceHandle = nullptr;
std::array<char, OpenNameBufferSize> OpenNameBuffer{};
std::uint8_t WordLength = 0;
std::uint8_t StopBits = 0;
std::uint8_t Parity = 0;
std::uint32_t RxQueueCount = 0;

std::int32_t DeviceCount = 0;
std::array<char, d2xx::DescriptionBufferSize> ListNameBuffer{};
std::string DeviceDescription;

ErrorSink SetErrorSink(ErrorSink sink) {
  if (!sink) sink = PrintToStderr;
  return std::exchange(Sink(), std::move(sink));
}

ErrorSink SetThreadErrorSink(ErrorSink sink) { return std::exchange(ThreadSink(), std::move(sink)); }

std::string StatusText(std::string_view name, FT_STATUS status) {
  if (status == d2xx::status::Ok || status > StatusSuffixes.size()) return {};
  std::string text(name);
  text.append(StatusSuffixes[status - 1]);
  return text;
}

void ReportDeviceStatus(std::string_view name, FT_STATUS status, std::string_view detail) {
  if (status == d2xx::status::Ok) return;
  ErrorBox box;
  box.text = StatusText(name, status);
  box.detail.assign(detail);
  if (const ErrorSink& own = ThreadSink()) {
    own(box);
  } else {
    Sink()(box);
  }
}

bool LoadOpenName(std::string_view description) {
  OpenNameBuffer[0] = '\0';
  // A name is taken whole or not at all: cut at the buffer's end or at a NUL
  // byte, it would name another device.
  if (description.size() > MaxOpenNameLength || d2xx::HoldsNul(description)) return false;
  std::memcpy(OpenNameBuffer.data(), description.data(), description.size());
  OpenNameBuffer[description.size()] = '\0';
  return true;
}

FT_STATUS Open_USB_Device_By_Device_Description(std::string_view description) {
  constexpr std::string_view call = "Open_USB_Device_By_Device_Description";
  // Whatever the name came from (the device box, saved settings, a frame
  // list), it is checked whole before any NUL-terminated copy is made of it.
  if (d2xx::HoldsNul(description)) {
    OpenNameBuffer[0] = '\0';
    ReportDeviceStatus(call, d2xx::status::DeviceNotFound, d2xx::NulNameDetail(description));
    return d2xx::status::DeviceNotFound;
  }
  if (LoadOpenName(description)) {
    return Checked(call, d2xx::FT_OpenEx(OpenNameBuffer.data(), d2xx::OpenByDescription, &DeviceHandle));
  }
  // Longer than the buffer: the driver gets the whole name and opens it as it
  // is (a port's path) or refuses it as too long for any of its devices.
  std::string whole(description);
  return Checked(call, d2xx::FT_OpenEx(whole.data(), d2xx::OpenByDescription, &DeviceHandle));
}

FT_STATUS SetDeviceDivisor(std::int32_t divisor) {
  return Checked("FT_SetDivisor", d2xx::FT_SetDivisor(DeviceHandle, static_cast<d2xx::USHORT>(divisor)));
}

FT_STATUS SetDeviceDataCharacteristics() {
  return Checked("FT_SetDataCharacteristics",
                 d2xx::FT_SetDataCharacteristics(DeviceHandle, WordLength, StopBits, Parity));
}

std::uint32_t ActualBaudRate = 0;

FT_STATUS SetDeviceBaudRate(std::uint32_t baud) {
  d2xx::DWORD actual = 0;
  const FT_STATUS st = Checked("FT_SetBaudRate", d2xx::SetBaudRate(DeviceHandle, baud, &actual));
  ActualBaudRate = st == d2xx::status::Ok ? actual : 0;
  return st;
}

FT_STATUS SetDeviceDirection(const d2xx::DirectionSetting& setting) {
  return Checked("SetDirection", d2xx::SetDirection(DeviceHandle, &setting));
}

d2xx::AdapterIdentity DeviceIdentity() {
  d2xx::AdapterIdentity identity;
  if (!d2xx::GetDeviceIdentity(DeviceHandle, &identity).Ok()) return {};
  return identity;
}

d2xx::LineTraits DeviceLineTraits() {
  d2xx::LineTraits traits;
  if (!d2xx::GetLineTraits(DeviceHandle, &traits).Ok()) return {};
  return traits;
}

FT_STATUS SetDeviceBreakOn() { return Checked("FT_SetBreakOn", d2xx::FT_SetBreakOn(DeviceHandle)); }

FT_STATUS SetDeviceBreakOff() { return Checked("FT_SetBreakOff", d2xx::FT_SetBreakOff(DeviceHandle)); }

std::uint32_t WriteDevice(std::uint32_t count) {
  d2xx::DWORD written = 0;
  const auto n = static_cast<d2xx::DWORD>(std::min<std::size_t>(count, OutBuffer.size()));
  Checked("FT_Write", d2xx::FT_Write(DeviceHandle, OutBuffer.data(), n, &written));
  return written;
}

FT_STATUS GetDeviceQueueStatus() {
  return Checked("FT_GetQueueStatus", d2xx::FT_GetQueueStatus(DeviceHandle, &RxQueueCount));
}

FT_STATUS WaitDeviceQueueStatus(std::chrono::steady_clock::time_point deadline) {
  return Checked("FT_GetQueueStatus", d2xx::WaitForReceive(DeviceHandle, deadline, &RxQueueCount));
}

std::uint32_t ReadDevice(std::uint32_t count) {
  d2xx::DWORD read = 0;
  const auto n = static_cast<d2xx::DWORD>(std::min<std::size_t>(count, InBuffer.size()));
  Checked("FT_Read", d2xx::FT_Read(DeviceHandle, InBuffer.data(), n, &read));
  return read;
}

FT_STATUS CloseDevice() { return Checked("FT_Close", d2xx::FT_Close(DeviceHandle)); }

FT_STATUS GetFTDeviceCount() {
  d2xx::DWORD count = static_cast<d2xx::DWORD>(DeviceCount);
  const FT_STATUS st = Checked("GetFTDeviceCount", d2xx::FT_ListDevices(&count, nullptr, d2xx::ListNumberOnly));
  if (st == d2xx::status::Ok) DeviceCount = static_cast<std::int32_t>(count);
  return st;
}

FT_STATUS GetFTDeviceDescription(std::int32_t index) {
  // The driver takes the index itself in the pointer argument.
  void* byIndex = reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(index)));
  const FT_STATUS st = Checked("GetFTDeviceDescription",
                               d2xx::FT_ListDevices(byIndex, ListNameBuffer.data(), d2xx::ListByIndexDescription));
  if (st == d2xx::status::Ok) {
    const auto end = std::find(ListNameBuffer.begin(), ListNameBuffer.end(), '\0');
    DeviceDescription.assign(ListNameBuffer.begin(), end);
  }
  return st;
}

}  // namespace D2XXUnit
