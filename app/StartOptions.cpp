#include "app/StartOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "sim/DemoBus.h"

namespace app {
namespace {

const QString VendorLibraryOption = QStringLiteral("vendor-library");

// The vendor library's path is optional ("--vendor-library[=PATH]"), which the
// parser cannot express: a bare option takes the next argument as its path
// when that is one ("--vendor-library /opt/ftdi/libftd2xx.so"; the program
// takes no other arguments), and an empty value otherwise.
QStringList WithExplicitVendorValue(QStringList arguments) {
  const QString bare = QStringLiteral("--") + VendorLibraryOption;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QStringLiteral("--")) break;
    if (arguments[i] != bare) continue;
    arguments[i] += u'=';
    if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(u'-')) arguments[i] += arguments.takeAt(i + 1);
  }
  return arguments;
}

}  // namespace

StartRequest ParseStartOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Sends one frame at a time to devices on an RS-485 bus and shows "
                                                  "the frame and the reply as hex lines."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption simulate(QStringLiteral("simulate"),
                                    QStringLiteral("Use the built-in simulated bus: two adapters, devices 1 to 3 "
                                                   "on the first, nothing on the second."));
  const QCommandLineOption vendor(VendorLibraryOption,
                                  QStringLiteral("Use the adapter vendor's D2XX driver library, from the system's "
                                                 "library path or, with =PATH, from that absolute path."),
                                  QStringLiteral("PATH"));
  const QCommandLineOption workbench(QStringLiteral("workbench"),
                                     QStringLiteral("Open the workbench (exchange table, runner, latency, "
                                                    "adapters) beside the window."));
  parser.addOption(simulate);
  parser.addOption(vendor);
  parser.addOption(workbench);

  if (!parser.parse(WithExplicitVendorValue(arguments))) return StartExit{parser.errorText(), 1};
  if (parser.isSet(help)) {
    // Without an application object the parser cannot name the program itself.
    QString text = parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), arguments.value(0));
    return StartExit{text, 0};
  }
  if (parser.isSet(version)) {
    return StartExit{QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(), 0};
  }
  if (!parser.positionalArguments().isEmpty()) {
    return StartExit{QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()), 1};
  }
  if (parser.isSet(simulate) && parser.isSet(vendor)) {
    return StartExit{QStringLiteral("--simulate and --vendor-library cannot be used together."), 1};
  }

  StartOptions options;
  if (parser.isSet(simulate)) {
    options.bus = BusChoice::Simulated;
  } else if (parser.isSet(vendor)) {
    options.bus = BusChoice::VendorLibrary;
    options.vendorLibraryPath = parser.values(vendor).constLast();
  }
  options.workbench = parser.isSet(workbench);
  return options;
}

BackendChoice MakeBackend(const StartOptions& options) {
  switch (options.bus) {
    case BusChoice::Simulated:
      return {sim::MakeDemoBackend(), {}};
    case BusChoice::VendorLibrary: {
      d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(options.vendorLibraryPath.toStdString());
      return {std::move(loaded.backend), std::move(loaded.error)};
    }
    case BusChoice::SerialPort:
      break;
  }
  return {d2xx::MakeSerialPortBackend(), {}};
}

}  // namespace app
