#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "device/d2xx/serial/SerialLines.h"

namespace d2xx {
namespace {

namespace fs = std::filesystem;

// The placeholder driver: the 8250 driver keeps its ttyS lines whether or not
// a UART answers behind them.
constexpr const char* PlaceholderDriver = "serial8250";

std::string FirstLine(const fs::path& file) { return AttributeText(file.string()); }

std::optional<std::uint16_t> HexId(const fs::path& file) { return AttributeHexId(file.string()); }

// The USB device a tty's device folder belongs to: the nearest folder above
// it (itself included) with a vendor id, up to the tree's root.
std::optional<fs::path> UsbDeviceOf(const fs::path& device, const fs::path& root) {
  std::error_code ec;
  for (fs::path at = device; !at.empty() && at != root && at != at.root_path(); at = at.parent_path()) {
    if (fs::exists(at / "idVendor", ec)) return at;
  }
  return std::nullopt;
}

// What the tree says about the tty `name`; nothing when no device is behind it
// (virtual consoles, pseudo-terminals).
std::optional<SerialLineInfo> LineOf(const fs::path& root, const std::string& name, const std::string& deviceRoot) {
  std::error_code ec;
  const fs::path entry = root / "class" / "tty" / name;
  const fs::path device = fs::canonical(entry / "device", ec);
  if (ec) return std::nullopt;
  SerialLineInfo line;
  line.portName = name;
  line.systemLocation = deviceRoot + "/" + name;
  const fs::path driver = fs::canonical(device / "driver", ec);
  if (!ec) line.driver = driver.filename().string();
  if (const std::optional<fs::path> usb = UsbDeviceOf(device, fs::canonical(root, ec))) {
    line.vendorId = HexId(*usb / "idVendor");
    line.productId = HexId(*usb / "idProduct");
    line.serialNumber = FirstLine(*usb / "serial");
    line.usbPath = usb->filename().string();
    // The interface's own text where it has one (a dual adapter's two
    // halves), else the device's product text.
    line.description = FirstLine(device / "interface");
    if (line.description.empty()) line.description = FirstLine(*usb / "product");
  } else {
    line.placeholder = line.driver == PlaceholderDriver || line.driver.empty();
  }
  if (line.description.empty()) line.description = name + (line.driver.empty() ? "" : " (" + line.driver + ")");
  return line;
}

}  // namespace

std::vector<SerialLineInfo> ListSerialLines(const std::string& sysfsRoot, const std::string& deviceRoot) {
  std::vector<SerialLineInfo> lines;
  std::error_code ec;
  const fs::path root(sysfsRoot);
  for (const fs::directory_entry& e : fs::directory_iterator(root / "class" / "tty", ec)) {
    if (std::optional<SerialLineInfo> line = LineOf(root, e.path().filename().string(), deviceRoot)) {
      lines.push_back(std::move(*line));
    }
  }
  std::sort(lines.begin(), lines.end(),
            [](const SerialLineInfo& a, const SerialLineInfo& b) { return PortNameLess(a.portName, b.portName); });
  return lines;
}

AdapterIdentity LineIdentity(const std::string& sysfsRoot, const SerialLine& line) {
  struct stat info {};
  const bool known = stat(line.node.c_str(), &info) == 0;
  const std::string name = fs::path(line.node).filename().string();
  const AdapterIdentity::DeviceNumber number{major(line.device), minor(line.device)};
  if (IsPseudoTerminal(line)) {
    // The node is made anew with each terminal: its change time tells a
    // terminal that took a freed number from the one that had it.
    AdapterIdentity::Made made;
    if (known) made = {info.st_ctim.tv_sec, info.st_ctim.tv_nsec, true};
    return AdapterIdentity::PseudoTerminal(line.node, number, made);
  }
  if (std::optional<SerialLineInfo> found = LineOf(fs::path(sysfsRoot), name, "/dev")) {
    if (!found->serialNumber.empty()) return AdapterIdentity::SerialNumber(std::move(found->serialNumber));
    if (!found->usbPath.empty()) return AdapterIdentity::UsbPath(std::move(found->usbPath));
  }
  return AdapterIdentity::Name(line.node, number);
}

bool IsPseudoTerminal(const SerialLine& line) { return line.node.starts_with("/dev/pts/"); }

std::string LineDriver(const std::string& sysfsRoot, const SerialLine& line) {
  if (IsPseudoTerminal(line)) return "pty";
  const std::optional<SerialLineInfo> found = LineOf(fs::path(sysfsRoot), fs::path(line.node).filename().string(), "/dev");
  return found ? found->driver : std::string();
}

}  // namespace d2xx
