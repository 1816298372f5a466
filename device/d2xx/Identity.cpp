/*
 * Builds adapter identities and turns them into, and back out of, the names an open takes. Each
 * factory starts from an Unknown identity and sets only the fields its kind uses, so the rest keep
 * their defaults and the whole-object comparison stays meaningful. The writers and ParseOpenName
 * share the two prefixes, so a name made from a non-empty number or path parses back to it.
 */
#include "device/d2xx/Identity.h"

#include <ostream>
#include <utility>

namespace d2xx {
namespace {

constexpr std::string_view SerialNumberPrefix = "serial:";
constexpr std::string_view UsbPathPrefix = "usb:";

// " 136:4", or nothing where the node has no number.
std::string DeviceNumberText(const std::optional<AdapterIdentity::DeviceNumber>& device) {
  if (!device) return {};
  return " " + std::to_string(device->major) + ":" + std::to_string(device->minor);
}

}  // namespace

AdapterIdentity AdapterIdentity::SerialNumber(std::string number) {
  AdapterIdentity id;
  id.kind_ = Kind::SerialNumber;
  id.value_ = std::move(number);
  return id;
}

AdapterIdentity AdapterIdentity::UsbPath(std::string path) {
  AdapterIdentity id;
  id.kind_ = Kind::UsbPath;
  id.value_ = std::move(path);
  return id;
}

// The creation time takes part in the comparison: a terminal that reuses the same node and device
// number but was made later is unequal.
AdapterIdentity AdapterIdentity::PseudoTerminal(std::string node, DeviceNumber device, Made made) {
  AdapterIdentity id;
  id.kind_ = Kind::PseudoTerminal;
  id.value_ = std::move(node);
  id.device_ = device;
  id.made_ = made;
  return id;
}

AdapterIdentity AdapterIdentity::Name(std::string node, std::optional<DeviceNumber> device) {
  AdapterIdentity id;
  id.kind_ = Kind::Name;
  id.value_ = std::move(node);
  id.device_ = device;
  return id;
}

std::string AdapterIdentity::ReopenName() const {
  switch (kind_) {
    case Kind::SerialNumber: return SerialNumberOpenName(value_);
    case Kind::UsbPath: return UsbPathOpenName(value_);
    // Listed rather than left to a default, so a compiler that checks enum switches can point out
    // a new Kind here.
    case Kind::Unknown:
    case Kind::PseudoTerminal:
    case Kind::Name: break;
  }
  return {};
}

std::string AdapterIdentity::Text() const {
  switch (kind_) {
    case Kind::SerialNumber: return SerialNumberOpenName(value_);
    case Kind::UsbPath: return UsbPathOpenName(value_);
    case Kind::PseudoTerminal:
      // The nanoseconds are a plain count without leading zeros: 100 s and 5 ns print as "100.5".
      return "pty:" + value_ + DeviceNumberText(device_) +
             (made_.known ? " made " + std::to_string(made_.seconds) + "." + std::to_string(made_.nanoseconds) : "");
    case Kind::Name: return "tty:" + value_ + DeviceNumberText(device_);
    case Kind::Unknown: break;
  }
  return "unknown";
}

std::ostream& operator<<(std::ostream& out, const AdapterIdentity& identity) { return out << identity.Text(); }

OpenName ParseOpenName(std::string_view name) {
  const auto after = [&](std::string_view prefix) {
    // Strictly longer, so a bare "serial:" (7 characters) stays a description, while "serial:A"
    // gives "A".
    return name.size() > prefix.size() && name.starts_with(prefix);
  };
  if (after(SerialNumberPrefix)) return {OpenName::By::SerialNumber, std::string(name.substr(SerialNumberPrefix.size()))};
  if (after(UsbPathPrefix)) return {OpenName::By::UsbPath, std::string(name.substr(UsbPathPrefix.size()))};
  return {OpenName::By::Description, std::string(name)};
}

std::string SerialNumberOpenName(std::string_view number) { return std::string(SerialNumberPrefix) += number; }

std::string UsbPathOpenName(std::string_view path) { return std::string(UsbPathPrefix) += path; }

}  // namespace d2xx
