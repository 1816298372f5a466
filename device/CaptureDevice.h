#pragma once
// Capture reads on the device in use (D2XXUnit's DeviceHandle): a listener
// that never writes to the line. Failures are reported as every operation's
// are, through ReportDeviceStatus.

#include <chrono>
#include <cstddef>
#include <optional>

#include "device/d2xx/Capture.h"

namespace D2XXUnit {

// Waits until bytes or a mark come or `deadline` passes; `chunk` then holds
// what came (nothing at the deadline).
d2xx::FT_STATUS ReadDeviceCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                                  d2xx::CaptureChunk& chunk);
// What the capture reads of the device in use can see.
d2xx::CaptureMarks DeviceCaptureMarks();
// The adapter's latency timer, where the driver can tell it (no report when
// it cannot).
std::optional<int> DeviceLatencyTimer();

}  // namespace D2XXUnit
