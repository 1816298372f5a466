/*
 * Reads the text that names a deliberate fault, writes such a text back, and applies the fault to
 * a finished frame. ParseCorruption splits the text at its first colon, and the name before it
 * decides which values are allowed. Corrupt works on a copy and returns what goes on the line in
 * up to two parts, with a pause between them. It does no range checks of its own, so the limits on
 * an amount are those of ParseCorruption.
 */
#include "protocol/Corruption.h"

#include <algorithm>
#include <charconv>

#include "protocol/Frame.h"
#include "protocol/HexText.h"

namespace protocol {
namespace {

constexpr std::string_view Usage =
    "expected bad-checksum, length:+N or length:-N, truncate:N, no-break, extra:HEX or gap:US";

// from_chars takes a minus sign but no plus, so one leading plus is removed first. The whole text
// must be a number: "12x", an empty text and a value too large for 32 bits all give nothing.
std::optional<std::int32_t> NumberOf(std::string_view text, std::int32_t min, std::int32_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Corruption> ParseCorruption(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  // "no-break" and "no-break:" both leave the value empty; only this flag tells them apart, and
  // the second is refused.
  const bool hasValue = colon != std::string_view::npos;
  Corruption c;
  const auto fail = [&](std::string why) -> std::optional<Corruption> {
    error = std::move(why);
    return std::nullopt;
  };
  const auto maxFrame = static_cast<std::int32_t>(MaxFrameLength);
  if (name == "bad-checksum" || name == "no-break") {
    if (hasValue) return fail("expected " + std::string(name) + " without a value");
    c.kind = name == "no-break" ? Corruption::Kind::NoBreak : Corruption::Kind::BadChecksum;
    return c;
  }
  if (name == "length") {
    c.kind = Corruption::Kind::Length;
    const std::optional<std::int32_t> n = NumberOf(value, -maxFrame, maxFrame);
    // The sign is required, so "length:5" is refused. Looking at value.front() is allowed here
    // because a parsed number means the value is not empty.
    if (!hasValue || !n || *n == 0 || (value.front() != '+' && value.front() != '-')) {
      return fail("expected length:+N or length:-N, a change of 1 to 255");
    }
    c.amount = *n;
    return c;
  }
  if (name == "truncate") {
    c.kind = Corruption::Kind::Truncate;
    const std::optional<std::int32_t> n = NumberOf(value, 0, maxFrame - 1);
    if (!hasValue || !n) return fail("expected truncate:N, the bytes kept, 0 to 254");
    c.amount = *n;
    return c;
  }
  if (name == "gap") {
    c.kind = Corruption::Kind::Gap;
    const std::optional<std::int32_t> n = NumberOf(value, 1, MaxCorruptGapUs);
    if (!hasValue || !n) return fail("expected gap:US, a pause of 1 to 1000000 microseconds");
    c.amount = *n;
    return c;
  }
  if (name == "extra") {
    c.kind = Corruption::Kind::Extra;
    std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(value);
    if (!hasValue || !bytes || bytes->empty() || bytes->size() > MaxFrameLength) {
      return fail("expected extra:HEX, 1 to 255 hex bytes such as extra:00 FF");
    }
    c.extra = std::move(*bytes);
    return c;
  }
  return fail(std::string(Usage));
}

std::string CorruptionText(const Corruption& c) {
  switch (c.kind) {
    case Corruption::Kind::BadChecksum: return "bad-checksum";
    case Corruption::Kind::NoBreak: return "no-break";
    // to_string writes a minus but no plus, and ParseCorruption wants a sign, so it is added for
    // positive amounts.
    case Corruption::Kind::Length: return std::string("length:") + (c.amount > 0 ? "+" : "") + std::to_string(c.amount);
    case Corruption::Kind::Truncate: return "truncate:" + std::to_string(c.amount);
    case Corruption::Kind::Gap: return "gap:" + std::to_string(c.amount);
    case Corruption::Kind::Extra: {
      std::string hex = HexLine(c.extra);
      while (!hex.empty() && hex.back() == ' ') hex.pop_back();
      return "extra:" + hex;
    }
  }
  return {};
}

CorruptedFrame Corrupt(std::span<const std::uint8_t> frame, const Corruption& c) {
  CorruptedFrame out;
  out.first.assign(frame.begin(), frame.end());
  switch (c.kind) {
    case Corruption::Kind::BadChecksum:
      // Flipping one bit changes the byte whatever it held: 0x34 becomes 0x35.
      if (!out.first.empty()) out.first.back() ^= 0x01;
      break;
    case Corruption::Kind::Length:
      if (out.first.size() > LengthOffset) {
        // The sum wraps within one byte: 250 with +10 becomes 4. A change of 1 to 255 either way
        // can't wrap back to the old value. The checksum stays in the last two bytes present, not
        // where the new length would put it.
        out.first[LengthOffset] = static_cast<std::uint8_t>(out.first[LengthOffset] + c.amount);
        StoreChecksum(out.first);
      }
      break;
    case Corruption::Kind::Truncate:
      // The minimum keeps resize from padding a short frame with zeros: truncate:40 leaves 12
      // bytes as they are.
      out.first.resize(std::min(out.first.size(), static_cast<std::size_t>(c.amount)));
      break;
    case Corruption::Kind::NoBreak: out.sendBreak = false; break;
    case Corruption::Kind::Extra: out.first.insert(out.first.end(), c.extra.begin(), c.extra.end()); break;
    case Corruption::Kind::Gap: {
      // An odd byte goes to the second part: 11 bytes split into 5 and 6. The rest must be copied
      // out before the first part is cut.
      const std::size_t half = out.first.size() / 2;
      out.rest.assign(out.first.begin() + static_cast<std::ptrdiff_t>(half), out.first.end());
      out.first.resize(half);
      out.gap = std::chrono::microseconds(c.amount);
      break;
    }
  }
  return out;
}

}  // namespace protocol
