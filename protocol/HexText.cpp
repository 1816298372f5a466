#include "protocol/HexText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "device/Buffers.h"
#include "device/ByteToHex.h"
#include "protocol/Frame.h"
#include "protocol/InputError.h"

namespace protocol {
namespace {

// Hex digit values; -1 for anything that is not a hex digit.
constexpr std::array<std::int8_t, 256> HexValues = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}();

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte index where the UTF-8 character ending just before `end` begins.
std::size_t CharStartBefore(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  for (int k = 0; k < 3 && i > 0 && IsContinuation(static_cast<unsigned char>(text[i])); ++k) --i;
  return i;
}

// Byte index just past the first `count` characters of the text.
std::size_t FirstCharsEnd(std::string_view text, int count) {
  std::size_t i = 0;
  for (int c = 0; c < count && i < text.size(); ++c) {
    ++i;
    for (int k = 0; k < 3 && i < text.size() && IsContinuation(static_cast<unsigned char>(text[i])); ++k) ++i;
  }
  return i;
}

// The two characters that make up the value ended by the space at byte `space`.
// When fewer than two characters stand before the space, the value is taken
// from the start of the text, so it includes the space and never converts.
std::string_view ValueTextBefore(std::string_view text, std::size_t space) {
  if (space == 0) return text.substr(0, FirstCharsEnd(text, 2));
  const std::size_t first = CharStartBefore(text, space);
  if (first == 0) return text.substr(0, FirstCharsEnd(text, 2));
  const std::size_t start = CharStartBefore(text, first);
  return text.substr(start, space - start);
}

[[noreturn]] void ThrowDataValue(std::string_view value) { throw ConversionError("$" + std::string(value)); }

}  // namespace

std::size_t ParseDataText(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size; ++at) {
    if (bytes[at] != ' ') continue;
    // Fast path: two hex digits right before the space.
    const int hi = at >= 2 ? HexValues[bytes[at - 2]] : -1;
    const int lo = at >= 2 ? HexValues[bytes[at - 1]] : -1;
    if ((hi | lo) < 0) ThrowDataValue(ValueTextBefore(text, at));
    if (count < out.size()) out[count] = static_cast<std::uint8_t>(hi * 16 + lo);
    ++count;
  }
  return count;
}

std::vector<std::uint8_t> ParseDataText(std::string_view text) {
  // Every value ends in a space, so the spaces bound the number of values.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')));
  bytes.resize(ParseDataText(text, bytes));
  return bytes;
}

namespace {

std::string Preview(unsigned value, int width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), iotst::HexDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return "$" + digits;
}

}  // namespace

std::string HexLine(std::span<const std::uint8_t> bytes) {
  std::string line;
  line.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    iotst::AppendByteHex(line, b);
    line.push_back(' ');
  }
  return line;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string line;
  AppendHexBytes(line, bytes);
  return line;
}

void AppendHexBytes(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t had = out.size();
  out.resize(had + bytes.size() * 3);
  out.resize(static_cast<std::size_t>(PutHexBytes(out.data() + had, bytes) - out.data()));
}

char* PutHexBytes(char* at, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return at;
  for (const std::uint8_t b : bytes) {
    *at++ = iotst::HexDigits[b >> 4];
    *at++ = iotst::HexDigits[b & 0x0F];
    *at++ = ' ';
  }
  return at - 1;
}

namespace {

// `count` bytes of `bytes` from `at` as a monitor line, zeros past its end.
std::string HexLineFrom(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
  const std::size_t have = at < bytes.size() ? std::min(count, bytes.size() - at) : 0;
  std::string line = HexLine(bytes.subspan(std::min(at, bytes.size()), have));
  for (std::size_t i = have; i < count; ++i) line += "00 ";
  return line;
}

std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t at) { return at < bytes.size() ? bytes[at] : 0; }

}  // namespace

std::string FormatSentLine(std::span<const std::uint8_t> frame) {
  return HexLineFrom(frame, 0, ByteAt(frame, LengthOffset));
}

std::string FormatSentLine() { return FormatSentLine(D2XXUnit::OutBuffer); }

std::string FormatReplyLine(std::span<const std::uint8_t> received) {
  // The device's break comes first; its frame follows.
  constexpr std::size_t replyAt = 1;
  return HexLineFrom(received, replyAt, ByteAt(received, replyAt + LengthOffset));
}

std::string FormatReplyLine() { return FormatReplyLine(D2XXUnit::InBuffer); }

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text, std::size_t* badAt) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    // A value is two digits, or several bytes' digits run together ("FF00").
    if ((end - i) % 2 != 0) {
      if (badAt) *badAt = i;
      return std::nullopt;
    }
    for (std::size_t at = i; at < end; at += 2) {
      const int hi = HexValues[static_cast<unsigned char>(text[at])];
      const int lo = HexValues[static_cast<unsigned char>(text[at + 1])];
      if ((hi | lo) < 0) {
        if (badAt) *badAt = i;
        return std::nullopt;
      }
      bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    i = end;
  }
  return bytes;
}

std::string BytePreview(int value) { return Preview(static_cast<unsigned>(value), 2); }

std::string WordPreview(int value) { return Preview(static_cast<unsigned>(value), 4); }

int ReadFieldValue(std::string_view text) {
  std::string_view digits = text;
  // An optional sign, then decimal digits only, within the 32-bit range.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') throw ConversionError(text);
  }
  int value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) throw ConversionError(text);
  return value;
}

}  // namespace protocol
