/*
 * Splits the command line at its subcommand and runs that subcommand to an exit status without a
 * window. FindSubcommand works on the bare words, before any parser, and cuts them into those
 * before the name, the name and those after it. RunSubcommand parses the first part as program
 * options and the last with the options of the row it finds, then installs the backend and hands
 * over to RunJob. The lookup and the help lists read the same rows. The backend has to be in place
 * before the job starts and is taken out after it returns.
 */
#include "app/Subcommands.h"

#include <QCommandLineOption>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <variant>

#include "SubcommandRows.h"
#include "app/Console.h"
#include "app/FileRoleCheck.h"
#include "app/JobLoop.h"
#include "app/StartOptions.h"
#include "app/SubcommandTable.h"
#include "device/d2xx/Backend.h"

namespace app {
namespace {

const std::string VendorLibraryArgument = "--vendor-library";

bool IsSubcommand(std::string_view s) { return FindSubcommandNamed(s) != nullptr; }

// The backend options, which stand before the subcommand.
bool IsBackendOption(std::string_view a) {
  // The "=" is part of the prefix, so "--vendor-library=PATH" matches but a longer option name
  // that merely starts alike does not.
  return a == "--simulate" || a == VendorLibraryArgument || a.starts_with(VendorLibraryArgument + "=");
}

}  // namespace

std::span<const Subcommand* const> Subcommands() { return SubcommandRows; }

// The match is exact, case included; an unknown name gives nullptr, which callers must check.
const Subcommand* FindSubcommandNamed(std::string_view name) {
  const auto rows = Subcommands();
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const Subcommand* s) { return s->name == name; });
  return it == rows.end() ? nullptr : *it;
}

std::string SubcommandListText() {
  std::string text;
  for (const Subcommand* s : Subcommands()) text += "  " + std::string(s->name) + "\t" + std::string(s->summary) + "\n";
  return text;
}

std::string SubcommandHelpText() {
  std::size_t width = 0;
  for (const Subcommand* s : Subcommands()) width = std::max(width, s->name.size());
  std::string text;
  for (const Subcommand* s : Subcommands()) {
    // Pads each name to the longest plus two: if that is "serve", "send" gets 5 - 4 + 2 = 3
    // spaces.
    text += "  " + std::string(s->name) + std::string(width - s->name.size() + 2, ' ') + std::string(s->summary) + "\n";
  }
  return text;
}

void DescribeSubcommand(const Subcommand& row, Options& o) {
  row.options(o);
  AddSharedOptions(o, row.shared);
}

// For "rs485-monitor --vendor-library lib.so send --to 3", global gets the first three words, name
// is "send" and arguments are "--to" and "3". The search starts at 1 because word 0 is the
// program.
std::optional<SubcommandLine> FindSubcommand(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--") return std::nullopt;
    if (IsSubcommand(a)) {
      SubcommandLine line;
      line.global.assign(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(i));
      line.name = a;
      line.arguments.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      return line;
    }
    // A bare --vendor-library takes the path after it, but never a subcommand.
    if (a == VendorLibraryArgument && i + 1 < argv.size() && !argv[i + 1].starts_with('-') &&
        !IsSubcommand(argv[i + 1])) {
      // Together with the loop's own step this passes the path, which would otherwise count as a
      // mistyped subcommand.
      ++i;
      continue;
    }
    // The window's language, and the word that names it.
    if (a == "--language" && i + 1 < argv.size()) {
      // Here the next word is skipped whatever it is, even if it is a subcommand's name.
      ++i;
      continue;
    }
    // Qt's own options ("-style Fusion") never hold the subcommand.
    if (const int qtOption = QtOptionLength(Text(a)); qtOption > 0) {
      // The length includes the option itself: "-style Fusion" is 2, so one step here and one by
      // the loop.
      i += static_cast<std::size_t>(qtOption) - 1;
      continue;
    }
    // An empty word names nothing: the window's own options refuse it.
    if (a.empty()) return std::nullopt;
    // Any other word: a mistyped subcommand, which RunSubcommand refuses
    // with the list of the right ones.
    if (!a.starts_with('-')) {
      SubcommandLine line;
      line.global.assign(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(i));
      line.name = a;
      line.arguments.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      return line;
    }
  }
  return std::nullopt;
}

