/*
 * Sorts a failed open into one of four messages by trying the adapter again, the simplest test
 * first. An empty name needs no device call; a bare open by description finds a missing adapter; a
 * line open is tried only when a direction other than auto was asked.
 */
#include "workbench/OpenFailure.h"

#include <QCoreApplication>

#include "device/D2XXUnit.h"
#include "exchange/records/FirstFailure.h"
#include "exchange/serve/Serve.h"

namespace workbench {

namespace {

// The context must match the one in QT_TRANSLATE_NOOP, or the lookup misses and the source text is
// shown.
QString Tr(const char* text) { return QCoreApplication::translate("OpenFailure", text); }

bool Missing(const std::string& adapter) {
  const exchange::FirstFailure quiet;
  const d2xx::FT_STATUS status = D2XXUnit::Open_USB_Device_By_Device_Description(adapter);
  // Left open, the probe's handle would still be held when OpensOnItsOwn tries the same adapter.
  if (status == d2xx::status::Ok) D2XXUnit::CloseDevice();
  return status == d2xx::status::DeviceNotFound;
}

// It opens on the same line with the adapter switching by itself.
bool OpensOnItsOwn(const std::string& adapter, const protocol::LineSetting& line) {
  const exchange::FirstFailure quiet;
  std::string error;
  return exchange::OpenAdapterLine(adapter, line, error) != nullptr;
}

}  // namespace

OpenFailureText OpenFailure(const QString& adapter, const LineChoice& choice, const std::string& driverError) {
  OpenFailureText failure{{}, QString::fromStdString(driverError)};
  const std::string name = adapter.trimmed().toStdString();
  if (name.empty()) {
    failure.text = Tr(QT_TRANSLATE_NOOP("OpenFailure", "Адаптер не выбран."));
  } else if (Missing(name)) {
    failure.text = Tr(QT_TRANSLATE_NOOP("OpenFailure", "Адаптер «%1» не найден: он не подключён или назван иначе."))
                       .arg(adapter.trimmed());
  } else if (choice.direction != protocol::Direction::Auto && OpensOnItsOwn(name, choice.line)) {
    // One arg call fills both places, so a "%2" inside an adapter's name is not replaced by the
    // direction.
    failure.text = Tr(QT_TRANSLATE_NOOP("OpenFailure",
                                        "Драйвер адаптера «%1» не умеет управлять передатчиком так: «%2». Если вход "
                                        "DE приёмопередатчика подключён к RTS, выберите «Передатчик: RTS»; иначе «авто»."))
                       .arg(adapter.trimmed(), LineBar::DirectionText(choice.direction));
  } else {
    failure.text = Tr(QT_TRANSLATE_NOOP("OpenFailure", "Адаптер «%1» не открылся на линии %2."))
                       .arg(adapter.trimmed(), LineBar::Text(choice));
  }
  return failure;
}

}  // namespace workbench
