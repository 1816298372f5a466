#pragma once
// Part of the iotst unit; header-only so the frame code can use it without the
// device layer.

#include <cstdint>
#include <string>

namespace iotst {

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// Two uppercase digits, high nibble first.
inline void AppendByteHex(std::string& out, std::uint8_t b) {
  out.push_back(HexDigits[b >> 4]);
  out.push_back(HexDigits[b & 0x0F]);
}

inline std::string ByteToHex(std::uint8_t b) {
  std::string s;
  AppendByteHex(s, b);
  return s;
}

}  // namespace iotst
