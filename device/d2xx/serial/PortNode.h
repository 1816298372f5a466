#pragma once
// What the serial-port backend needs from the operating system beyond
// QtSerialPort: where a typed port name lives, whether it is a serial line,
// the rate the driver really set, and why a port could not be opened.

#include <cstdint>
#include <optional>
#include <string>

#include "device/d2xx/D2xx.h"

namespace d2xx {

// The system location for a port name the operator typed ("ttyUSB0" is
// /dev/ttyUSB0, a path stays as it is, "COM3" stays COM3 on Windows).
std::string TypedPortLocation(const std::string& name);

// Status Ok when `location` names a serial line; otherwise DeviceNotFound with
// the reason in `detail`. Never opens anything.
FT_STATUS CheckSerialLine(const std::string& location, std::string& detail);

// The output rate the driver holds for the open port with this native handle,
// or nothing when it cannot be read back.
std::optional<std::uint32_t> ReadBackBaudRate(std::intptr_t nativeHandle);

// What the user can do when `location` was refused: join the group that owns
// the port, or free it from another program; empty when there is nothing to say.
std::string PermissionAdvice(const std::string& location);

}  // namespace d2xx
