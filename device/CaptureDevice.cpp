#include "device/CaptureDevice.h"

#include "device/D2XXUnit.h"

namespace D2XXUnit {

d2xx::FT_STATUS ReadDeviceCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                                  d2xx::CaptureChunk& chunk) {
  const d2xx::FT_STATUS st = d2xx::ReadCapture(DeviceHandle, deadline, maxBytes, &chunk);
  if (st != d2xx::status::Ok) ReportDeviceStatus("FT_Read", st, d2xx::LastErrorDetail());
  return st;
}

d2xx::CaptureMarks DeviceCaptureMarks() {
  d2xx::CaptureMarks marks = d2xx::CaptureMarks::None;
  if (d2xx::GetCaptureMarks(DeviceHandle, &marks) != d2xx::status::Ok) return d2xx::CaptureMarks::None;
  return marks;
}

std::optional<int> DeviceLatencyTimer() {
  d2xx::UCHAR ms = 0;
  if (d2xx::FT_GetLatencyTimer(DeviceHandle, &ms) != d2xx::status::Ok) return std::nullopt;
  return ms;
}

}  // namespace D2XXUnit
