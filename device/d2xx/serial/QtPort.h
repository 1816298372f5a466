#pragma once
// QtSerialPort's errors as the driver layer's results, for the calls that go
// through Qt (open, line settings; on Windows the exchange too), and its
// native handle as the system calls beside it take it.

#include <QSerialPort>
#include <cstdint>
#include <type_traits>

#include "device/d2xx/D2xx.h"

namespace d2xx {

// The port's descriptor (POSIX) or handle (Windows) as one integer type.
inline std::intptr_t NativeHandle(const QSerialPort& port) {
  return [](auto handle) {
    if constexpr (std::is_pointer_v<decltype(handle)>) return reinterpret_cast<std::intptr_t>(handle);
    else return static_cast<std::intptr_t>(handle);
  }(port.handle());
}

// The nearest status for Qt's error.
FT_STATUS StatusForError(QSerialPort::SerialPortError error);

// What a port that failed gives back: the nearest status, and Qt's text for
// the system's reason; a line the far side closed says so.
Result FailureOf(const QSerialPort& port);

// Forgets the port's last error. Only when it has one: clearing a clear port
// still translates its "no error" text and signals it, on every call.
inline void ClearError(QSerialPort& port) {
  if (port.error() != QSerialPort::NoError) port.clearError();
}

// A wait that merely ran out of time is not a failure of the port.
inline bool HasFailed(const QSerialPort& port) {
  return port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError;
}

// The text a line the far side closed fails with, naming the port.
std::string HungUpDetail(const std::string& location);

}  // namespace d2xx
