#pragma once
// Runs without the window: send, run, scan and list, on a QCoreApplication,
// so no display is needed. The backend options stand before the subcommand:
//
//   rs485-monitor [--simulate | --vendor-library[=PATH]] send --device NAME ...
//
// Records go to stdout (text, CSV or JSON Lines), the summary, progress and
// device failures to stderr. Exit status: 0 when every exchange passed, 1 when
// any failed, 2 for usage and file errors.

#include <optional>
#include <string>
#include <vector>

namespace app {

inline constexpr int ExitPassed = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

struct SubcommandLine {
  // The program's name and the backend options before the subcommand.
  std::vector<std::string> global;
  std::string name;  // "send", "run", "scan", "list"
  // The subcommand's own arguments.
  std::vector<std::string> arguments;
};

// The command line split at its subcommand; nothing when it names none (the
// window starts).
std::optional<SubcommandLine> FindSubcommand(const std::vector<std::string>& argv);

// Runs the subcommand to its end and returns the exit status.
int RunSubcommand(int& argc, char** argv, const SubcommandLine& line);

}  // namespace app
