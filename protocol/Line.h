#pragma once
// The line a frame travels on: rate, character framing, the break before a
// frame, and what they make of time. The window's Send uses one fixed line;
// runs without the window may set another. Times on a bus (a frame's line
// time, the earliest moment a reply can begin) are computed from here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

struct LineSetting {
  std::uint32_t baud = 250'000;
  std::uint8_t dataBits = 8;
  Parity parity = Parity::None;
  std::uint8_t stopBits = 2;
  // The break held before a frame; zero sends none.
  std::chrono::microseconds breakTime{1000};

  // Bits a character takes on the line: start, data, parity, stop.
  constexpr std::uint32_t BitsPerCharacter() const {
    return 1u + dataBits + (parity == Parity::None ? 0u : 1u) + stopBits;
  }
  // One character's time, rounded up to whole microseconds.
  constexpr std::chrono::microseconds ByteTime() const {
    return std::chrono::microseconds((BitsPerCharacter() * 1'000'000ull + baud - 1) / baud);
  }
  // The time `bytes` characters take back to back, in nanoseconds (exact
  // enough for long frames at slow rates).
  constexpr std::chrono::nanoseconds LineTime(std::size_t bytes) const {
    return std::chrono::nanoseconds(bytes * BitsPerCharacter() * 1'000'000'000ull / baud);
  }

  friend constexpr bool operator==(const LineSetting&, const LineSetting&) = default;
};

// Character framing as people write it: data bits, parity letter, stop bits
// ("8N1", "8E1", "7O2"). Data bits 7 or 8 (what every adapter's driver
// takes), parity N, E, O, M or S (either case), stop bits 1 or 2.
struct Framing {
  std::uint8_t dataBits = 8;
  Parity parity = Parity::None;
  std::uint8_t stopBits = 1;
  friend constexpr bool operator==(const Framing&, const Framing&) = default;
};
std::optional<Framing> ParseFraming(std::string_view text);
std::string FramingText(const LineSetting& line);
inline void ApplyFraming(LineSetting& line, const Framing& f) {
  line.dataBits = f.dataBits;
  line.parity = f.parity;
  line.stopBits = f.stopBits;
}

// How the transmitter of a half-duplex adapter is switched on for a frame.
enum class Direction : std::uint8_t {
  Auto,         // the adapter switches by itself
  Kernel,       // the kernel's RS-485 mode drives RTS around each write
  Rts,          // RTS raised for the frame, dropped once it has left
  RtsInverted,  // the same with RTS low for sending
};
// "auto", "kernel", "rts", "rts-inverted"
std::string_view DirectionName(Direction d);
std::optional<Direction> ParseDirection(std::string_view text);

// The window's line: 250,000 baud (divisor 12 on the adapter's 3 MHz clock),
// 8 data bits, no parity, 2 stop bits, a 1 ms break; then a 20 ms wait for
// the reply.
inline constexpr LineSetting WindowLine{};
inline constexpr std::int32_t WindowDivisor = 12;
inline constexpr std::chrono::milliseconds WindowReplyWindow{20};

}  // namespace protocol
