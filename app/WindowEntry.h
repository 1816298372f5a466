#pragma once
// What the program and its window module agree on. The window (both windows,
// their widgets and the window system's libraries) lives in a module that the
// program loads only when the window is wanted, so the subcommands, --help and
// --version load none of it. The two meet through these C functions alone.

namespace app {

// The module's version, which must be the program's: a module left over from
// another version is refused rather than run.
using WindowModuleVersion = const char* (*)();
inline constexpr char WindowModuleVersionSymbol[] = "rs485_monitor_window_version";

// Starts the window with the program's command line (Qt takes its own options
// off it) and runs it until it is closed; returns the exit status. Called with
// the application's name and version already set, and the subcommands' lines
// for the help text (the module has no table of them).
using WindowModuleMain = int (*)(int* argc, char** argv, const char* subcommandHelp);
inline constexpr char WindowModuleMainSymbol[] = "rs485_monitor_window_main";

}  // namespace app
