#include <windows.h>

#include <QSerialPortInfo>

#include "device/d2xx/serial/PortLocation.h"

namespace d2xx {

std::string TypedPortLocation(const std::string& name) { return name; }

bool IsPortPath(const std::string& name) { return name.rfind("\\\\.\\", 0) == 0; }

std::optional<bool> UsbVendorPresent(const std::string&, std::uint16_t) { return std::nullopt; }

// Windows offers no cheap token for its set of ports; every listing is a new one.
std::optional<std::string> PortSetSignature() { return std::nullopt; }

Expected<SerialLine> CheckSerialLine(const std::string& location) {
  // Windows names its serial lines itself; anything it does not list is not one.
  const QString name = QString::fromStdString(location);
  for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
    if (port.portName().compare(name, Qt::CaseInsensitive) == 0 || port.systemLocation() == name) {
      return SerialLine{location, 0};
    }
  }
  return {status::DeviceNotFound, location + " is not a serial port on this computer"};
}

Result CheckOpenedLine(std::intptr_t nativeHandle, const SerialLine&, const std::string& location) {
  // Port names on Windows are no files that could be pointed elsewhere; the
  // handle only has to be a communications device.
  if (GetFileType(reinterpret_cast<HANDLE>(nativeHandle)) == FILE_TYPE_CHAR) return status::Ok;
  return {status::DeviceNotOpened, location + " is not a serial port"};
}

// Windows reports a vanished port through the failing call's own error.
bool LineHungUp(std::intptr_t) { return false; }

std::string PermissionAdvice(const std::string&) { return "Another program may be using the port."; }

Expected<LineWait> WaitReadable(std::intptr_t nativeHandle, std::chrono::steady_clock::time_point deadline) {
  // The port is open for overlapped use by QtSerialPort; its input queue is
  // looked at each millisecond rather than waited on with an event of ours.
  const HANDLE port = reinterpret_cast<HANDLE>(nativeHandle);
  for (;;) {
    ::DWORD errors = 0;
    COMSTAT state{};
    if (!ClearCommError(port, &errors, &state)) {
      return {status::IoError, "the port's state could not be read (error " + std::to_string(GetLastError()) + ")"};
    }
    if (state.cbInQue > 0 || errors != 0) return LineWait::Ready;
    if (std::chrono::steady_clock::now() >= deadline) return LineWait::TimedOut;
    Sleep(1);
  }
}

}  // namespace d2xx
