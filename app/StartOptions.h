#pragma once
// The program's command line and the driver backend it chooses.

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "device/d2xx/Backend.h"
#include "exchange/session/AdapterListing.h"

namespace app {

enum class BusChoice { SerialPort, Simulated, VendorLibrary };

// Where `list` and the workbench list the adapters of a backend from.
inline exchange::ListingSource ListingSourceOf(BusChoice bus) {
  return bus == BusChoice::SerialPort ? exchange::ListingSource::SystemPorts : exchange::ListingSource::DriverLayer;
}

struct StartOptions {
  BusChoice bus = BusChoice::SerialPort;
  // Empty: the vendor library from the system's library path.
  QString vendorLibraryPath;
  // Open the workbench beside the main window at start-up.
  bool workbench = false;
  // --language: "ru" or "en"; empty: the one chosen in the workbench, else Russian.
  QString language;
};

// What the command line asks for: options to start with, or a text to print
// and the exit code to leave with (help, version, a usage error).
struct StartExit {
  QString text;
  int exitCode = 0;
  // --help-all: the help with Qt's own options, which only the application
  // object can list (ShowHelpWithQtOptions).
  bool withQtOptions = false;
};
using StartRequest = std::variant<StartOptions, StartExit>;

// The subcommands with their summaries, one a line, for the help text; the
// program gives them from its table before the command line is parsed.
void SetSubcommandHelp(const std::string& lines);

// Takes the program's name and version from QCoreApplication's settings; needs
// no application object, so it runs before the window system starts.
StartRequest ParseStartOptions(const QStringList& arguments);

// How many arguments one of Qt's own options spans from this one on, its
// value included ("-style" 2, "--style=Fusion" and "-reverse" 1); 0 when the
// argument is none of them. They are Qt's to read, never the program's.
int QtOptionLength(const QString& argument);

// Prints the help with Qt's own options and ends the program. Needs the
// application object; which options Qt lists depends on its kind.
void ShowHelpWithQtOptions();

// The command line as the system hands it over, each argument as its bytes. A
// vendor library path whose bytes do not come back from its text form is
// refused: loading the text form would load another file.
StartRequest ParseProgramArguments(const std::vector<std::string>& argv);

// The backend for the options, or why there is none.
using BackendChoice = d2xx::Expected<std::unique_ptr<d2xx::Backend>>;
BackendChoice MakeBackend(const StartOptions& options);

}  // namespace app
