#include "exchange/records/NumberText.h"

#include <charconv>

namespace exchange {

char* PutNumber(char* at, std::int64_t value) { return std::to_chars(at, at + NumberTextMax, value).ptr; }

namespace number_text {

char* PutFixedByDouble(char* at, std::int64_t value, std::int64_t perUnit, int decimals, int width) {
  char text[NumberTextMax];
  const double d = static_cast<double>(value) / static_cast<double>(perUnit);
  const char* const end = std::to_chars(text, text + NumberTextMax, d, std::chars_format::fixed, decimals).ptr;
  const auto length = static_cast<int>(end - text);
  at = PutSpaces(at, width - length);
  return PutText(at, std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace number_text

}  // namespace exchange
