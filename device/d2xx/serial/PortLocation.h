#pragma once
// A port's place in the operating system, beyond what QtSerialPort tells:
// where a typed port name lives, whether that is a serial line, and what to do
// when the port there could not be opened.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "device/d2xx/D2xx.h"

namespace d2xx {

// The system location for a port name the operator typed ("ttyUSB0" is
// /dev/ttyUSB0, a path stays as it is, "COM3" stays COM3 on Windows).
std::string TypedPortLocation(const std::string& name);

// True when the name is a path to a port ("/dev/ttyUSB0", "\\\\.\\COM3")
// rather than an adapter's description.
bool IsPortPath(const std::string& name);

// Something that changes whenever a serial port appears or goes away (the
// device folder's change time), or nothing when the system offers no such
// thing.
std::optional<std::string> PortSetSignature();

// Whether a USB device of this vendor is attached, from the system's device
// tree under `sysfsRoot` ("/sys"); nothing when the system cannot tell. A few
// small reads, where a full port listing takes thousands.
std::optional<bool> UsbVendorPresent(const std::string& sysfsRoot, std::uint16_t vendor);

// The device a port name leads to, as the check found it.
struct SerialLine {
  // The node the open uses: the name with every link resolved, so the port is
  // opened and locked under one name whichever name was typed.
  std::string node;
  std::uint64_t device = 0;  // its device number
};

// The serial line `location` leads to, with the node to open; otherwise
// DeviceNotFound with the reason. Never opens anything.
Expected<SerialLine> CheckSerialLine(const std::string& location);

// Ok when the port open on `nativeHandle` is the line that was checked;
// otherwise DeviceNotOpened with the reason (naming `location`).
Result CheckOpenedLine(std::intptr_t nativeHandle, const SerialLine& line, const std::string& location);

// True when the far side has closed the line open on `nativeHandle` (a
// hang-up: the device went away, or the terminal's other end closed).
bool LineHungUp(std::intptr_t nativeHandle);

// Blocks until the port open on `nativeHandle` has bytes to read, its line
// is hung up or failed (both Ready: the read that follows tells which), or
// `deadline` passes (TimedOut). IoError with the system's reason when the
// wait itself could not be made.
enum class LineWait { Ready, TimedOut };
Expected<LineWait> WaitReadable(std::intptr_t nativeHandle, std::chrono::steady_clock::time_point deadline);

// What the user can do when `location` was refused: join the group that owns
// the port, or free it from another program; empty when there is nothing to say.
std::string PermissionAdvice(const std::string& location);

}  // namespace d2xx
