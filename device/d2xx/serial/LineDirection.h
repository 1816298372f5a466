#pragma once
// The system calls behind direction control on a serial port: the drain, the
// transmitter-empty query and the kernel's RS-485 mode, on the port's native
// descriptor. Where the system has none of them they answer NotSupported.

#include <cstdint>

#include "device/d2xx/Backend.h"
#include "device/d2xx/DirectedLine.h"

namespace d2xx {

// Blocks until the driver has passed every written byte to the hardware.
Result DrainOutput(std::intptr_t nativeHandle);
// The line-status register's transmitter-empty bit (the last stop bit is out).
Result QueryTransmitterEmpty(std::intptr_t nativeHandle, bool& empty);
// Sets the kernel's RS-485 mode and reads it back: a driver that drops the
// mode without an error refuses it all the same.
Result SetKernelRs485(std::intptr_t nativeHandle, const Rs485Mode& mode);

}  // namespace d2xx
