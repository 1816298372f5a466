#pragma once
// The adapter's latency timer: how long the chip may hold a short packet
// before it passes it on. Under the kernel's FTDI driver it is read from sysfs
// on Linux; with a driver library, from the library itself.

#include <QString>
#include <optional>

#include "workbench/Adapters.h"

namespace workbench {

// A timer above this can hold a short reply past the 20 ms reply window.
inline constexpr int LatencyTimerLimitMs = 4;

// The system's sysfs mount; tests point the adapters panel at a tree of their own.
inline constexpr char SystemSysfsRoot[] = "/sys";

// <root>/bus/usb-serial/devices/<port>/latency_timer, in milliseconds, for a
// port given as "ttyUSB0" or "/dev/ttyUSB0". Nothing when the file is missing
// or does not hold a number.
std::optional<int> ReadLatencyTimer(const QString& sysfsRoot, const QString& portName);

// The folder whose entries are the attached USB serial ports.
QString UsbSerialDevicesDir(const QString& sysfsRoot);

// FT_GetLatencyTimer of the installed driver backend: opens the adapter by its
// description, asks, and closes it again. The calls go to the driver layer
// directly, so a failure shows no error box; its text comes back as the reason.
LibraryTimer ReadLibraryLatencyTimer(const AdapterInfo& adapter);

// The one-line udev rule that sets the timer to 1 ms for every FTDI adapter
// (/etc/udev/rules.d/99-ftdi-latency.rules).
QString LatencyUdevRule();

}  // namespace workbench
