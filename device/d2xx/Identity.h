#pragma once
// What tells an adapter from any other that may later take its name, and the
// names an open takes to pick one adapter. Made by the backends only: the
// rest of the program holds an identity, compares it whole and asks it for
// the name that opens that adapter again, and never reads its text.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace d2xx {

class AdapterIdentity {
 public:
  enum class Kind : std::uint8_t {
    Unknown,         // the driver cannot tell
    SerialNumber,    // the USB serial number
    UsbPath,         // the USB port it is plugged into ("1-1.2")
    PseudoTerminal,  // a terminal: its node, device number and when it was made
    Name,            // a port with nothing but its node and device number
  };
  // When a pseudo-terminal's node was made: a terminal that takes a freed
  // number is made later.
  struct Made {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool known = false;
    bool operator==(const Made&) const = default;
  };

  // The node's device number, where the system has one.
  struct DeviceNumber {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool operator==(const DeviceNumber&) const = default;
  };

  AdapterIdentity() = default;
  static AdapterIdentity SerialNumber(std::string number);
  static AdapterIdentity UsbPath(std::string path);
  static AdapterIdentity PseudoTerminal(std::string node, DeviceNumber device, Made made);
  static AdapterIdentity Name(std::string node, std::optional<DeviceNumber> device = std::nullopt);

  Kind Of() const { return kind_; }
  bool Known() const { return kind_ != Kind::Unknown; }
  // The name that opens this adapter and no other ("serial:FT1234AB",
  // "usb:1-1.2"); empty where it is known by its node only, which the caller
  // opens by the name it first used and then compares.
  std::string ReopenName() const;
  // For messages: "serial:FT1234AB", "usb:1-1.2", "pty:/dev/pts/4 136:4 made
  // 100.5", "tty:/dev/ttyS0 4:64", "unknown".
  std::string Text() const;

  bool operator==(const AdapterIdentity&) const = default;

 private:
  Kind kind_ = Kind::Unknown;
  std::string value_;
  std::optional<DeviceNumber> device_;
  Made made_;
};

// Prints Text() (for test failure messages).
std::ostream& operator<<(std::ostream& out, const AdapterIdentity& identity);

// How an open name picks its adapter: "serial:NUMBER" by its USB serial
// number, "usb:PATH" by the USB port it is plugged into, anything else by its
// description or as a port name. A prefix with nothing after it is a
// description like any other.
struct OpenName {
  enum class By : std::uint8_t { Description, SerialNumber, UsbPath };
  By by = By::Description;
  // The number or path after the prefix; the whole name for a description.
  std::string value;
};
OpenName ParseOpenName(std::string_view name);
// The name that opens the adapter with this serial number, or this USB path.
std::string SerialNumberOpenName(std::string_view number);
std::string UsbPathOpenName(std::string_view path);

}  // namespace d2xx
