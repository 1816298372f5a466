#pragma once
// Address lists as a scan takes them: "1-32,40", single addresses and ranges
// in the order given, each address once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace exchange {

// Nothing for an empty list, an empty item ("1,"), a range that runs
// backwards ("5-3") or an address above 255.
std::optional<std::vector<std::uint8_t>> ParseAddressList(std::string_view text);

}  // namespace exchange
