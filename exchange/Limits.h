#pragma once
// The bounds and defaults of a run, as the command line and the workbench
// both take them: one place, so the two always agree and help texts print the
// same defaults.

#include <chrono>
#include <cstdint>
#include <string>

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
// Header defaults of a request that leaves them out.
inline constexpr Bound Destination{0, ByteMax, 1};
inline constexpr Bound Source{0, ByteMax, 0};
inline constexpr Bound Transaction{0, ByteMax, 0};
inline constexpr Bound Command{0, ByteMax, 0};
inline constexpr Bound Extension{0, WordMax, 0};

}  // namespace limits

// "(default 20)", for help texts.
inline std::string DefaultText(const Bound& b) { return "(default " + std::to_string(b.fallback) + ")"; }

}  // namespace exchange
