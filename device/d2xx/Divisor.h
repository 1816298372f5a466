#pragma once
// The FT232R's baud-rate generator: a 3 MHz clock divided by a 14-bit
// integer plus a sub-integer step of 1/2, 1/4 or 1/8 (the divisor's two top
// bits). What the vendor library and the simulated bus set with FT_SetDivisor.

#include <cstdint>
#include <optional>

#include "device/d2xx/D2xx.h"

namespace d2xx {

// Baud rate for an FT_SetDivisor value: bits 0..13 are the integer divisor,
// bits 14..15 pick a sub-integer step (0, 1/2, 1/4, 1/8). Divisors 0 and 1 are
// the chip's special cases (3,000,000 and 2,000,000 baud); the chip has no
// rate between them, so a sub-integer step on them gives nothing.
std::optional<std::uint32_t> BaudRateForDivisor(USHORT divisor);

// The divisor whose rate comes nearest to `baud`, and that rate. Nothing when
// even the nearest is more than `tolerancePermille` away.
struct DivisorChoice {
  USHORT divisor = 0;
  std::uint32_t baud = 0;
  bool operator==(const DivisorChoice&) const = default;
};
std::optional<DivisorChoice> DivisorForBaud(std::uint32_t baud, std::uint32_t tolerancePermille);

// True when `actual` is within `tolerancePermille` of `wanted`.
bool RateWithin(std::uint32_t wanted, std::uint32_t actual, std::uint32_t tolerancePermille);

}  // namespace d2xx
