#pragma once
// Loads the window module and starts the window from it. The module is looked
// for in fixed places found from the program's own path: beside the program (as
// the build tree has it), then in the installed library folder
// (<prefix>/lib/.../rs485-monitor/ for <prefix>/bin/rs485-monitor). Never in
// the working directory, never where an environment variable points.

#include <filesystem>
#include <string>
#include <vector>

namespace app {

// The exit status when the window cannot start because its module is missing,
// cannot be loaded, or is not this program's.
inline constexpr int ExitNoWindowModule = 1;

// Loads the module and runs the window; returns its exit status, or
// ExitNoWindowModule with a message saying what is wrong. The subcommands'
// lines go to the window's help text.
int RunWindowModule(int& argc, char** argv, const std::string& subcommandHelp);

// Where the module is looked for, in order, for a program at `program`.
std::vector<std::filesystem::path> WindowModuleCandidates(const std::filesystem::path& program);

// Whether a start message (help, version, a usage error) needs the window
// module: a program without a console of its own shows it in a message box.
bool StartMessagesNeedWindow();

namespace window_module {
// The running program's own file, resolved by the system; empty with `error`
// set when the system cannot say.
std::filesystem::path ProgramPath(std::string& error);
// Tells the user why the window cannot start.
void ShowFailure(const std::string& text);
}  // namespace window_module

}  // namespace app
