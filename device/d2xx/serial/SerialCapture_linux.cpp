#include <termios.h>

#include <cerrno>
#include <cstring>

#include "device/d2xx/serial/SerialCapture.h"
#include "device/d2xx/serial/SystemError.h"

namespace d2xx {

bool SystemMarksErrors() { return true; }

Expected<bool> EnableErrorMarks(std::intptr_t nativeHandle) {
  const int fd = static_cast<int>(nativeHandle);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return SystemFailure(status::IoError, {}, errno);
  const bool parityOn = (tio.c_cflag & PARENB) != 0;
  // A break must reach the stream as its mark: not ignored (IGNBRK), not a
  // signal (BRKINT); errored bytes kept (IGNPAR off) and marked (PARMRK);
  // INPCK has the driver report parity and framing errors.
  constexpr tcflag_t Off = IGNBRK | BRKINT | IGNPAR | ISTRIP;
  constexpr tcflag_t On = PARMRK | INPCK;
  if ((tio.c_iflag & Off) == 0 && (tio.c_iflag & On) == On) return parityOn;
  tio.c_iflag &= ~Off;
  tio.c_iflag |= On;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return SystemFailure(status::IoError, {}, errno);
  return parityOn;
}

}  // namespace d2xx
