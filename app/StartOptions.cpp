#include "app/StartOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>

#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "sim/DemoBus.h"

namespace app {
namespace {

const QString VendorLibraryOption = QStringLiteral("vendor-library");
// Added by the parser's help option, beside --help.
const QString HelpAllOption = QStringLiteral("help-all");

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

// Qt's own options, which the application object takes off the command line
// when the window system starts. They are left there for it: read by our
// parser, "-style Fusion" would be the unknown short options s, t, y, l, e.
struct QtOption {
  const char* name;
  bool takesValue;
  // Qt also reads "-name=value" for these.
  bool valueAfterEquals;
};
constexpr QtOption QtOptions[] = {
    {"style", true, true},
    {"stylesheet", true, true},
    {"qmljsdebugger", true, true},
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"session", true, false},
    {"reverse", false, false},
    {"widgetcount", false, false},
    {"testability", false, false},
    // The X11 platform's.
    {"display", true, false},
    {"geometry", true, false},
    {"title", true, false},
    {"icon", true, false},
    {"name", true, false},
    {"visual", true, false},
    {"nograb", false, false},
    {"dograb", false, false},
};

// Takes Qt's options and their values ("-style Fusion", "--style=Fusion") out
// of the arguments; a "--" ends the options, as it does for our parser. Returns
// an error text when one of them lacks its value.
QString TakeQtOptions(QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size();) {
    if (arguments[i] == QStringLiteral("--")) break;
    const int taken = QtOptionLength(arguments[i]);
    if (taken == 0) {
      ++i;
      continue;
    }
    if (i + taken > arguments.size()) return QStringLiteral("Missing value after '%1'.").arg(arguments[i]);
    arguments.remove(i, taken);
  }
  return {};
}

// The subcommands' lines of the help text, as the program set them.
std::string& SubcommandHelp() {
  static std::string lines;
  return lines;
}

struct ProgramOptions {
  QCommandLineOption help;
  QCommandLineOption version;
  QCommandLineOption simulate;
  QCommandLineOption vendor;
  QCommandLineOption workbench;
  QCommandLineOption language;
};

// The program's options, for parsing and for both help texts.
ProgramOptions DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral("Sends one frame at a time to devices on an RS-485 bus and shows "
                                                  "the frame and the reply as hex lines.\n"
                                                  "Without the window: rs485-monitor [backend options] "
                                                  "SUBCOMMAND (each with --help)") +
                                   (SubcommandHelp().empty() ? QStringLiteral(".")
                                                             : QStringLiteral(":\n") + QString::fromStdString(SubcommandHelp())));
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
  const QCommandLineOption language(QStringLiteral("language"),
                                    QStringLiteral("The window's language: ru (the default) or en. Scripts and "
                                                   "the subcommands always speak English."),
                                    QStringLiteral("LANG"));
  parser.addOption(simulate);
  parser.addOption(vendor);
  parser.addOption(workbench);
  parser.addOption(language);
  return {help, version, simulate, vendor, workbench, language};
}

}  // namespace

void SetSubcommandHelp(const std::string& lines) {
  // The parser ends the description with its own line break.
  SubcommandHelp() = lines.ends_with('\n') ? lines.substr(0, lines.size() - 1) : lines;
}

int QtOptionLength(const QString& argument) {
  const QString name = argument.startsWith(QStringLiteral("--")) ? argument.mid(2)
                       : argument.startsWith(u'-')               ? argument.mid(1)
                                                                 : QString();
  for (const QtOption& option : QtOptions) {
    const QLatin1StringView optionName(option.name);
    if (name == optionName) return option.takesValue ? 2 : 1;
    if (option.valueAfterEquals && name.startsWith(optionName + u'=')) return 1;
  }
  return 0;
}

StartRequest ParseStartOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  const auto [help, version, simulate, vendor, workbench, language] = DescribeOptions(parser);

  QStringList ours = arguments;
  if (const QString error = TakeQtOptions(ours); !error.isEmpty()) return StartExit{error, 1};
  if (!parser.parse(WithExplicitVendorValue(ours))) return StartExit{parser.errorText(), 1};
  if (parser.isSet(HelpAllOption)) return StartExit{{}, 0, true};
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
  if (parser.isSet(language)) {
    options.language = parser.value(language);
    if (options.language != QLatin1String("ru") && options.language != QLatin1String("en")) {
      return StartExit{QStringLiteral("Unknown language '%1': ru or en.").arg(options.language), 1};
    }
  }
  return options;
}

void ShowHelpWithQtOptions() {
  QCommandLineParser parser;
  DescribeOptions(parser);
  // The parser prints the help with the options of the application object's
  // kind and ends the program, as in any Qt program.
  parser.process(QStringList{QCoreApplication::arguments().value(0), QStringLiteral("--") + HelpAllOption});
}

StartRequest ParseProgramArguments(const std::vector<std::string>& argv) {
  QStringList arguments;
  for (const std::string& bytes : argv) {
    arguments << QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  StartRequest request = ParseStartOptions(arguments);
  const auto* options = std::get_if<StartOptions>(&request);
  if (options == nullptr || options->vendorLibraryPath.isEmpty()) return request;
  // The path is loaded by its text form's bytes; they must be the very bytes
  // given, as the option's value or as the argument after it.
  const std::string path = options->vendorLibraryPath.toLocal8Bit().toStdString();
  const std::string joined = "--" + VendorLibraryOption.toStdString() + "=" + path;
  if (std::find(argv.begin(), argv.end(), path) != argv.end() ||
      std::find(argv.begin(), argv.end(), joined) != argv.end()) {
    return request;
  }
  return StartExit{QStringLiteral("The path given to --%1 has bytes that are not text in the system's encoding, "
                                  "so it cannot be loaded as given; rename the file or give another path.")
                       .arg(VendorLibraryOption),
                   1};
}

BackendChoice MakeBackend(const StartOptions& options) {
  switch (options.bus) {
    case BusChoice::Simulated:
      return std::unique_ptr<d2xx::Backend>(sim::MakeDemoBackend());
    case BusChoice::VendorLibrary: {
      return d2xx::LoadVendorLibrary(options.vendorLibraryPath.toLocal8Bit().toStdString());
    }
    case BusChoice::SerialPort:
      break;
  }
  return d2xx::MakeSerialPortBackend();
}

}  // namespace app
