// Systems without a Linux device tree: no listing of their own (QtSerialPort's
// stands), and a line is known by its name.
#include "device/d2xx/serial/SerialLines.h"

namespace d2xx {

std::vector<SerialLineInfo> ListSerialLines(const std::string&, const std::string&) { return {}; }

AdapterIdentity LineIdentity(const std::string&, const SerialLine& line) { return AdapterIdentity::Name(line.node); }

bool IsPseudoTerminal(const SerialLine&) { return false; }

std::string LineDriver(const std::string&, const SerialLine&) { return {}; }

}  // namespace d2xx
