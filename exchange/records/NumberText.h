#pragma once
// Numbers as records write them, appended to a line without printf: records
// are written by the ten thousand a second, and the C library's formatting
// (its locale, its float path) was most of what a capture cost. Each gives
// exactly the bytes the printf conversion named beside it would.

#include <cstdint>
#include <string>

namespace exchange {

// "%u" / "%lld": the value as it is.
void AppendNumber(std::string& out, std::int64_t value);
// "%*u" with `width` (right-aligned, spaces before), or "%-*u" with
// `leftAligned` (spaces after).
void AppendPadded(std::string& out, std::uint64_t value, int width, bool leftAligned = false);
// "%0*u": zeros before, to `width` digits.
void AppendZeroPadded(std::string& out, std::uint64_t value, int width);
// "%-*s": the text, then spaces to `width`.
void AppendLeftAligned(std::string& out, std::string_view text, int width);
// "%*.*f" of value / perUnit (a power of ten, at least 10^decimals): `value`
// in a fine unit (nanoseconds) shown in a coarse one (seconds) with
// `decimals` places, rounded as printf rounds the double it would be given.
void AppendFixed(std::string& out, std::int64_t value, std::int64_t perUnit, int decimals, int width);

}  // namespace exchange
