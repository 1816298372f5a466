/*
 * Finds the window module, checks that it belongs to this program and runs the window from it.
 * RunWindowModule tries the candidate paths in order, loads the first that exists, looks up its
 * two C functions and compares versions before it calls the main one. Each failure on the way is
 * shown to the user and ends in ExitNoWindowModule.
 */
#include "app/WindowModule.h"

#include <cstring>
#include <memory>
#include <system_error>

#include "app/WindowEntry.h"
#include "device/d2xx/vendor/SharedLibrary.h"

namespace app {
namespace {

// The text the loader and the messages take: UTF-8 on Windows, the path's own
// bytes elsewhere.
std::string PathText(const std::filesystem::path& path) {
  // In C++20 u8string holds char8_t, which does not convert to std::string, so the characters are
  // copied one by one.
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

int Fail(const std::string& text) {
  window_module::ShowFailure(text);
  return ExitNoWindowModule;
}

}  // namespace

// lexically_normal folds any ".." in the text alone, without touching the disk, so messages show a
// plain path.
std::vector<std::filesystem::path> WindowModuleCandidates(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  return {folder / RS485_WINDOW_MODULE_FILE,
          (folder / RS485_WINDOW_MODULE_FROM_BINDIR / RS485_WINDOW_MODULE_FILE).lexically_normal()};
}

int RunWindowModule(int& argc, char** argv, const std::string& subcommandHelp) {
  std::string error;
  const std::filesystem::path program = window_module::ProgramPath(error);
  if (program.empty()) return Fail("The window cannot start: the program's own path is unknown (" + error + ").");

  std::filesystem::path found;
  std::string lookedAt;
  for (const std::filesystem::path& candidate : WindowModuleCandidates(program)) {
    // With an error code exists does not throw; a place that cannot be examined counts as missing
    // and the search goes on.
    std::error_code ignored;
    if (std::filesystem::exists(candidate, ignored)) {
      found = candidate;
      break;
    }
    lookedAt += "\n  " + PathText(candidate);
  }
  if (found.empty()) {
    return Fail("The window cannot start: its module " RS485_WINDOW_MODULE_FILE " is missing. Looked for it at:" +
                lookedAt + "\nThe subcommands (rs485-monitor --help lists them) work without it.");
  }

  const std::string path = PathText(found);
  d2xx::Expected<std::unique_ptr<d2xx::SharedLibrary>> opened = d2xx::SharedLibrary::Open(path);
  if (!opened.Ok()) {
    return Fail(d2xx::WithReason("The window cannot start: its module " + path + " cannot be loaded", opened.Detail()));
  }
  std::unique_ptr<d2xx::SharedLibrary> module = std::move(*opened);
  const auto version = reinterpret_cast<WindowModuleVersion>(module->Symbol(WindowModuleVersionSymbol));
  const auto run = reinterpret_cast<WindowModuleMain>(module->Symbol(WindowModuleMainSymbol));
  // Both functions must be there before either is called.
  if (version == nullptr || run == nullptr) {
    return Fail("The window cannot start: " + path + " is not the window module of rs485-monitor.");
  }
  // Compares the text, as the two strings lie in different modules and their pointers differ.
  if (std::strcmp(version(), RS485_VERSION) != 0) {
    return Fail("The window cannot start: its module " + path + " belongs to version " + version() +
                ", the program is version " RS485_VERSION ". Install both from one build.");
  }
  // Kept loaded until the process ends: Qt holds pointers into the module (its
  // types, resources and plugins' objects) until its own last clean-up.
  static d2xx::SharedLibrary* const loaded = module.release();
  static_cast<void>(loaded);
  // argc goes by address, so the caller sees it when Qt takes its own options off.
  return run(&argc, argv, subcommandHelp.c_str());
}

}  // namespace app
