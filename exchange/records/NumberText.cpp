#include "exchange/records/NumberText.h"

#include <charconv>
#include <cstring>

namespace exchange {
namespace {

// Beyond this a value in a double is no longer exact to the unit, and the
// rounding is left to the double's own conversion.
constexpr std::uint64_t ExactInDouble = std::uint64_t{1} << 53;

char* PutSpaces(char* at, std::size_t count) {
  std::memset(at, ' ', count);
  return at + count;
}

// `text` (at most NumberTextMax characters, anywhere) right-aligned in `width`.
char* PutRightAligned(char* at, const char* text, std::size_t length, int width) {
  if (static_cast<int>(length) < width) at = PutSpaces(at, static_cast<std::size_t>(width) - length);
  std::memmove(at, text, length);
  return at + length;
}

// The digits of `value`, written backwards from `end`: where they begin.
char* DigitsBefore(char* end, std::uint64_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

std::uint64_t PowerOfTen(int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

}  // namespace

char* PutNumber(char* at, std::int64_t value) { return std::to_chars(at, at + NumberTextMax, value).ptr; }

char* PutPadded(char* at, std::uint64_t value, int width, bool leftAligned) {
  char digits[NumberTextMax];
  char* const end = digits + NumberTextMax;
  const char* first = DigitsBefore(end, value);
  const auto length = static_cast<std::size_t>(end - first);
  const std::size_t pad = static_cast<int>(length) < width ? static_cast<std::size_t>(width) - length : 0;
  if (!leftAligned) at = PutSpaces(at, pad);
  std::memcpy(at, first, length);
  at += length;
  return leftAligned ? PutSpaces(at, pad) : at;
}

char* PutZeroPadded(char* at, std::uint64_t value, int width) {
  char digits[NumberTextMax];
  char* const end = digits + NumberTextMax;
  const char* first = DigitsBefore(end, value);
  const auto length = static_cast<std::size_t>(end - first);
  if (static_cast<int>(length) < width) {
    std::memset(at, '0', static_cast<std::size_t>(width) - length);
    at += static_cast<std::size_t>(width) - length;
  }
  std::memcpy(at, first, length);
  return at + length;
}

char* PutText(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* PutLeftAligned(char* at, std::string_view text, int width) {
  at = PutText(at, text);
  if (static_cast<int>(text.size()) < width) at = PutSpaces(at, static_cast<std::size_t>(width) - text.size());
  return at;
}

char* PutFixed(char* at, std::int64_t value, std::int64_t perUnit, int decimals, int width) {
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::uint64_t places = PowerOfTen(decimals);
  const std::uint64_t step = static_cast<std::uint64_t>(perUnit) / places;
  std::uint64_t shown = magnitude / step;
  const std::uint64_t rest = magnitude % step;
  char text[NumberTextMax];
  char* end = text;
  if (2 * rest == step || magnitude >= ExactInDouble) {
    // Halfway in decimal: the double printf would be given lies a little
    // above or below, and decides. Rare, so its own conversion does it.
    const double d = static_cast<double>(value) / static_cast<double>(perUnit);
    end = std::to_chars(text, text + NumberTextMax, d, std::chars_format::fixed, decimals).ptr;
  } else {
    if (2 * rest > step) ++shown;
    // The sign stays on a value rounded to zero, as printf keeps it.
    if (negative) *end++ = '-';
    end = std::to_chars(end, text + NumberTextMax, shown / places).ptr;
    if (decimals > 0) {
      *end++ = '.';
      end = PutZeroPadded(end, shown % places, decimals);
    }
  }
  return PutRightAligned(at, text, static_cast<std::size_t>(end - text), width);
}

}  // namespace exchange