int RunSubcommand(int& argc, char** argv, const SubcommandLine& line) {
  // Before any thread starts, so an interrupt comes to the guard alone.
  const InterruptGuard interrupts(InterruptRun);
  // FindSubcommand puts at least the program's name into global; the fallback serves a line built
  // in another way.
  const std::string program = line.global.empty() ? "rs485-monitor" : line.global.front();
  const std::string prefix = Bytes(QCoreApplication::applicationName()) + " " + line.name;

  const StartRequest request = ParseProgramArguments(line.global);
  if (const auto* done = std::get_if<StartExit>(&request)) {
    std::fprintf(done->exitCode == 0 ? stdout : stderr, "%s\n", qPrintable(done->text));
    // Help and version texts go to stdout and pass; any other early exit becomes ExitUsage.
    return done->exitCode == 0 ? ExitPassed : ExitUsage;
  }
  const auto& start = std::get<StartOptions>(request);

  // FindSubcommand lets a mistyped word through as a name, so the lookup can fail here.
  const Subcommand* found = FindSubcommandNamed(line.name);
  if (!found) {
    std::fprintf(stderr, "%s: unknown subcommand '%s'; the subcommands are:\n%s", program.c_str(), line.name.c_str(),
                 SubcommandListText().c_str());
    return ExitUsage;
  }
  const Subcommand& subcommand = *found;
  Options options;
  const QCommandLineOption help = options.parser.addHelpOption();
  DescribeSubcommand(subcommand, options);
  options.raw = line.arguments;
  // Qt's parser takes the first entry as the program and skips it, so the real arguments follow.
  // The same entry names the program in the help text.
  QStringList arguments{Text(program) + " " + Text(line.name)};
  for (const std::string& a : line.arguments) arguments << Text(a);
  if (!options.parser.parse(arguments)) {
    std::fprintf(stderr, "%s: %s\nTry '%s %s --help'.\n", prefix.c_str(), qPrintable(options.parser.errorText()),
                 program.c_str(), line.name.c_str());
    // The row's parser does not know the backend options, so a misplaced one gets a hint of its
    // own; the first is enough.
    for (const std::string& a : line.arguments) {
      if (IsBackendOption(a)) {
        std::fprintf(stderr, "%s: %s chooses the backend and goes before the subcommand: %s %s %s ...\n",
                     prefix.c_str(), a.c_str(), program.c_str(), a.c_str(), line.name.c_str());
        break;
      }
    }
    return ExitUsage;
  }
  // Qt's options belong to the window, so --help-all has nothing to add here.
  if (options.parser.isSet(help) || options.parser.isSet(QStringLiteral("help-all"))) {
    QString text = options.parser.helpText();
    // No application object exists yet, so Qt leaves this placeholder where the program's name
    // belongs.
    text.replace(QStringLiteral("<executable_name>"), arguments.front());
    std::fputs(qPrintable(text), stdout);
    return ExitPassed;
  }
  if (!subcommand.positional && !options.parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", prefix.c_str(),
                 qPrintable(options.parser.positionalArguments().constFirst()));
    return ExitUsage;
  }

  BackendChoice choice = MakeBackend(start);
  if (!choice.Ok()) {
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), choice.Detail().c_str());
    return ExitUsage;
  }
  // Qt keeps a reference to argc, which must outlive the application object; hence the int&
  // parameter.
  QCoreApplication application(argc, argv);
  d2xx::InstallBackend(std::move(*choice));
  int status = ExitUsage;
  // Only UsageError is turned into a status here, including one thrown while the job is already
  // starting, as for --pty-link.
  try {
    RefuseFileInTwoRoles(options, subcommand.positional);
    status = RunJob(subcommand, options, start.bus);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), e.what());
    status = ExitUsage;
  }
  std::cout.flush();
  d2xx::InstallBackend(nullptr);
  return status;
}

}  // namespace app
