#pragma once
// Frames broken on purpose, to try how a device's firmware takes them: the
// frame as built, changed in one way before it goes on the line.
//
//   bad-checksum   the checksum's low byte wrong
//   length:+N|-N   the length field N more or less (the checksum made over
//                  the changed bytes, so the length is all that is wrong)
//   truncate:N     only the frame's first N bytes
//   no-break       no break before the frame
//   extra:HEX      these bytes after the checksum
//   gap:US         a pause of US microseconds after the frame's first half

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

struct Corruption {
  enum class Kind : std::uint8_t { BadChecksum, Length, Truncate, NoBreak, Extra, Gap };
  Kind kind = Kind::BadChecksum;
  // Length: the change; Truncate: bytes kept; Gap: microseconds.
  std::int32_t amount = 0;
  std::vector<std::uint8_t> extra;
  friend bool operator==(const Corruption&, const Corruption&) = default;
};

// The longest gap, in microseconds: a second.
inline constexpr std::int32_t MaxCorruptGapUs = 1'000'000;

// As an option or a frame list's cell writes it; nothing with the reason in
// `error` when it is none.
std::optional<Corruption> ParseCorruption(std::string_view text, std::string& error);
std::string CorruptionText(const Corruption& c);

// What goes on the line: the break or not, the first part, the pause, the
// rest (empty without a gap).
struct CorruptedFrame {
  bool sendBreak = true;
  std::vector<std::uint8_t> first;
  std::chrono::microseconds gap{0};
  std::vector<std::uint8_t> rest;
};
CorruptedFrame Corrupt(std::span<const std::uint8_t> frame, const Corruption& c);

}  // namespace protocol
