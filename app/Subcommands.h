#pragma once
// Runs without the window: the subcommands of app/SubcommandTable.h, on a
// QCoreApplication, so no display is needed. The backend options stand
// before the subcommand:
//
//   rs485-monitor [--simulate | --vendor-library[=PATH]] send --device NAME ...
//
// Records go to stdout (text, CSV or JSON Lines), the summary, progress and
// device failures to stderr. Exit status (app/ExitStatus.h): 0 when every
// exchange passed, 1 when any failed, 2 for usage and file errors.

#include <optional>
#include <string>
#include <vector>

#include "app/ExitStatus.h"

namespace app {


struct SubcommandLine {
  // The program's name and the backend options before the subcommand.
  std::vector<std::string> global;
  std::string name;  // "send", "listen", ...
  // The subcommand's own arguments.
  std::vector<std::string> arguments;
};

// The command line split at its subcommand; nothing when it names none (the
// window starts). A word that is no option and no subcommand is taken as a
// mistyped one, which RunSubcommand refuses (exit 2) with the right ones.
std::optional<SubcommandLine> FindSubcommand(const std::vector<std::string>& argv);

// Runs the subcommand to its end and returns the exit status.
int RunSubcommand(int& argc, char** argv, const SubcommandLine& line);

// The subcommands with their summaries, for the program's --help.
std::string SubcommandHelpText();

}  // namespace app
