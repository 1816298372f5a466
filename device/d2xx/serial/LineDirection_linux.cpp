/*
 * Carries out the drain, the transmitter query and the RS-485 switch as Linux terminal calls on a
 * descriptor the caller keeps open. Each failed call passes its errno through one helper, which
 * separates a missing feature from a failing port.
 */
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device/d2xx/serial/LineDirection.h"
#include "device/d2xx/serial/SystemError.h"

namespace d2xx {
namespace {

// A driver without the call or the mode fails it as not supported; anything
// else is the port failing.
Result SystemFailure(const char* what, int error) {
  // Qualified because the helper's own name hides the outer four-argument function here.
  return d2xx::SystemFailure(status::IoError, what, error, MissingCall::IsNotSupported);
}

}  // namespace

Result DrainOutput(std::intptr_t nativeHandle) {
  // A signal can interrupt the drain before the output is out, so EINTR starts the wait again.
  while (tcdrain(static_cast<int>(nativeHandle)) != 0) {
    if (errno != EINTR) return SystemFailure("tcdrain", errno);
  }
  return status::Ok;
}

Result QueryTransmitterEmpty(std::intptr_t nativeHandle, bool& empty) {
  unsigned int lineStatus = 0;
  // On failure `empty` keeps the caller's value.
  if (ioctl(static_cast<int>(nativeHandle), TIOCSERGETLSR, &lineStatus) != 0) {
    return SystemFailure("TIOCSERGETLSR", errno);
  }
  empty = (lineStatus & TIOCSER_TEMT) != 0;
  return status::Ok;
}

Result SetKernelRs485(std::intptr_t nativeHandle, const Rs485Mode& mode) {
  const int fd = static_cast<int>(nativeHandle);
  // Zeroed, so a disabled mode sends flags 0, which turns RS-485 off.
  serial_rs485 wanted{};
  if (mode.enabled) {
    wanted.flags = SER_RS485_ENABLED | (mode.rtsOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
    wanted.delay_rts_before_send = mode.delayBeforeMs;
    wanted.delay_rts_after_send = mode.delayAfterMs;
  }
  if (ioctl(fd, TIOCSRS485, &wanted) != 0) return SystemFailure("TIOCSRS485", errno);
  serial_rs485 kept{};
  if (ioctl(fd, TIOCGRS485, &kept) != 0) return SystemFailure("TIOCGRS485", errno);
  // Only the enable bit is checked; delays the driver changed still count as success.
  if (mode.enabled && (kept.flags & SER_RS485_ENABLED) == 0) {
    return {status::NotSupported, "TIOCSRS485: the driver kept its RS-485 mode off"};
  }
  return status::Ok;
}

}  // namespace d2xx
