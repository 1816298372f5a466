/*
 * Reads short attribute files as text or as a hex id, and orders port names by number. The id
 * parser works on the text reader's result, so an unreadable file reaches it as empty text and
 * gives no id. The name comparison is independent of both.
 */
#include <cctype>
#include <fstream>

#include "device/d2xx/serial/SerialLines.h"

namespace d2xx {

std::string AttributeText(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::optional<std::uint16_t> AttributeHexId(const std::string& file) {
  const std::string text = AttributeText(file);
  // Four digits at most keep the value within 16 bits, so the final cast loses nothing.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u)) return std::nullopt;
    // "0403" builds up as 0, 4, 64, 1027.
    value = value * 16 + static_cast<std::uint32_t>(std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10);
  }
  return static_cast<std::uint16_t>(value);
}

bool PortNameLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Compare the runs without leading zeros: longer is larger, then digit by digit.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Comparing lengths avoids converting, so a long run cannot overflow: "2" is shorter than
      // "10" and sorts first.
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int cmp = a.compare(si, ei - si, b, sj, ej - sj);
      if (cmp != 0) return cmp < 0;
      // Equal runs may differ in length ("01" and "1"), so each index moves to its own end.
      i = ei;
      j = ej;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // The name with less left sorts first; a tie gives false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

}  // namespace d2xx
