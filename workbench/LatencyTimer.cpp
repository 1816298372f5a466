/*
 * Finds the latency timer of an adapter by either of two ways: a sysfs attribute named after the
 * port, or a query to the driver library. Both return nothing when no value could be had; the
 * library way adds the reason as text. The udev rule is only returned as text here.
 */
#include "workbench/LatencyTimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "device/LatencyQuery.h"

namespace workbench {

namespace {

// The attribute holds a short decimal number and a newline.
constexpr qint64 AttributeReadLimit = 32;

}  // namespace

QString UsbSerialDevicesDir(const QString& sysfsRoot) {
  return QDir(sysfsRoot).filePath(QStringLiteral("bus/usb-serial/devices"));
}

std::optional<int> ReadLatencyTimer(const QString& sysfsRoot, const QString& portName) {
  // Directories are dropped, so "/dev/ttyUSB0" and "ttyUSB0" lead to the same attribute.
  const QString port = QFileInfo(portName).fileName();
  // A port name is one path component; anything else names no device.
  if (port.isEmpty() || port == QLatin1String(".") || port == QLatin1String("..")) return std::nullopt;
  QFile file(QDir(UsbSerialDevicesDir(sysfsRoot)).filePath(port + QStringLiteral("/latency_timer")));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  // "16" with its newline gives 16; text that is no number, or a negative one, counts as no
  // answer.
  const int value = QString::fromLatin1(file.read(AttributeReadLimit)).trimmed().toInt(&ok);
  if (!ok || value < 0) return std::nullopt;
  return value;
}

LibraryTimer ReadLibraryLatencyTimer(const AdapterInfo& adapter) {
  const D2XXUnit::LatencyAnswer answer = D2XXUnit::QueryLatencyTimer(adapter.description.toStdString());
  // A value comes with an empty reason, a failure with a reason and no value.
  if (answer.milliseconds) return {answer.milliseconds, {}};
  return {std::nullopt, QString::fromStdString(answer.failure.Text())};
}

QString LatencyUdevRule() {
  return QStringLiteral(
      R"(ACTION=="add", SUBSYSTEM=="usb-serial", DRIVER=="ftdi_sio", ATTR{latency_timer}="1")");
}

}  // namespace workbench
