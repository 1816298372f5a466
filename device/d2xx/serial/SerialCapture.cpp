#include "device/d2xx/serial/SerialCapture.h"

namespace d2xx {

Result SerialCapture::Read(OpenDevice& device, std::intptr_t nativeHandle,
                           std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                           CaptureChunk& chunk) {
  // What the system holds already is taken first, without a wait: on a busy
  // line a read then costs one system call, not a wait and a read.
  DWORD held = 0;
  if (Result taken = device.GetQueueStatus(held); !taken.Ok()) return taken;
  if (!markedLine_) return device.OpenDevice::ReadCapture(deadline, maxBytes, chunk);
  if (!parityOn_) {
    const Expected<bool> parityOn = EnableErrorMarks(nativeHandle);
    if (!parityOn.Ok()) return {parityOn.Status(), WithReason("error marking", parityOn.Detail())};
    parityOn_ = *parityOn;
  }
  raw_.Clear();
  Result read = device.OpenDevice::ReadCapture(deadline, maxBytes, raw_);
  chunk.arrival = raw_.arrival;
  decoder_.Decode(raw_.bytes.data(), raw_.bytes.size(), *parityOn_, chunk);
  return read;
}

}  // namespace d2xx
