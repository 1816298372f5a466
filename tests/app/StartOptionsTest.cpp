// The command line: which bus the program starts on, what it refuses, and that
// a vendor library that cannot be loaded stops the start with its name.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <QRegularExpression>
#include <variant>
#include <vector>

#include "app/StartOptions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestApplication.h"

namespace {

// Handed to RunChild as the limit for one start of the program. The test with a path that is not
// text allows 10 seconds instead.
constexpr std::chrono::milliseconds ProgramDeadline{30000};

// Qt allows one application object in a process, so a test gets it from here instead of making its
// own. The tests call this first and ignore the reference: what counts is that the object exists
// before parsing or starting a child.
QCoreApplication& Application() { return testsupport::TheApplication<QCoreApplication>("rs485-monitor"); }

// One command line and its outcome. `exits` decides which fields Parse reads: exitCode and
// textPart when true, bus and vendorPath when false. The other pair is filler in that row.
struct OptionCase {
  // Ends up in the test's name, so it must be unique in the table and hold only letters, digits
  // and underscores.
  const char* what;
  // Without the program's name, which Parse puts in front.
  QStringList arguments;
  // Expected start, or (when `exits`) the exit code and a part of the text.
  bool exits;
  app::BusChoice bus;
  const char* vendorPath;
  int exitCode;
  // Looked for anywhere in the text. An empty part would match every text, so the exiting rows
  // each give one.
  const char* textPart;
};

// Rows to read with care: in VendorBeforeAnotherOption the word after --vendor-library is an
// option, not its path, so two buses are asked for and the text says "together". After "--" even
// Qt's -reverse is a plain argument and is refused. "-stile" is no Qt option, so the parser splits
// it into the short options s, t, i, l and e.
const OptionCase OptionCases[] = {
    {"DefaultIsSerialPort", {}, false, app::BusChoice::SerialPort, "", 0, ""},
    {"Simulate", {"--simulate"}, false, app::BusChoice::Simulated, "", 0, ""},
    {"VendorFromSystemPath", {"--vendor-library"}, false, app::BusChoice::VendorLibrary, "", 0, ""},
    {"VendorFromPath", {"--vendor-library=/opt/ftdi/libftd2xx.so"}, false, app::BusChoice::VendorLibrary,
     "/opt/ftdi/libftd2xx.so", 0, ""},
    {"VendorPathAsNextArgument", {"--vendor-library", "/opt/ftdi/libftd2xx.so"}, false,
     app::BusChoice::VendorLibrary, "/opt/ftdi/libftd2xx.so", 0, ""},
    {"VendorBeforeAnotherOption", {"--vendor-library", "--simulate"}, true, {}, "", 1, "together"},
    {"Help", {"--help"}, true, {}, "", 0, "--simulate"},
    {"Version", {"--version"}, true, {}, "", 0, "rs485-monitor"},
    {"UnknownOption", {"--fast"}, true, {}, "", 1, "fast"},
    {"StrayArgument", {"COM3"}, true, {}, "", 1, "COM3"},
    {"BothBuses", {"--simulate", "--vendor-library"}, true, {}, "", 1, "together"},
    // Qt's own options are left for the application object, in each form Qt reads.
    {"QtStyle", {"-style", "Fusion", "--simulate"}, false, app::BusChoice::Simulated, "", 0, ""},
    {"QtOptionsEachForm",
     {"--style=Fusion", "-platform", "offscreen", "--reverse", "-qwindowtitle", "T", "--vendor-library"}, false,
     app::BusChoice::VendorLibrary, "", 0, ""},
    {"QtOptionAfterEndOfOptions", {"--", "-reverse"}, true, {}, "", 1, "-reverse"},
    {"QtOptionWithoutItsValue", {"--simulate", "-style"}, true, {}, "", 1, "Missing value after '-style'"},
    {"QtStyleIsNotShortOptions", {"-stile", "Fusion"}, true, {}, "", 1, "Unknown options: s, t, i, l, e."},
};

class StartOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StartOptions, Parse) {
  Application();
  // The Version row looks for the program's name only, so this number can change without touching
  // the table.
  QCoreApplication::setApplicationVersion("1.2.3");
  const OptionCase& c = GetParam();
  const app::StartRequest request = app::ParseStartOptions(QStringList{"rs485-monitor"} + c.arguments);
  if (c.exits) {
    // get_if gives null when the request holds the other alternative. The ASSERT then ends the
    // test before `done` is used.
    const auto* done = std::get_if<app::StartExit>(&request);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->exitCode, c.exitCode);
    EXPECT_TRUE(done->text.contains(QString::fromUtf8(c.textPart))) << done->text.toStdString();
  } else {
    const auto* options = std::get_if<app::StartOptions>(&request);
    // The streamed part is evaluated only when the assertion fails, that is when the request holds
    // a StartExit. Run on a good start, std::get would throw.
    ASSERT_NE(options, nullptr) << std::get<app::StartExit>(request).text.toStdString();
    EXPECT_EQ(options->bus, c.bus);
    // The conversion to std::string makes this a comparison of characters with the const char*,
    // not of pointers.
    EXPECT_EQ(options->vendorLibraryPath.toStdString(), c.vendorPath);
  }
}

