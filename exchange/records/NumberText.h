#pragma once
// Numbers as records write them, without printf: records are written by the
// ten thousand a second, and the C library's formatting (its locale, its
// float path) was most of what a capture cost. Each gives exactly the bytes
// of the printf conversion named beside it. Each writes at `at` (room for
// NumberTextMax characters or the width, whichever is more) and returns the
// end of what it wrote.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace exchange {

// The most characters a number takes (a 64-bit integer, or a fixed-point
// value of one with its sign, point and places).
inline constexpr std::size_t NumberTextMax = 48;

// "%lld": the value as it is.
char* PutNumber(char* at, std::int64_t value);
// "%*u" with `width` (right-aligned, spaces before), or "%-*u" with
// `leftAligned` (spaces after).
char* PutPadded(char* at, std::uint64_t value, int width, bool leftAligned = false);
// "%0*u": zeros before, to `width` digits.
char* PutZeroPadded(char* at, std::uint64_t value, int width);
// "%-*s": the text, then spaces to `width`.
char* PutLeftAligned(char* at, std::string_view text, int width);
// The text as it is.
char* PutText(char* at, std::string_view text);
// "%*.*f" of value / perUnit (a power of ten, at least 10^decimals): `value`
// in a fine unit (nanoseconds) shown in a coarse one (seconds) with
// `decimals` places, rounded as printf rounds the double it would be given.
char* PutFixed(char* at, std::int64_t value, std::int64_t perUnit, int decimals, int width);

}  // namespace exchange
