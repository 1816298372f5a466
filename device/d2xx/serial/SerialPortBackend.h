#pragma once
// The serial-port backend: FTDI adapters under the operating system's own
// driver, opened and set up through QtSerialPort; an exchange's reads and
// writes go to the port's descriptor (PortIo.h). The program's default
// backend.
//
// Adapters are listed by their USB description; an open names either such a
// description or a port the operator typed (/dev/ttyUSB0, ttyUSB0, COM3).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/Divisor.h"
#include "device/d2xx/serial/PortLocation.h"

namespace d2xx {

// USB vendor id of FTDI; only ports with it are listed as adapters.
inline constexpr std::uint16_t FtdiVendorId = 0x0403;

// One serial port as the system reports it.
struct SerialPortDescription {
  std::string portName;        // "ttyUSB0", "COM3"
  std::string systemLocation;  // "/dev/ttyUSB0", "\\\\.\\COM3"
  std::string description;     // the USB description, verbatim
  std::optional<std::uint16_t> vendorId;
};

// Returns the ports attached right now. The backend asks at each count query,
// and at an open by a description the last count did not list; tests inject
// their own.
using PortLister = std::function<std::vector<SerialPortDescription>()>;

// The ports QtSerialPort finds on this machine. Each call lists every serial
// port of the system afresh, at the cost of thousands of file opens.
std::vector<SerialPortDescription> SystemPorts();

// Something that changes whenever a port comes or goes; nothing when the
// system cannot tell.
using PortSignature = std::function<std::optional<std::string>()>;

// The system's ports where an FTDI adapter may be among them; none, without a
// listing, when no USB device of FTDI's is attached.
std::vector<SerialPortDescription> SystemAdapterPorts();

// A lister that asks `lister` again only when `signature` has changed since it
// last did (a port came or went), and otherwise hands back that listing. With
// no signature it always asks. Start::Now takes the first listing at once, on
// a thread of its own, for the first call to pick up.
enum class Start { OnFirstCall, Now };
PortLister ListingOnChange(PortLister lister, PortSignature signature, Start start = Start::OnFirstCall);

// The FTDI ports among `ports`, ordered by port name so indexes stay stable
// between queries.
std::vector<SerialPortDescription> SelectAdapters(std::vector<SerialPortDescription> ports);


// The line a set of FT_SetDataCharacteristics codes asks for: 7 or 8 data
// bits; stop bits 0 = one, 2 = two; parity 0 none, 1 odd, 2 even, 3 mark,
// 4 space. Nothing for any other code.
enum class ParityMode { None, Odd, Even, Mark, Space };
struct LineFormat {
  int dataBits = 8;
  int stopBits = 1;
  ParityMode parity = ParityMode::None;
  bool operator==(const LineFormat&) const = default;
};
std::optional<LineFormat> LineFormatForCodes(UCHAR wordLength, UCHAR stopBits, UCHAR parity);

// True when the bytes come back unchanged from the text the port is opened by.
bool SurvivesAsText(const std::string& bytes);

// The line at `location` (a typed name's location, or an adapter's) when it
// may be opened, with the node the open uses; DeviceNotFound and the reason
// otherwise. Never opens anything.
Expected<SerialLine> CheckPortName(const std::string& location);

// The default backend lists the system's ports when they have changed since
// its last listing (PortSetSignature).
std::unique_ptr<Backend> MakeSerialPortBackend();
std::unique_ptr<Backend> MakeSerialPortBackend(PortLister lister);

}  // namespace d2xx
