// Linux keeps any rate, standard or not, in the termios2 speed fields; the
// plain termios interface cannot report a non-standard one. This file uses the
// kernel's own termios definitions, which cannot share a unit with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "device/d2xx/serial/BaudReadBack.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace d2xx {

std::optional<std::uint32_t> ReadBackBaudRate(std::intptr_t nativeHandle) {
  termios2 settings{};
  if (ioctl(static_cast<int>(nativeHandle), TCGETS2, &settings) != 0) return std::nullopt;
  return settings.c_ospeed;
}

}  // namespace d2xx
