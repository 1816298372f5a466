#include "exchange/records/NumberText.h"

#include <charconv>
#include <string_view>

namespace exchange {
namespace {

// Enough for any 64-bit number and a double in fixed notation with a few
// places (a value below 2^63 has at most 19 digits before the point).
constexpr std::size_t NumberChars = 48;
// Beyond this a value in a double is no longer exact to the unit, and the
// rounding is left to the double's own conversion.
constexpr std::uint64_t ExactInDouble = std::uint64_t{1} << 53;

void AppendSpaces(std::string& out, std::size_t count) { out.append(count, ' '); }

std::string_view Digits(char (&text)[NumberChars], std::uint64_t value) {
  const std::to_chars_result r = std::to_chars(text, text + NumberChars, value);
  return {text, static_cast<std::size_t>(r.ptr - text)};
}

void AppendRightAligned(std::string& out, std::string_view text, int width) {
  if (static_cast<int>(text.size()) < width) AppendSpaces(out, static_cast<std::size_t>(width) - text.size());
  out += text;
}

std::uint64_t PowerOfTen(int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

}  // namespace

void AppendNumber(std::string& out, std::int64_t value) {
  char text[NumberChars];
  const std::to_chars_result r = std::to_chars(text, text + NumberChars, value);
  out.append(text, r.ptr);
}

void AppendPadded(std::string& out, std::uint64_t value, int width, bool leftAligned) {
  char text[NumberChars];
  const std::string_view digits = Digits(text, value);
  if (leftAligned) return AppendLeftAligned(out, digits, width);
  AppendRightAligned(out, digits, width);
}

void AppendZeroPadded(std::string& out, std::uint64_t value, int width) {
  char text[NumberChars];
  const std::string_view digits = Digits(text, value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

void AppendLeftAligned(std::string& out, std::string_view text, int width) {
  out += text;
  if (static_cast<int>(text.size()) < width) AppendSpaces(out, static_cast<std::size_t>(width) - text.size());
}

void AppendFixed(std::string& out, std::int64_t value, std::int64_t perUnit, int decimals, int width) {
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::uint64_t places = PowerOfTen(decimals);
  const std::uint64_t step = static_cast<std::uint64_t>(perUnit) / places;
  std::uint64_t shown = magnitude / step;
  const std::uint64_t rest = magnitude % step;
  char text[NumberChars];
  if (2 * rest == step || magnitude >= ExactInDouble) {
    // Halfway in decimal: the double printf would be given lies a little
    // above or below, and decides. Rare, so its own conversion does it.
    const double d = static_cast<double>(value) / static_cast<double>(perUnit);
    const std::to_chars_result r = std::to_chars(text, text + NumberChars, d, std::chars_format::fixed, decimals);
    return AppendRightAligned(out, std::string_view(text, static_cast<std::size_t>(r.ptr - text)), width);
  }
  if (2 * rest > step) ++shown;
  // The sign stays on a value rounded to zero, as printf keeps it.
  char* at = text;
  if (negative) *at++ = '-';
  at = std::to_chars(at, text + NumberChars, shown / places).ptr;
  if (decimals > 0) {
    *at++ = '.';
    const std::uint64_t fraction = shown % places;
    char digits[NumberChars];
    const std::string_view f = Digits(digits, fraction);
    for (std::size_t i = f.size(); i < static_cast<std::size_t>(decimals); ++i) *at++ = '0';
    for (const char c : f) *at++ = c;
  }
  AppendRightAligned(out, std::string_view(text, static_cast<std::size_t>(at - text)), width);
}

}  // namespace exchange
