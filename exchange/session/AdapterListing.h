#pragma once
// The attached adapters with their ports and serial numbers, as `list` prints
// them and the workbench's adapters panel shows them: one listing for both.

#include <span>
#include <string>
#include <vector>

#include "exchange/records/Fields.h"

namespace exchange {

struct AdapterRow {
  std::string description;
  std::string port;    // "/dev/ttyUSB0"; empty where the backend has no port
  std::string serial;  // empty where the adapter has none or the backend cannot tell
  std::string usbId;   // "0403:6001"; empty for a line without a USB device
  std::string usbPath; // "1-1.2": the USB port it is plugged into
  std::string driver;  // the kernel driver: "ftdi_sio", "ch341", "uart-pl011"
};

// Where the adapters are listed from: the system's serial ports (the serial
// port backend), or the driver layer (the vendor library, the simulated bus).
enum class ListingSource { SystemPorts, DriverLayer };

// Lists through the backend chosen. Never opens an adapter.
// `error` tells why the driver layer could not list, when it could not.
// On the serial ports, every USB serial adapter and built-in UART; `all`
// adds the ports with no device known behind them (ttyS placeholders).
std::vector<AdapterRow> ListAdapters(ListingSource source, std::string* error = nullptr, bool all = false);

// The fields of a listing row, for the CSV and JSON Lines writers.
std::span<const Field<AdapterRow>> AdapterFields();

}  // namespace exchange
