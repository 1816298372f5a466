#pragma once
// The capture read: what a passive listener takes from an adapter. One read
// hands over the bytes that came in, the marks the driver saw among them (a
// break on the line, a byte received with a framing or a parity error) and
// the monotonic time the read returned. Not one of the library's calls: the
// layer adds it so that a capture sees breaks and errors where the driver can
// tell them, and says so where it cannot.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "device/d2xx/D2xx.h"

namespace d2xx {

enum class CaptureMarkKind : std::uint8_t {
  Break,         // the line was held low before byte `at` (`at` may be the byte count)
  FramingError,  // byte `at` came without its stop bit
  ParityError,   // byte `at` came with a wrong parity bit
};

struct CaptureMark {
  std::size_t at = 0;
  CaptureMarkKind kind = CaptureMarkKind::Break;
  bool operator==(const CaptureMark&) const = default;
};

struct CaptureChunk {
  std::vector<std::uint8_t> bytes;
  std::vector<CaptureMark> marks;
  // When the read returned: the last byte had fully arrived by then.
  std::chrono::steady_clock::time_point arrival{};

  void Clear() {
    bytes.clear();
    marks.clear();
  }
};

// What a backend's capture reads can see.
enum class CaptureMarks : std::uint8_t {
  None,             // bytes only: a break reads as a 0x00 byte, errors go unseen
  ErrorsNoBreaks,   // framing and parity errors, but no break
  BreaksAndErrors,  // breaks, framing and parity errors, each at its byte
  PerRead,          // breaks and errors, placed at the start of the read they came in
};

// One line for help texts and capture headers: what the line marks and what
// it cannot ("breaks and framing/parity errors marked", ...).
std::string_view CaptureMarksText(CaptureMarks marks);
// Whether the line marks a break at all. One that cannot (a pseudo-terminal,
// a port that hands over bytes only) carries a break as one 0x00 byte: every
// writer of ours writes one for it, and a reader takes the 0x00 right before
// a frame's start as that frame's break.
constexpr bool MarksBreaks(CaptureMarks marks) {
  return marks == CaptureMarks::BreaksAndErrors || marks == CaptureMarks::PerRead;
}

// Waits until bytes or a mark come in or `deadline` passes, then fills
// `chunk` (cleared first) with what came: at most `maxBytes` bytes. An empty
// chunk at the deadline is no error.
Result ReadCapture(FT_HANDLE handle, std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                      CaptureChunk* chunk);
// What the device's capture reads can see.
Result GetCaptureMarks(FT_HANDLE handle, CaptureMarks* marks);

// The line status an adapter's chip reports (the vendor library's
// FT_GetModemStatus, in bits 8..15: 0x04 parity error, 0x08 framing error,
// 0x10 break) since it was last asked: which byte it was, the chip does not
// say, so the marks go to the start of the chunk the read brought in.
inline constexpr std::uint32_t LineStatusParityError = 0x04;
inline constexpr std::uint32_t LineStatusFramingError = 0x08;
inline constexpr std::uint32_t LineStatusBreak = 0x10;
void AddLineStatusMarks(std::uint32_t modemStatus, CaptureChunk& chunk);

// The serial line's error marking (termios PARMRK with INPCK): a byte stream
// in which 0xFF 0x00 0x00 is a break, 0xFF 0x00 x a byte x received with a
// framing or parity error, and 0xFF 0xFF a real 0xFF. Cut into reads anywhere,
// an escape may straddle two of them: the decoder keeps what it has seen of
// one until the rest comes.
class ErrorMarkDecoder {
 public:
  // Appends the decoded bytes and marks to `chunk` (positions counted in
  // chunk.bytes). A byte with an error is marked as a framing error when the
  // line has no parity, else as a parity error: the kernel tells them apart
  // only by the line's setting.
  void Decode(const std::uint8_t* data, std::size_t count, bool parityOn, CaptureChunk& chunk);
  // Bytes of an escape still waiting for the rest.
  std::size_t Held() const { return state_; }

 private:
  std::size_t state_ = 0;  // 0: plain; 1: after 0xFF; 2: after 0xFF 0x00
};

}  // namespace d2xx
