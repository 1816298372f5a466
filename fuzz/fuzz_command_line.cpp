// Arbitrary command lines (arguments separated by NUL bytes): the parser
// either starts the program with options that hold together, or gives a text
// and an exit code; nothing starts a window or a subcommand.
#include <QCoreApplication>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/StartOptions.h"
#include "app/Subcommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool named = [] {
    QCoreApplication::setApplicationName(QStringLiteral("rs485-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.0.0"));
    return true;
  }();
  (void)named;

  std::vector<std::string> argv{"rs485-monitor"};
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
    argv.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }

  if (const auto subcommand = app::FindSubcommand(argv)) {
    if (subcommand->name.empty() || subcommand->global.empty()) __builtin_trap();
    return 0;
  }
  const app::StartRequest request = app::ParseProgramArguments(argv);
  if (const auto* done = std::get_if<app::StartExit>(&request)) {
    if (done->exitCode != 0 && done->exitCode != 1) __builtin_trap();
    if (done->text.isEmpty() && !done->withQtOptions) __builtin_trap();
    return 0;
  }
  // A vendor library path is loaded by exactly the bytes that were given.
  const auto& options = std::get<app::StartOptions>(request);
  if (options.bus != app::BusChoice::VendorLibrary && !options.vendorLibraryPath.isEmpty()) __builtin_trap();
  if (!options.vendorLibraryPath.isEmpty()) {
    const std::string path = options.vendorLibraryPath.toLocal8Bit().toStdString();
    const bool given = std::any_of(argv.begin(), argv.end(), [&](const std::string& a) {
      return a == path || (a.size() > path.size() && a.compare(a.size() - path.size(), path.size(), path) == 0);
    });
    if (!given) __builtin_trap();
  }
  return 0;
}
