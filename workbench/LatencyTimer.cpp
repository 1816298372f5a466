#include "workbench/LatencyTimer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/D2xx.h"

namespace workbench {

namespace {

// The attribute holds a short decimal number and a newline.
constexpr qint64 AttributeReadLimit = 32;

}  // namespace

QString UsbSerialDevicesDir(const QString& sysfsRoot) {
  return QDir(sysfsRoot).filePath(QStringLiteral("bus/usb-serial/devices"));
}

std::optional<int> ReadLatencyTimer(const QString& sysfsRoot, const QString& portName) {
  const QString port = QFileInfo(portName).fileName();
  // A port name is one path component; anything else names no device.
  if (port.isEmpty() || port == QLatin1String(".") || port == QLatin1String("..")) return std::nullopt;
  QFile file(QDir(UsbSerialDevicesDir(sysfsRoot)).filePath(port + QStringLiteral("/latency_timer")));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const int value = QString::fromLatin1(file.read(AttributeReadLimit)).trimmed().toInt(&ok);
  if (!ok || value < 0) return std::nullopt;
  return value;
}

namespace {

// The failed call as its error box would put it, with the driver's reason.
QString FailureText(const char* call, d2xx::FT_STATUS status, const std::string& detail) {
  QString text = QString::fromStdString(D2XXUnit::StatusText(call, status));
  if (!detail.empty()) text += u'\n' + QString::fromStdString(detail);
  return text;
}

}  // namespace

LibraryTimer ReadLibraryLatencyTimer(const AdapterInfo& adapter) {
  std::string name = adapter.description.toStdString();
  d2xx::FT_HANDLE handle = nullptr;
  const d2xx::FT_STATUS opened = d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &handle);
  if (opened != d2xx::status::Ok) return {std::nullopt, FailureText("FT_OpenEx", opened, d2xx::LastErrorDetail())};
  d2xx::UCHAR milliseconds = 0;
  const d2xx::FT_STATUS asked = d2xx::FT_GetLatencyTimer(handle, &milliseconds);
  const std::string detail = d2xx::LastErrorDetail();  // the close clears it
  d2xx::FT_Close(handle);
  if (asked != d2xx::status::Ok) return {std::nullopt, FailureText("FT_GetLatencyTimer", asked, detail)};
  return {milliseconds, {}};
}

QString LatencyUdevRule() {
  return QStringLiteral(
      R"(ACTION=="add", SUBSYSTEM=="usb-serial", DRIVER=="ftdi_sio", ATTR{latency_timer}="1")");
}

}  // namespace workbench
