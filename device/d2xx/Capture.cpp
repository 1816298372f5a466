#include "device/d2xx/Capture.h"

#include <algorithm>
#include <cstring>

#include "device/d2xx/Backend.h"

namespace d2xx {

std::string_view CaptureMarksText(CaptureMarks marks) {
  switch (marks) {
    case CaptureMarks::BreaksAndErrors: return "breaks and framing/parity errors marked";
    case CaptureMarks::ErrorsNoBreaks:
      return "framing/parity errors marked; breaks cannot be (a break reads as a 00 byte, the one right before a "
             "frame taken as its break)";
    case CaptureMarks::PerRead:
      return "breaks and framing/parity errors marked at the read they came in (the driver does not say which byte)";
    case CaptureMarks::None: break;
  }
  return "breaks and framing/parity errors cannot be marked (a break reads as a 00 byte, the one right before a "
         "frame taken as its break)";
}

void ErrorMarkDecoder::Decode(const std::uint8_t* data, std::size_t count, bool parityOn, CaptureChunk& chunk) {
  for (std::size_t i = 0; i < count; ++i) {
    if (state_ == 0) {
      // Plain bytes up to the next escape go over as they are.
      const auto* escape = static_cast<const std::uint8_t*>(std::memchr(data + i, 0xFF, count - i));
      const std::size_t plain = (escape ? static_cast<std::size_t>(escape - data) : count) - i;
      chunk.bytes.insert(chunk.bytes.end(), data + i, data + i + plain);
      i += plain;
      if (i == count) break;
    }
    const std::uint8_t b = data[i];
    switch (state_) {
      case 0:
        if (b == 0xFF) state_ = 1;
        else chunk.bytes.push_back(b);
        break;
      case 1:
        if (b == 0xFF) {  // a real 0xFF, doubled by the kernel
          chunk.bytes.push_back(0xFF);
          state_ = 0;
        } else if (b == 0x00) {
          state_ = 2;
        } else {
          // Not an escape the kernel makes: keep both bytes as they came.
          chunk.bytes.push_back(0xFF);
          chunk.bytes.push_back(b);
          state_ = 0;
        }
        break;
      default:
        // 0xFF 0x00 0x00 is a break (a 0x00 byte with a framing error reads
        // the same, and on the line it is one); 0xFF 0x00 x is x with an error.
        if (b == 0x00) {
          chunk.marks.push_back({chunk.bytes.size(), CaptureMarkKind::Break});
        } else {
          chunk.marks.push_back(
              {chunk.bytes.size(), parityOn ? CaptureMarkKind::ParityError : CaptureMarkKind::FramingError});
          chunk.bytes.push_back(b);
        }
        state_ = 0;
        break;
    }
  }
}

void AddLineStatusMarks(std::uint32_t modemStatus, CaptureChunk& chunk) {
  const std::uint32_t line = (modemStatus >> 8) & 0xFF;
  // The break came before the bytes (the chip hands it over as a 0x00 byte
  // with the status); an errored byte is one of them, marked on the first.
  if (line & LineStatusBreak) chunk.marks.insert(chunk.marks.begin(), {0, CaptureMarkKind::Break});
  if (chunk.bytes.empty()) return;
  if (line & LineStatusFramingError) chunk.marks.push_back({0, CaptureMarkKind::FramingError});
  if (line & LineStatusParityError) chunk.marks.push_back({0, CaptureMarkKind::ParityError});
}

Result OpenDevice::ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                               CaptureChunk& chunk) {
  DWORD waiting = 0;
  if (Result waited = WaitForReceive(deadline, waiting); !waited.Ok()) return waited;
  chunk.arrival = std::chrono::steady_clock::now();
  if (waiting == 0 || maxBytes == 0) return status::Ok;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(waiting, maxBytes));
  chunk.bytes.resize(ask);
  DWORD got = 0;
  Result read = Read(chunk.bytes.data(), ask, got);
  chunk.bytes.resize(read.Ok() ? got : 0);
  return read;
}

}  // namespace d2xx
