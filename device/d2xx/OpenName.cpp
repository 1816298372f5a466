/*
 * Finds NUL bytes in device names and renders such names as printable text for error details.
 */
#include "device/d2xx/OpenName.h"

namespace d2xx {

bool HoldsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

std::string NulNameDetail(std::string_view name) {
  return EscapedBytes(name) + ": a device name cannot hold a NUL byte";
}

std::string EscapedBytes(std::string_view bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, a byte of 0x80 or above would otherwise give a negative index into
    // Hex.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += Hex[b >> 4];
      out += Hex[b & 0xF];
    }
  }
  return out;
}

}  // namespace d2xx
