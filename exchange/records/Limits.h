#pragma once
// The bounds and defaults of a run, as the command line and the workbench
// both take them: one place, so the two always agree and help texts print the
// same defaults.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Line.h"

namespace exchange {

struct Bound {
  std::uint32_t min;
  std::uint32_t max;
  std::uint32_t fallback;
};

namespace limits {

inline constexpr std::uint32_t ByteMax = 255;
inline constexpr std::uint32_t WordMax = 65535;
// Upper bounds that keep a mistyped number from meaning a run of years.
inline constexpr Bound TimeoutMs{1, 60'000, static_cast<std::uint32_t>(protocol::WindowReplyWindow.count())};
inline constexpr Bound IntervalMs{0, 3'600'000, 0};
inline constexpr Bound Repeat{1, 1'000'000'000, 1};
// How many records a capture or a serve writes before it stops by itself
// (no default: until stopped).
inline constexpr Bound RecordCount{1, 4'000'000'000u, 0};
// Header defaults of a request that leaves them out.
inline constexpr Bound Destination{0, ByteMax, 1};
inline constexpr Bound Source{0, ByteMax, 0};
inline constexpr Bound Transaction{0, ByteMax, 0};
inline constexpr Bound Command{0, ByteMax, 0};
inline constexpr Bound Extension{0, WordMax, 0};
// The line: any rate an adapter may take (the driver says whether it can
// make it), a break of up to a second (0: none), and how long a run waits
// for a lost adapter to come back, in seconds (up to a day).
inline constexpr Bound Baud{50, 12'000'000, protocol::WindowLine.baud};
inline constexpr Bound BreakUs{0, 1'000'000, static_cast<std::uint32_t>(protocol::WindowLine.breakTime.count())};
inline constexpr Bound ReconnectS{0, 86'400, 0};
// The transmitter held on before and after a frame under direction control;
// the kernel's RS-485 mode takes up to 100 ms.
inline constexpr Bound DirectionDelayUs{0, 100'000, 0};
// How far the rate an adapter makes may be from the one asked for: beyond it
// the far side reads garbage.
inline constexpr std::uint32_t BaudTolerancePermille = 30;

}  // namespace limits

// The reply window for a line: the window's 20 ms at its 250,000 baud 8N2,
// stretched by as much as a character takes longer on `line`, never shorter.
inline std::chrono::microseconds ReplyWindowFor(const protocol::LineSetting& line) {
  const auto base = std::chrono::duration_cast<std::chrono::microseconds>(protocol::WindowReplyWindow);
  const auto scaled = base * line.LineTime(1).count() / protocol::WindowLine.LineTime(1).count();
  return scaled > base ? scaled : base;
}

// A number as runs take them: decimal or 0x hex, at most `max`; nothing for
// anything else (signs, spaces, other digits, overflow).
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);

// "(default 20)", for help texts.
inline std::string DefaultText(const Bound& b) { return "(default " + std::to_string(b.fallback) + ")"; }

}  // namespace exchange
