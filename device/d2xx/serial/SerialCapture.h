#pragma once
// Capture reads on a serial port. Where the system marks breaks and errors in
// the byte stream (Linux: termios PARMRK with INPCK), the port is switched to
// that marking for the capture and the stream decoded; elsewhere the reads
// carry bytes only.

#include <cstdint>
#include <optional>
#include <string>

#include "device/d2xx/Backend.h"

namespace d2xx {

// Turns on the kernel's error marking on the port's descriptor, if it is not
// on already (a new line setting turns it off again), and says whether the
// line checks parity; IoError with the system's reason when it cannot.
Expected<bool> EnableErrorMarks(std::intptr_t nativeHandle);
// Whether this system marks breaks and errors on a serial port.
bool SystemMarksErrors();

class SerialCapture {
 public:
  // `markedLine`: the port has a line whose breaks and errors the system can
  // mark (a pseudo-terminal has none: its reads carry its bytes as they are).
  explicit SerialCapture(bool markedLine) : markedLine_(markedLine && SystemMarksErrors()) {}

  // One capture read through the device's own wait and read.
  Result Read(OpenDevice& device, std::intptr_t nativeHandle, std::chrono::steady_clock::time_point deadline,
              std::size_t maxBytes, CaptureChunk& chunk);
  CaptureMarks Marks() const { return markedLine_ ? CaptureMarks::BreaksAndErrors : CaptureMarks::None; }
  // The port's line setting changed, which may have turned the marking off:
  // the next read looks again (until then none does: it costs a system call).
  void LineChanged() { parityOn_.reset(); }

 private:
  bool markedLine_;
  // Whether the line checks parity, once the marking is known to be on.
  std::optional<bool> parityOn_;
  ErrorMarkDecoder decoder_;
  CaptureChunk raw_;
};

}  // namespace d2xx