// Names each test after its row, as in CommandLine/StartOptions.Parse/Help.
INSTANTIATE_TEST_SUITE_P(CommandLine, StartOptions, ::testing::ValuesIn(OptionCases),
                         [](const auto& p) { return std::string(p.param.what); });

TEST(StartOptionsHelp, HelpAllAsksForQtsOptions) {
  Application();
  // Checks only the parser's answer, a request to exit with 0 and the flag for Qt's options. The
  // text that the program then prints is checked under ProgramStart below.
  const app::StartRequest request = app::ParseStartOptions({"rs485-monitor", "-style", "Fusion", "--help-all"});
  const auto* done = std::get_if<app::StartExit>(&request);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->withQtOptions);
  EXPECT_EQ(done->exitCode, 0);
}

TEST(StartOptionsBackend, SimulatedBusListsItsTwoAdapters) {
  Application();
  app::StartOptions options;
  options.bus = app::BusChoice::Simulated;
  const app::BackendChoice choice = app::MakeBackend(options);
  // The backend is reached through `choice` only after this check, as a choice that is not Ok may
  // hold none.
  ASSERT_TRUE(choice.Ok());
  // Filled in by CountDevices. It starts at 0 so that a call that leaves it alone fails the check
  // for 2.
  d2xx::DWORD count = 0;
  EXPECT_EQ((*choice)->CountDevices(count).status, d2xx::status::Ok);
  EXPECT_EQ(count, 2u);
}

TEST(ProgramStart, MissingVendorLibraryStopsTheStartNamingIt) {
  Application();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform needs no display, so exit code 1 cannot come from a missing one. The
  // path itself parses well and only the loading can fail.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  const std::string missing = "/nonexistent/dir/libftd2xx.so";
  const auto run = testsupport::RunChild({RS485_MONITOR_PROGRAM, "--vendor-library=" + missing}, ProgramDeadline, env);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find(missing), std::string::npos) << run.errors;
}

// Runs the program without any display, as a terminal without X or Wayland would.
testsupport::ChildRun RunWithoutDisplay(const std::vector<std::string>& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Forces the platform that needs an X display and then takes the display away. A run that tried
  // to open a window would fail here, so success shows that it did not try.
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  std::vector<std::string> argv{RS485_MONITOR_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::RunChild(argv, ProgramDeadline, env);
}

// The long names of the options a help text lists ("  -v, --version  ...",
// "  --platform <platformName[:options]>  ..."), each with whether it takes a value.
QList<std::pair<QString, bool>> ListedOptions(const QString& help) {
  QList<std::pair<QString, bool>> options;
  // Two spaces, an optional short form such as "-v, ", then the long name as group 1. Group 2
  // takes part only when " <" follows the name: "  --platform <platformName" gives platform with a
  // value, "  -v, --version  " gives version without. MultilineOption lets ^ match at the start of
  // every line of the help.
  static const QRegularExpression line(QStringLiteral("^  (?:-\\S, )?--([\\w-]+)( <)?"),
                                       QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(help); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    options.append({match.captured(1), match.hasCaptured(2)});
  }
  return options;
}

TEST(ProgramStart, HelpAllListsQtsOptionsAndEachOneIsAccepted) {
  Application();
  const auto help = RunWithoutDisplay({"--help"});
  const auto helpAll = RunWithoutDisplay({"--help-all"});
  ASSERT_TRUE(helpAll.finished);
  ASSERT_EQ(helpAll.exitCode, 0) << helpAll.errors;
  for (const char* part : {"--simulate", "--vendor-library", "--platform", "--qwindowgeometry", "--reverse"}) {
    EXPECT_NE(helpAll.output.find(part), std::string::npos) << part << " in\n" << helpAll.output;
  }
  EXPECT_EQ(help.output.find("--qwindowgeometry"), std::string::npos);

  // The names in the plain --help are the program's own. What --help-all lists beyond them is
  // taken as Qt's, so the loop below needs no fixed list that changes with the Qt version.
  QStringList ours;
  for (const auto& [name, takesValue] : ListedOptions(QString::fromStdString(help.output))) ours << name;
  int qtOptions = 0;
  for (const auto& [name, takesValue] : ListedOptions(QString::fromStdString(helpAll.output))) {
    if (ours.contains(name)) continue;
    ++qtOptions;
    // Qt reads its options with one dash or two, so platform is tried as "-platform value" and as
    // "--platform value".
    for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")}) {
      QStringList arguments{"rs485-monitor", dashes + name};
      // Any word will do: the arguments are only parsed, and no application object is made from
      // them.
      if (takesValue) arguments << "value";
      const app::StartRequest request = app::ParseStartOptions(arguments);
      const auto* exit = std::get_if<app::StartExit>(&request);
      EXPECT_EQ(exit, nullptr) << arguments.join(' ').toStdString() << ": " << (exit ? exit->text.toStdString() : "");
    }
  }
  // Without this the test would pass with nothing checked if the pattern stopped matching the help
  // text.
  EXPECT_GT(qtOptions, 5) << helpAll.output;
}

