// Arbitrary port names as the device box hands them over: the check either
// refuses the name with a reason or names a serial line to open, and never
// opens anything itself.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/d2xx/serial/PortLocation.h"
#include "device/d2xx/serial/SerialPortBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);
  const d2xx::Expected<d2xx::SerialLine> checked = d2xx::CheckPortName(d2xx::TypedPortLocation(name));
  if (!checked.Ok()) {
    if (checked.Detail().empty()) __builtin_trap();
    return 0;
  }
  const d2xx::SerialLine& line = *checked;
  // A line to open: an absolute node that is text, and the very device checked.
  if (line.node.empty() || line.node.front() != '/' || !d2xx::SurvivesAsText(line.node)) __builtin_trap();
  if (line.node.find('\0') != std::string::npos) __builtin_trap();
  struct stat info {};
  if (stat(line.node.c_str(), &info) == 0 && (!S_ISCHR(info.st_mode) || info.st_rdev != line.device)) {
    __builtin_trap();
  }
  return 0;
}
