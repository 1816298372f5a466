#include "device/d2xx/serial/QtPort.h"

#include "device/d2xx/serial/PortLocation.h"

namespace d2xx {

FT_STATUS StatusForError(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::NoError: return status::Ok;
    case QSerialPort::DeviceNotFoundError: return status::DeviceNotFound;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError: return status::DeviceNotOpened;
    case QSerialPort::UnsupportedOperationError: return status::InvalidParameter;
    default: return status::IoError;  // unplugged, read or write failure, anything else from the system
  }
}

std::string HungUpDetail(const std::string& location) { return location + ": the device closed the line (hang-up)"; }

Result FailureOf(const QSerialPort& port) {
  const FT_STATUS st = StatusForError(port.error());
  // A line the far side closed fails reads and writes with whatever error
  // number was left over; say what happened instead.
  if (port.isOpen() && LineHungUp(NativeHandle(port))) {
    return {status::IoError, HungUpDetail(port.objectName().toStdString())};
  }
  return {st == status::Ok ? status::IoError : st, port.errorString().toStdString()};
}

}  // namespace d2xx
