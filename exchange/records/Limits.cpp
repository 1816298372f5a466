/*
 * Parses text strictly, refusing it unless every character is used: with max 255, "0x1F" gives 31
 * and "300" nothing.
 */
#include "exchange/records/Limits.h"

#include <charconv>
#include <system_error>

namespace exchange {

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  int base = 10;
  // A bare "0x" stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // Checked after the prefix goes, so "0x-1" is refused too.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || ptr != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace exchange
