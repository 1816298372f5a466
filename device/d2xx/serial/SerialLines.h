#pragma once
// Every serial line of the machine as its device tree shows it: USB serial
// adapters of any make (FTDI, CH34x, CP210x, PL2303, CDC-ACM) and built-in
// UARTs, with what tells them apart (serial number, USB path) and what drives
// them. Read from a device tree and a device folder given by the caller, so a
// test builds its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/d2xx/Identity.h"
#include "device/d2xx/serial/PortLocation.h"

namespace d2xx {

struct SerialLineInfo {
  std::string portName;        // "ttyUSB0"
  std::string systemLocation;  // "/dev/ttyUSB0"
  std::string description;     // the USB product text; a UART's driver name
  std::string serialNumber;    // USB serial number, when the device has one
  std::string usbPath;         // "1-1.2": the USB port it is plugged into
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
  std::string driver;  // "ftdi_sio", "ch341", "cp210x", "pl2303", "cdc_acm", "uart-pl011", "serial8250"
  // A port with no USB device that the kernel keeps whether or not hardware
  // is behind it (the 8250 driver's ttyS placeholders): listed with --all only.
  bool placeholder = false;

  bool operator==(const SerialLineInfo&) const = default;
};

// The lines under `sysfsRoot`/class/tty that have a device behind them, by
// port name (ttyUSB2 before ttyUSB10); their nodes under `deviceRoot`.
std::vector<SerialLineInfo> ListSerialLines(const std::string& sysfsRoot, const std::string& deviceRoot);

// What tells the serial line from any other that may later take its name:
// the USB serial number, else its USB path ("1-1.2"), both from the device
// tree under `sysfsRoot`; else the node itself. A pseudo-terminal is a new one
// each time it is made, though it may get a freed number: its identity holds
// that making too, so a run never takes another terminal for the one it lost.
AdapterIdentity LineIdentity(const std::string& sysfsRoot, const SerialLine& line);

// The kernel driver behind the line as the listing names it ("ftdi_sio",
// "serial8250"); "pty" for a pseudo-terminal, empty where the tree says none.
std::string LineDriver(const std::string& sysfsRoot, const SerialLine& line);
// Whether the line is a pseudo-terminal's far end (no modem lines, no UART).
bool IsPseudoTerminal(const SerialLine& line);

// One attribute file of the device tree: its first line without the line
// end, empty when it cannot be read.
std::string AttributeText(const std::string& file);
// An attribute holding a 16-bit id in hex (idVendor, idProduct); nothing when
// it holds anything else.
std::optional<std::uint16_t> AttributeHexId(const std::string& file);

// Port names compare with their digit runs as numbers, so ttyUSB2 comes
// before ttyUSB10.
bool PortNameLess(const std::string& a, const std::string& b);

}  // namespace d2xx
