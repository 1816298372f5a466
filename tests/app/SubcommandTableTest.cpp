// The subcommand table and the shared options: every subcommand that takes a
// shared option takes it with the one help text and the one reader, and the
// program's help lists every row.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <vector>

#include "app/SharedOptions.h"
#include "app/SubcommandTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFile.h"
#include "tests/support/TestApplication.h"

namespace {

using Args = std::vector<std::string>;

// The limit for one child process, not for a whole test: the loops below start a child per row,
// and each child gets the full 30 seconds.
constexpr std::chrono::milliseconds Deadline{30000};
const std::string AdapterA = "RS485 Simulator A";

QCoreApplication& Application() { return testsupport::TheApplication<QCoreApplication>("subcommand-table-test"); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A value each shared option takes.
std::string GoodValue(const QString& name) {
  // These values satisfy the parse in the first test, which opens nothing, so "x" will do for a
  // device or a file. Names not listed fall through to "3", so a new shared option that takes no
  // number needs its own line here.
  if (name == "format") return "csv";
  if (name == "framing") return "8E1";
  if (name == "direction") return "rts";
  if (name == "device" || name == "log" || name == "pcap" || name == "simulate-table") return "x";
  return "3";
}

// Checks both directions for every pair of row and shared option: the row's set of groups says
// whether the option must be declared or must be absent.
TEST(SharedOptions, EveryRowThatTakesOneHasItWithItsOneHelpTextAndNoOtherRowHasIt) {
  Application();
  for (const app::Subcommand* row : app::Subcommands()) {
    app::Options o;
    app::DescribeSubcommand(*row, o);
    for (const app::SharedDeclaration& d : app::SharedDeclarations()) {
      const std::string what = std::string(row->name) + " --" + d.name.toStdString();
      const auto declared = o.declared.find(d.name);
      if (!row->shared.Has(d.group)) {
        EXPECT_EQ(declared, o.declared.end()) << what << " is declared by a row that does not take it";
        continue;
      }
      // Stops the test here, because the next line dereferences the iterator and must not do so at
      // end().
      ASSERT_NE(declared, o.declared.end()) << what;
      EXPECT_EQ(declared->second, d.help) << what << " has a help text of its own";
      // "m" stands in the place of the program's name, which the parser skips. Parsing only shows
      // that the option is known and takes a value.
      EXPECT_TRUE(o.parser.parse({"m", "--" + d.name, QString::fromStdString(GoodValue(d.name))}))
          << what << ": " << o.parser.errorText().toStdString();
    }
  }
}

// The arguments a row needs besides the option under test, on the simulated
// bus; `list` is a file for run.
Args BaseArguments(std::string_view row, const std::string& list) {
  if (row == "run") return {"run", list, "--device", AdapterA};
  if (row == "scan") return {"scan", "--device", AdapterA, "--addresses", "1"};
  if (row == "listen") return {"listen", "--device", AdapterA, "--duration", "0.1"};
  if (row == "list") return {"list"};
  // A row not named above gets only a device. A new subcommand with other required arguments needs
  // a line of its own, or its child may complain about those and not about the value under test.
  return {std::string(row), "--device", AdapterA};
}

// The option is written without its dashes, as it is both looked up among the declared names and
// put on the command line.
struct BadValue {
  const char* option;
  const char* value;
  // What every subcommand that takes the option says, with exit status 2.
  const char* error;
};

TEST(SharedOptions, ABadValueIsRefusedWithOneMessageByEveryRowThatTakesIt) {
  Application();
  const testsupport::TempFile list("table-list.csv", "to\n1\n");
  // Several numbers sit just outside their range, such as 0 where 1 is the least and 86401 where
  // 86400 is the most, so a limit moved by one shows up here.
  const BadValue cases[] = {
      {"format", "xml", "--format: expected text, csv or jsonl, not 'xml'"},
      {"count", "0", "--count: expected a number from 1 to 4000000000 (decimal or 0x hex), not '0'"},
      {"timeout", "0", "--timeout: expected a number from 1 to 60000 (decimal or 0x hex), not '0'"},
      {"baud", "10", "--baud: expected a "},
      {"framing", "9X1", "--framing: expected data bits (7 or 8), parity (N, E, O, M or S) and stop bits (1 or 2)"},
      {"break-us", "1000001", "--break-us: expected a number from 0 to 1000000 (decimal or 0x hex)"},
      {"direction", "sideways", "--direction: expected auto, kernel, rts or rts-inverted, not 'sideways'"},
      {"direction-before-us", "100001", "--direction-before-us: expected a number from 0 to 100000"},
      {"direction-after-us", "100001", "--direction-after-us: expected a number from 0 to 100000"},
      {"reconnect", "86401", "--reconnect: expected a number from 0 to 86400 (decimal or 0x hex)"},
      {"log", "/nonexistent-folder/log.jsonl", "--log: cannot write to /nonexistent-folder/log.jsonl"},
      {"pcap", "/nonexistent-folder/bus.pcapng", "--pcap: cannot write /nonexistent-folder/bus.pcapng"},
      {"simulate-table", "/nonexistent-folder/devices.csv", "/nonexistent-folder/devices.csv: cannot be"},
  };
  for (const BadValue& c : cases) {
    int rows = 0;
    for (const app::Subcommand* row : app::Subcommands()) {
      app::Options o;
      app::DescribeSubcommand(*row, o);
      // The rows are picked by what they declare, so a new subcommand that takes the option is
      // covered without a change here.
      if (!o.declared.contains(QString::fromLatin1(c.option))) continue;
      ++rows;
      Args args = BaseArguments(row->name, list.Path());
      // The program and --simulate go before the row's name and the bad value goes last. For scan
      // with count 0 the command is: program --simulate scan --device "RS485 Simulator A"
      // --addresses 1 --count 0.
      args.insert(args.begin(), {RS485_MONITOR_PROGRAM, "--simulate"});
      args.insert(args.end(), {std::string("--") + c.option, c.value});
      const auto run = testsupport::RunChild(args, Deadline);
      const std::string what = std::string(row->name) + " --" + c.option + " " + c.value;
      ASSERT_TRUE(run.finished) << what;
      EXPECT_EQ(run.exitCode, app::ExitUsage) << what << ": " << run.errors;
      // A search for a part of the text, so the table may hold just the start of a message, but
      // the row's name must stand right before it.
      EXPECT_TRUE(Has(run.errors, std::string(row->name) + ": " + c.error)) << what << ": " << run.errors;
    }
    // Without this, an option that no row declares, for instance after a rename, would pass with
    // no child ever run.
    EXPECT_GT(rows, 0) << c.option;
  }
}

TEST(SubcommandTable, TheProgramsHelpListsEveryRow) {
  Application();
  for (const char* help : {"--help", "--help-all"}) {
    const auto run = testsupport::RunChild({RS485_MONITOR_PROGRAM, help}, Deadline);
    ASSERT_TRUE(run.finished) << help;
    EXPECT_EQ(run.exitCode, 0) << help << ": " << run.errors;
    for (const app::Subcommand* row : app::Subcommands()) {
      // The spaces on both sides keep one name from passing for another: "  list " is not found in
      // "  listen ".
      EXPECT_TRUE(Has(run.output, "  " + std::string(row->name) + " ")) << help << ": " << row->name;
      // The summary must appear in one piece, so a help text that wraps it over two lines fails
      // here.
      EXPECT_TRUE(Has(run.output, std::string(row->summary))) << help << ": " << row->name;
    }
  }
}

TEST(SubcommandTable, EveryRowAnswersItsOwnHelp) {
  Application();
  for (const app::Subcommand* row : app::Subcommands()) {
    // No device or other argument is given: help has to work, with exit status 0, even for rows
    // that otherwise need more.
    const auto run = testsupport::RunChild({RS485_MONITOR_PROGRAM, std::string(row->name), "--help"}, Deadline);
    ASSERT_TRUE(run.finished) << row->name;
    EXPECT_EQ(run.exitCode, 0) << row->name << ": " << run.errors;
    EXPECT_TRUE(Has(run.output, "Usage: ")) << row->name << ": " << run.output;
  }
}

}  // namespace