// A plain TEST that does not use the fixture of the same name. The parameterised tests run under
// CommandLine/StartOptions, so the two suites stay apart.
TEST(StartOptions, VendorPathKeepsItsBytesOrIsRefused) {
  Application();
  const std::string cyrillic = "/opt/\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB9\xD0\xB2\xD0\xB5\xD1\x80/libftd2xx.so";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string path;  // empty: refused
  };
  // The refused paths are not valid UTF-8: the byte FF never occurs in it, and it does not allow
  // an encoded surrogate half. Both ways of giving the path are covered, after "=" and as the next
  // argument.
  const Case cases[] = {
      {"text path", {"rs485-monitor", "--vendor-library=" + cyrillic}, cyrillic},
      {"text path as the next argument", {"rs485-monitor", "--vendor-library", cyrillic}, cyrillic},
      {"byte FF", {"rs485-monitor", "--vendor-library=/opt/\xFF.so"}, ""},
      {"byte FF as the next argument", {"rs485-monitor", "--vendor-library", "/opt/\xFF.so"}, ""},
      {"surrogate half", {"rs485-monitor", "--vendor-library=/opt/\xED\xA0\x80.so"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the arguments as bytes. ParseStartOptions takes QStrings, in which a byte that is not
    // text would already be lost.
    const app::StartRequest request = app::ParseProgramArguments(c.argv);
    if (c.path.empty()) {
      const auto* done = std::get_if<app::StartExit>(&request);
      ASSERT_NE(done, nullptr);
      EXPECT_EQ(done->exitCode, 1);
      EXPECT_TRUE(done->text.contains(QStringLiteral("--vendor-library"))) << done->text.toStdString();
    } else {
      const auto* options = std::get_if<app::StartOptions>(&request);
      ASSERT_NE(options, nullptr);
      EXPECT_EQ(options->vendorLibraryPath.toLocal8Bit().toStdString(), c.path);
    }
  }
}

// A path with a byte that is not text must not load the file its text form
// names (there a working library whose start-up code would run).
TEST(ProgramStart, VendorPathThatIsNotTextLoadsNothing) {
  Application();
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char pattern[] = "/tmp/rs485-vendor-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  // The file is named with the replacement character, which is what a lossy conversion makes of
  // the byte FF. A program that converted the path and went on would find this library and load
  // it.
  std::filesystem::copy_file(FAKE_FTD2XX, dir / "\xEF\xBF\xBD.so");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // The process interface takes text; the shell hands the byte over as it is.
  const auto run = testsupport::RunChild(
      {"/bin/sh", "-c", "exec \"$0\" --vendor-library=\"$1$(printf '\\377').so\"", RS485_MONITOR_PROGRAM,
       dir.string() + "/"},
      std::chrono::seconds(10), env);
  // Before the assertions, so that a failed one does not leave the folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run.finished) << "the program started with the other library";
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("--vendor-library"), std::string::npos) << run.errors;
}

TEST(ProgramStart, QtsOptionsBeforeASubcommandAreLeftToQt) {
  Application();
  // "Fusion" is the value of -style and must not be taken for the subcommand. The first free word
  // is "list".
  const auto listed = RunWithoutDisplay({"-style", "Fusion", "--simulate", "-reverse", "list"});
  ASSERT_TRUE(listed.finished);
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("RS485 Simulator A"), std::string::npos) << listed.output;

  // A subcommand runs without the window, so its --help-all is its --help.
  const auto help = RunWithoutDisplay({"--simulate", "send", "--help-all"});
  ASSERT_TRUE(help.finished);
  EXPECT_EQ(help.exitCode, 0) << help.errors;
  // --device belongs to send, so finding it shows that the subcommand's own help was printed.
  EXPECT_NE(help.output.find("--device"), std::string::npos) << help.output;
}

TEST(ProgramStart, HelpAndVersionNeedNoDisplay) {
  Application();
  for (const char* option : {"--help", "--version"}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const auto run = testsupport::RunChild({RS485_MONITOR_PROGRAM, option}, ProgramDeadline, env);
    ASSERT_TRUE(run.finished) << option;
    EXPECT_EQ(run.exitCode, 0) << option;
    EXPECT_NE(run.output.find("rs485-monitor"), std::string::npos) << option << ": " << run.output;
    // Qt's help text uses this placeholder for the program's name when there is no application
    // object.
    EXPECT_EQ(run.output.find("<executable_name>"), std::string::npos) << run.output;
  }
}

}  // namespace
