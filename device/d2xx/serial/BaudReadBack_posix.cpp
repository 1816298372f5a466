#include <termios.h>

#include "device/d2xx/serial/BaudReadBack.h"

namespace d2xx {

std::optional<std::uint32_t> ReadBackBaudRate(std::intptr_t nativeHandle) {
  termios settings{};
  if (tcgetattr(static_cast<int>(nativeHandle), &settings) != 0) return std::nullopt;
  // On the BSDs and macOS the speed is the rate itself.
  return static_cast<std::uint32_t>(cfgetospeed(&settings));
}

}  // namespace d2xx
