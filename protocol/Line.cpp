/*
 * Converts framing and direction settings to and from their short texts. A parse returns a
 * complete value or nullopt, so a caller never sees a half-read setting. Parity letters are
 * accepted in either case, while direction names must match exactly.
 */
#include "protocol/Line.h"

#include <array>
#include <cctype>

namespace protocol {
namespace {

// Indexed by Direction's numeric value, and ParseDirection casts the index back, so the order here
// must stay that of the enum.
constexpr std::array<std::string_view, 4> DirectionNames = {"auto", "kernel", "rts", "rts-inverted"};

constexpr char ParityLetter(Parity p) {
  switch (p) {
    case Parity::Odd: return 'O';
    case Parity::Even: return 'E';
    case Parity::Mark: return 'M';
    case Parity::Space: return 'S';
    case Parity::None: break;
  }
  return 'N';
}

}  // namespace

std::optional<Framing> ParseFraming(std::string_view text) {
  if (text.size() != 3) return std::nullopt;
  Framing f;
  if (text[0] != '7' && text[0] != '8') return std::nullopt;
  f.dataBits = static_cast<std::uint8_t>(text[0] - '0');
  switch (std::toupper(static_cast<unsigned char>(text[1]))) {
    case 'N': f.parity = Parity::None; break;
    case 'E': f.parity = Parity::Even; break;
    case 'O': f.parity = Parity::Odd; break;
    case 'M': f.parity = Parity::Mark; break;
    case 'S': f.parity = Parity::Space; break;
    default: return std::nullopt;
  }
  if (text[2] != '1' && text[2] != '2') return std::nullopt;
  f.stopBits = static_cast<std::uint8_t>(text[2] - '0');
  return f;
}

// Each count becomes one character by its offset from '0', which works only for 0 to 9: 8 data
// bits, None and 2 stop bits give "8N2".
std::string FramingText(const LineSetting& line) {
  return std::string{static_cast<char>('0' + line.dataBits), ParityLetter(line.parity),
                     static_cast<char>('0' + line.stopBits)};
}

std::string_view DirectionName(Direction d) { return DirectionNames.at(static_cast<std::size_t>(d)); }

std::optional<Direction> ParseDirection(std::string_view text) {
  for (std::size_t i = 0; i < DirectionNames.size(); ++i) {
    if (DirectionNames[i] == text) return static_cast<Direction>(i);
  }
  return std::nullopt;
}

}  // namespace protocol
