#pragma once
// Numbers as records write them, without printf: records are written by the
// ten thousand a second, and the C library's formatting (its locale, its
// float path) was most of what a capture cost. Each gives exactly the bytes
// of the printf conversion named beside it. Each writes at `at` (room for
// NumberTextMax characters or the width, whichever is more; for a text, its
// length and NumberTextMax more) and returns the end of what it wrote. They are written in place, digit by digit from the
// end of their field, and are inline so that a record's constant widths and
// units fold into the code that writes it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace exchange {

// The most characters a number takes (a 64-bit integer, or a fixed-point
// value of one with its sign, point and places).
inline constexpr std::size_t NumberTextMax = 48;

namespace number_text {

// How many decimal digits `value` has (1 for 0): compared, not divided, so
// it does not wait for one division after another.
inline int DigitCount(std::uint64_t value) {
  int digits = 1;
  for (std::uint64_t bound = 10; digits < 20 && value >= bound; bound *= 10) ++digits;
  return digits;
}

// "00" to "99", two characters each.
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354"
    "555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// The low `digits` decimal digits of `value`, zeros before them, ending at
// `end`: two at a time, so half as many divisions wait for each other.
inline void PutDigitsBefore(char* end, std::uint64_t value, int digits) {
  for (; digits >= 2; digits -= 2) {
    end -= 2;
    std::memcpy(end, DigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (digits > 0) *--end = static_cast<char>('0' + value % 10);
}

// A field's few spaces are written as a block of them, past the field into
// the room the number has.
inline constexpr std::size_t SpaceBlock = 16;
static_assert(SpaceBlock <= NumberTextMax);

inline char* PutSpaces(char* at, int count) {
  if (count <= 0) return at;
  if (static_cast<std::size_t>(count) <= SpaceBlock) std::memcpy(at, "                ", SpaceBlock);
  else std::memset(at, ' ', static_cast<std::size_t>(count));
  return at + count;
}

inline std::uint64_t PowerOfTen(int exponent) {
  std::uint64_t p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// PutFixed for the values a double decides (halfway in decimal, or too big
// for a double to hold to the unit).
char* PutFixedByDouble(char* at, std::int64_t value, std::int64_t perUnit, int decimals, int width);

}  // namespace number_text

// "%lld": the value as it is.
char* PutNumber(char* at, std::int64_t value);

// "%*u" with `width` (right-aligned, spaces before), or "%-*u" with
// `leftAligned` (spaces after).
inline char* PutPadded(char* at, std::uint64_t value, int width, bool leftAligned = false) {
  const int digits = number_text::DigitCount(value);
  if (!leftAligned) at = number_text::PutSpaces(at, width - digits);
  at += digits;
  number_text::PutDigitsBefore(at, value, digits);
  return leftAligned ? number_text::PutSpaces(at, width - digits) : at;
}

// "%0*u": zeros before, to `width` digits.
inline char* PutZeroPadded(char* at, std::uint64_t value, int width) {
  const int digits = number_text::DigitCount(value);
  const int count = digits < width ? width : digits;
  number_text::PutDigitsBefore(at + count, value, count);
  return at + count;
}

// The text as it is.
inline char* PutText(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// "%-*s": the text, then spaces to `width`.
inline char* PutLeftAligned(char* at, std::string_view text, int width) {
  return number_text::PutSpaces(PutText(at, text), width - static_cast<int>(text.size()));
}

// "%*.*f" of value / perUnit (a power of ten, at least 10^decimals): `value`
// in a fine unit (nanoseconds) shown in a coarse one (seconds) with
// `decimals` places, rounded as printf rounds the double it would be given.
inline char* PutFixed(char* at, std::int64_t value, std::int64_t perUnit, int decimals, int width) {
  // Beyond this a value in a double is no longer exact to the unit.
  constexpr std::uint64_t ExactInDouble = std::uint64_t{1} << 53;
  const bool negative = value < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::uint64_t places = number_text::PowerOfTen(decimals);
  const std::uint64_t step = static_cast<std::uint64_t>(perUnit) / places;
  std::uint64_t shown = magnitude / step;
  const std::uint64_t rest = magnitude % step;
  // Halfway in decimal: the double printf would be given lies a little above
  // or below, and decides. Rare, so its own conversion does it.
  if (2 * rest == step || magnitude >= ExactInDouble) {
    return number_text::PutFixedByDouble(at, value, perUnit, decimals, width);
  }
  if (2 * rest > step) ++shown;
  const std::uint64_t whole = shown / places;
  const int wholeDigits = number_text::DigitCount(whole);
  // The sign stays on a value rounded to zero, as printf keeps it.
  const int length = (negative ? 1 : 0) + wholeDigits + (decimals > 0 ? 1 + decimals : 0);
  at = number_text::PutSpaces(at, width - length);
  if (negative) *at++ = '-';
  at += wholeDigits;
  number_text::PutDigitsBefore(at, whole, wholeDigits);
  if (decimals > 0) {
    *at++ = '.';
    at += decimals;
    number_text::PutDigitsBefore(at, shown % places, decimals);
  }
  return at;
}

}  // namespace exchange
