/*
 * Parses a comma-separated list of byte addresses and ranges, such as "5-7,1,6", into 5, 6, 7, 1:
 * the order written, repeats dropped. One bad item rejects the whole list.
 */
#include "exchange/lists/AddressList.h"

#include <algorithm>
#include <array>

#include "exchange/records/Limits.h"

namespace exchange {

std::optional<std::vector<std::uint8_t>> ParseAddressList(std::string_view text) {
  std::vector<std::uint8_t> addresses;
  std::array<bool, limits::ByteMax + 1> seen{};
  std::size_t at = 0;
  // With <=, the empty item after a trailing comma is parsed too, not skipped.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    const auto first = ParseNumber(item.substr(0, dash), limits::ByteMax);
    const auto last = dash == std::string_view::npos ? first : ParseNumber(item.substr(dash + 1), limits::ByteMax);
    if (!first || !last || *last < *first) return std::nullopt;
    // An 8-bit counter would wrap and never pass 255.
    for (std::uint32_t a = *first; a <= *last; ++a) {
      if (!seen[a]) addresses.push_back(static_cast<std::uint8_t>(a));
      seen[a] = true;
    }
    at = comma + 1;
  }
  return addresses;
}

}  // namespace exchange
