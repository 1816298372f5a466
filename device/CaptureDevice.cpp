/*
 * Forwards capture calls to the driver layer on the shared DeviceHandle; a failed read is reported
 * and its status returned, while a failed marks or latency query quietly becomes None or nullopt.
 */
#include "device/CaptureDevice.h"

#include "device/D2XXUnit.h"

namespace D2XXUnit {

d2xx::FT_STATUS ReadDeviceCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                                  d2xx::CaptureChunk& chunk) {
  const d2xx::Result read = d2xx::ReadCapture(DeviceHandle, deadline, maxBytes, &chunk);
  if (!read.Ok()) ReportDeviceStatus("FT_Read", read.status, read.detail);
  return read.status;
}

d2xx::CaptureMarks DeviceCaptureMarks() {
  d2xx::CaptureMarks marks = d2xx::CaptureMarks::None;
  // Whatever a failed call left in marks is dropped.
  if (!d2xx::GetCaptureMarks(DeviceHandle, &marks).Ok()) return d2xx::CaptureMarks::None;
  return marks;
}

std::optional<int> DeviceLatencyTimer() {
  d2xx::UCHAR ms = 0;
  if (!d2xx::FT_GetLatencyTimer(DeviceHandle, &ms).Ok()) return std::nullopt;
  return ms;
}

}  // namespace D2XXUnit
