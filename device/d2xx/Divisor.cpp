/*
 * Converts between divisor codes and baud rates in integer arithmetic. DivisorForBaud generates
 * candidate codes, has BaudRateForDivisor turn each into a rate, keeps the nearest and lets
 * RateWithin accept or refuse it. A code that has no rate comes back empty and is passed over in
 * the search.
 */
#include "device/d2xx/Divisor.h"

#include <array>
#include <cstdlib>

namespace d2xx {
namespace {

constexpr std::uint32_t BaudClock = 3'000'000;
constexpr std::uint32_t ChipMaximumBaud = 3'000'000;
constexpr std::uint32_t DivisorOneBaud = 2'000'000;
constexpr USHORT IntegerDivisorMask = 0x3FFF;
constexpr std::uint32_t LargestIntegerDivisor = IntegerDivisorMask;
constexpr int SubIntegerShift = 14;
// Sub-integer code to eighths of a step: 0, 1/2, 1/4, 1/8.
constexpr std::array<std::uint32_t, 4> SubIntegerEighths = {0, 4, 2, 1};

}  // namespace

std::optional<std::uint32_t> BaudRateForDivisor(USHORT divisor) {
  const std::uint32_t whole = divisor & IntegerDivisorMask;
  const std::uint32_t eighths = SubIntegerEighths[divisor >> SubIntegerShift];
  if (whole == 0 || whole == 1) {
    if (eighths != 0) return std::nullopt;
    return whole == 0 ? ChipMaximumBaud : DivisorOneBaud;
  }
  // rate = clock / (whole + eighths / 8), rounded to the nearest baud
  const std::uint64_t steps = std::uint64_t{whole} * 8 + eighths;
  // Clock and divisor are both scaled by 8 to stay in integers: 0x4138 is 312 + 4/8, so steps is
  // 2500 and the rate 9600.
  return static_cast<std::uint32_t>((std::uint64_t{BaudClock} * 8 + steps / 2) / steps);
}

bool RateWithin(std::uint32_t wanted, std::uint32_t actual, std::uint32_t tolerancePermille) {
  const std::uint64_t off = actual > wanted ? actual - wanted : wanted - actual;
  // The products are 64-bit because off * 1000 can exceed 32 bits; a rate exactly at the limit
  // passes.
  return off * 1000 <= std::uint64_t{wanted} * tolerancePermille;
}

std::optional<DivisorChoice> DivisorForBaud(std::uint32_t baud, std::uint32_t tolerancePermille) {
  if (baud == 0) return std::nullopt;
  std::optional<DivisorChoice> best;
  const auto consider = [&](USHORT divisor) {
    const std::optional<std::uint32_t> rate = BaudRateForDivisor(divisor);
    if (!rate) return;
    const auto off = [&](std::uint32_t r) { return r > baud ? r - baud : baud - r; };
    // Strictly nearer, so on a tie the earlier candidate stays.
    if (!best || off(*rate) < off(best->baud)) best = DivisorChoice{divisor, *rate};
  };
  consider(0);
  consider(1);
  // The whole part lies next to clock / baud; each of its neighbours with
  // each step is tried.
  const std::uint32_t around = BaudClock / baud;
  // When baud is above 3,000,000 (around is 0) or around - 1 exceeds 16383, the loop body never
  // runs and only divisors 0 and 1 compete.
  for (std::uint32_t whole = around > 1 ? around - 1 : 2; whole <= around + 1 && whole <= LargestIntegerDivisor;
       ++whole) {
    if (whole < 2) continue;
    for (std::uint32_t code = 0; code < SubIntegerEighths.size(); ++code) {
      consider(static_cast<USHORT>(whole | (code << SubIntegerShift)));
    }
  }
  if (!best || !RateWithin(baud, best->baud, tolerancePermille)) return std::nullopt;
  return best;
}

}  // namespace d2xx
