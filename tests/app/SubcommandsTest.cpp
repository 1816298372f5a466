// The subcommands as a person or a CI job runs them: the program as a child
// process on the simulated bus, its exit status, stdout and stderr.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Subcommands.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFile.h"
#include "tests/support/TestApplication.h"
#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Handed to each RunChild call here as its time limit. The tests that hold a ChildProcess
// themselves set shorter limits of 10 s for each wait.
constexpr std::chrono::milliseconds Deadline{30000};
// Must be spelled as the simulated backend lists it: the List test compares the same name in the
// program's own output.
const std::string AdapterA = "RS485 Simulator A";

// Monitor and InShell call this before they start a child, so a test that goes through them need
// not. A test that calls RunChild or builds a ChildProcess itself makes the call first.
QCoreApplication& Application() { return testsupport::TheApplication<QCoreApplication>("subcommands-test"); }

// Takes the arguments by value, because the program's path is put in front of them as the child's
// argv[0]. No backend option is added, so a caller that wants the simulated bus names it or goes
// through OnSim.
testsupport::ChildRun Monitor(Args args) {
  Application();
  args.insert(args.begin(), RS485_MONITOR_PROGRAM);
  return testsupport::RunChild(args, Deadline);
}

// --simulate has to stand before the subcommand, hence the insert at the front. Monitor then puts
// the program before it: {"list"} becomes PROGRAM --simulate list.
testsupport::ChildRun OnSim(Args args) {
  args.insert(args.begin(), "--simulate");
  return Monitor(std::move(args));
}

// An empty part is found in any text, so a table row whose expected error is "" puts no condition
// on stderr.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// getline drops the '\n' and gives no empty line after a final one, so "a\nb\n" counts as 2 lines.
// A last line without '\n' still counts, and a '\r' stays at the end of its line, as in the CSV
// output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using testsupport::TempFile;

// The path after --vendor-library is optional. A subcommand's name right after it is taken as the
// subcommand, while "/opt/lib.so" stays with the global options. With no subcommand, or with one
// only after "--", the result is empty.
TEST(FindSubcommand, SplitsTheBackendOptionsFromTheSubcommands) {
  const auto line = app::FindSubcommand({"rs485-monitor", "--vendor-library", "send", "--to", "3"});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->global, (Args{"rs485-monitor", "--vendor-library"}));
  EXPECT_EQ(line->name, "send");
  EXPECT_EQ(line->arguments, (Args{"--to", "3"}));
  const auto withPath = app::FindSubcommand({"m", "--vendor-library", "/opt/lib.so", "list"});
  ASSERT_TRUE(withPath);
  EXPECT_EQ(withPath->global, (Args{"m", "--vendor-library", "/opt/lib.so"}));
  EXPECT_FALSE(app::FindSubcommand({"m", "--simulate"}));
  EXPECT_FALSE(app::FindSubcommand({"m", "--", "send"}));
}

// In the text format an answered exchange writes three lines: the request, the reply and the
// verdict. Two repeats therefore give 6 lines, and lines[3] is the second request.
TEST(Send, WritesTheMonitorsLinesAndPasses) {
  const auto run = OnSim({"send", "--device", AdapterA, "--to", "1", "--from", "0x10", "--command", "3",
                          "--extension", "0x1234", "--data", "01 02", "--repeat", "2", "--transaction", "255"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const auto lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 6u) << run.output;
  // The second byte, 0C, is the frame's length: 12 bytes. Then come to 01, from 10, transaction FF
  // (255), command 03, the extension 0x1234 with its low byte first (34 12) and the data 01 02.
  EXPECT_EQ(lines[0], "A5 0C 01 10 FF 03 34 12 01 02 B0 92 ");
  // The simulated device sends back the same transaction, command, extension and data with to and
  // from exchanged. The last byte changes from 92 to 32 although the same values were sent, so the
  // end of the frame depends on the order of the bytes and not on their sum alone.
  EXPECT_EQ(lines[1], "A5 0C 10 01 FF 03 34 12 01 02 B0 32 ");
  EXPECT_TRUE(lines[2].starts_with("verdict: ok, first byte ")) << lines[2];
  // The transaction wraps after 255.
  EXPECT_EQ(lines[3].substr(0, 15), "A5 0C 01 10 00 ");
  // The summary and the latencies go to stderr, which leaves stdout with nothing but records for a
  // program that reads it.
  EXPECT_TRUE(Has(run.errors, "exchanges: 2, passed: 2, failed: 0")) << run.errors;
  EXPECT_TRUE(Has(run.errors, "latency us: min ")) << run.errors;
}

TEST(Send, JsonLinesGiveNumbersAndTheReply) {
  const auto run = OnSim({"send", "--device", AdapterA, "--to", "2", "--data", "AA", "--format", "jsonl"});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The whole of stdout is parsed as one document. This works because one exchange writes one
  // record; a second object after the first would be a parse error and leave o empty, and the
  // checks below would fail.
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(run.output)).object();
  EXPECT_EQ(o["to"].toInt(), 2);
  EXPECT_EQ(o["data"].toString(), "AA");
  EXPECT_EQ(o["verdict"].toString(), "ok");
  EXPECT_EQ(o["reply"].toObject()["from"].toInt(), 2);
  EXPECT_TRUE(o["checksum_ok"].toBool());
  EXPECT_GT(o["complete_us"].toInt(), 0);
  EXPECT_TRUE(o["time"].toString().endsWith('Z'));
}

// No simulated device answers at 9. The silent exchange still gets its record, so the CSV has 2
// lines: the header and one row with the verdict no-reply.
TEST(Send, ASilentAddressFailsWithStatusOne) {
  const auto run = OnSim({"send", "--device", AdapterA, "--to", "9", "--format", "csv"});
  EXPECT_EQ(run.exitCode, 1);
  const auto lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("time,adapter,request,received,to,from,"));
  EXPECT_TRUE(Has(lines[1], ",no-reply,")) << lines[1];
  EXPECT_TRUE(Has(run.errors, "1 of 1 exchanges failed")) << run.errors;
}

// Not there at the start: exit 2 at once, one message, no records; CI tells
// it from a failed exchange (1).
TEST(Send, AnAdapterThatIsNotThereEndsAtOnceWithExitTwoAndOneMessage) {
  // The large repeat count and --reconnect are there to tempt the program into trying again.
  // Comparing the whole of stderr, not a part of it, shows that the message comes once and that no
  // summary follows.
  const auto run = OnSim({"send", "--device", "No such adapter", "--repeat", "1000", "--reconnect", "5"});
  EXPECT_EQ(run.exitCode, app::ExitAdapterGone);
  EXPECT_EQ(run.errors,
            "No such adapter: the adapter is not there: Open_USB_Device_By_Device_Description - Device not found...\n");
  EXPECT_EQ(run.output, "");
}

TEST(Send, TheLineSettingsAreCheckedAndTheRunGoesOnThem) {
  // args are appended to a plain send to address 1, and error is a part that stderr must contain.
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* error;
  };
  // A row holds one expected message, so the setting 115200 8N1 appears twice, once for each of
  // the two messages it causes. The second message names the rate the adapter makes, 115385, and
  // not the one asked for.
  const Case cases[] = {
      {{"--baud", "0"}, app::ExitUsage, "--baud: expected a number from 50"},
      {{"--framing", "8X1"}, app::ExitUsage, "--framing: expected data bits"},
      {{"--direction", "up"}, app::ExitUsage, "--direction: expected auto, kernel, rts or rts-inverted"},
      {{"--direction-after-us", "100001"}, app::ExitUsage, "--direction-after-us: expected a number from 0 to 100000"},
      // The simulated bus has no transmitter to switch: every mode is taken.
      {{"--direction", "kernel", "--direction-before-us", "2000"}, app::ExitPassed, ""},
      {{"--direction", "rts-inverted"}, app::ExitPassed, ""},
      {{"--break-us", "-1"}, app::ExitUsage, "--break-us: expected a number from 0"},
      // The simulated bus understands 250,000 8N2 only: at another setting
      // it hears noise and stays silent.
      {{"--baud", "115200", "--framing", "8N1"}, app::ExitFailed, "the adapter makes 115385 baud"},
      {{"--baud", "115200", "--framing", "8N1"}, app::ExitFailed,
       "the simulated devices listen at 250000 baud 8N2, not 115385 baud 8N1: they hear nothing of what is sent"},
      {{"--framing", "8E1"}, app::ExitFailed, "the simulated devices listen at 250000 baud 8N2, not 250000 baud 8E1"},
      {{"--break-us", "0"}, app::ExitPassed, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"send", "--device", AdapterA, "--to", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = OnSim(args);
    // Only the option's name and stderr are printed on a failure, so two rows with the same option
    // are told apart by the messages.
    EXPECT_EQ(run.exitCode, c.exit) << c.args[0] << " " << run.errors;
    EXPECT_TRUE(Has(run.errors, c.error)) << run.errors;
  }
}

// what becomes the last part of the test's name, so it may hold only letters, digits and
// underscores and must be unique. args is the full command line after the program, with the
// backend option included.
struct UsageCase {
  const char* what;
  Args args;
  std::string error;
};

class Usage : public testing::TestWithParam<UsageCase> {};

// Runs through Monitor and not OnSim, because each row brings its own backend options and
// TwoBackends needs two of them. The empty stdout shows that the command line was refused before a
// record or a header was written.
TEST_P(Usage, IsRefusedWithStatusTwo) {
  const auto run = Monitor(GetParam().args);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Has(run.errors, GetParam().error)) << run.errors;
  EXPECT_EQ(run.output, "");
}

// "A" is not the name of a simulated adapter. A missing adapter also ends with status 2, so the
// status alone would not show that the option was refused: the expected message does.
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    testing::Values(
        UsageCase{"NoDevice", {"--simulate", "send"}, "send: --device NAME is required"},
        UsageCase{"ToOutOfRange", {"--simulate", "send", "--device", "A", "--to", "256"},
                  "--to: expected a number from 0 to 255 (decimal or 0x hex), not '256'"},
        UsageCase{"ExtensionOutOfRange", {"--simulate", "send", "--device", "A", "--extension", "0x10000"},
                  "--extension: expected a number from 0 to 65535"},
        UsageCase{"BadData", {"--simulate", "send", "--device", "A", "--data", "1 2"},
                  "--data: expected hex bytes separated by spaces, such as \"01 A2\", not '1 2'"},
        UsageCase{"ZeroRepeat", {"--simulate", "send", "--device", "A", "--repeat", "0"},
                  "--repeat: expected a number from 1 to"},
        UsageCase{"BadFormat", {"--simulate", "send", "--device", "A", "--format", "xml"},
                  "--format: expected text, csv or jsonl, not 'xml'"},
        UsageCase{"UnknownOption", {"--simulate", "scan", "--bogus"}, "Unknown option 'bogus'"},
        UsageCase{"BadAddresses", {"--simulate", "scan", "--device", "A", "--addresses", "5-3"},
                  "--addresses: expected addresses and ranges such as 1-32,40, not '5-3'"},
        UsageCase{"RunWithoutFile", {"--simulate", "run", "--device", "A"}, "expected one frame list FILE"},
        UsageCase{"MissingFile", {"--simulate", "run", "/nonexistent.csv", "--device", "A"},
                  "/nonexistent.csv: cannot be read: No such file or directory"},
        UsageCase{"TwoBackends", {"--simulate", "--vendor-library", "send", "--device", "A"},
                  "--simulate and --vendor-library cannot be used together."}),
    [](const testing::TestParamInfo<UsageCase>& p) { return std::string(p.param.what); });

TEST(Run, APathThatIsNotTextIsRefusedNotReplaced) {
  Application();
  // The shell makes the byte: the child's arguments pass through text otherwise.
  const std::string prefix = (std::filesystem::temp_directory_path() / "list-").string();
  // sh gives the words after the script to $0, $1 and $2: here the program, the path's prefix and
  // the adapter. printf turns \377 into the byte 0xFF, which cannot occur in UTF-8. exec replaces
  // the shell, so the status and stderr are the program's own.
  const auto run = testsupport::RunChild(
      {"/bin/sh", "-c", "exec \"$0\" --simulate run \"$1$(printf '\\377').csv\" --device \"$2\"",
       RS485_MONITOR_PROGRAM, prefix, AdapterA},
      Deadline);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Has(run.errors, "FILE: the name has bytes that are not text")) << run.errors;
}

TEST(Run, AFrameListWithJUnit) {
  const TempFile list("frames.csv",
                      "# bench list\n"
                      "to,command,data,expect_command,comment\n"
                      "1,3,01 02,same,first\n"
                      "9,3,,,nobody there\n"
                      "2,4,,5,wrong command expected\n");
  const TempFile junit("junit.xml");
  const auto run = OnSim({"run", list.Path(), "--device", AdapterA, "--repeat", "2", "--junit", junit.Path()});
  EXPECT_EQ(run.exitCode, 1);
  // 3 rows times 2 repeats are 6 exchanges. The verdicts in the brackets add up to the same 6: 2
  // for each row.
  EXPECT_TRUE(Has(run.errors, "exchanges: 6, passed: 2, failed: 4 (ok 2, no-reply 2, unexpected-reply 2)")) << run.errors;

  // The report has one test case for each row, not for each exchange: 6 exchanges make 3 cases.
  // The two rows that failed both times make 2 failures, though the summary counts 4 failed
  // exchanges.
  QXmlStreamReader xml(QByteArray::fromStdString(junit.Text()));
  int cases = 0;
  std::vector<std::string> failed;
  QString currentCase;
  // atEnd also turns true on malformed XML, so leaving the loop proves nothing by itself; hasError
  // is checked afterwards.
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QStringLiteral("testsuite")) {
      EXPECT_EQ(xml.attributes().value("failures").toInt(), 2);
    }
    if (xml.name() == QStringLiteral("testcase")) {
      ++cases;
      // A failure element lies inside its testcase and is read after it, so the name is kept here
      // to tell which row failed.
      currentCase = xml.attributes().value("name").toString();
    }
    if (xml.name() == QStringLiteral("failure")) {
      EXPECT_EQ(xml.attributes().value("message").toString(), "2 of 2 exchanges failed");
      failed.push_back(currentCase.toStdString());
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(cases, 3);
  EXPECT_EQ(failed, (std::vector<std::string>{"line 4: to 9 command 3 (nobody there)",
                                              "line 5: to 2 command 4 (wrong command expected)"}));
}

// The first row is good, and still no record comes out: the whole list is checked before the first
// exchange. The message gives the line and the character where the value starts: in "2,0x1FF" the
// command begins at character 3. 0x1FF is 511, above the limit of 255.
TEST(Run, ABadRowIsRefusedBeforeAnythingIsSent) {
  const TempFile list("bad.csv", "to,command\n1,3\n2,0x1FF\n");
  const auto run = OnSim({"run", list.Path(), "--device", AdapterA});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Has(run.errors, list.Path() + ":3:3: expected a command (0..255), not '0x1FF'")) << run.errors;
  EXPECT_EQ(run.output, "");
}

// The columns that a log has beyond those of a list, such as the verdict and the time, must not
// stop run from reading it. The request is taken from the log's to and data columns and shows up
// again in the replay's record.
TEST(Run, ASavedCsvLogReplaysAsAFrameList) {
  const auto saved = OnSim({"send", "--device", AdapterA, "--to", "3", "--data", "0A 0B", "--format", "csv"});
  ASSERT_EQ(saved.exitCode, 0);
  const TempFile log("log.csv", saved.output);
  const auto replay = OnSim({"run", log.Path(), "--device", AdapterA, "--format", "jsonl"});
  EXPECT_EQ(replay.exitCode, 0) << replay.errors;
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(replay.output)).object();
  EXPECT_EQ(o["to"].toInt(), 3);
  EXPECT_EQ(o["data"].toString(), "0A 0B");
}

// Two separate runs write to one path. If the second run started the file anew, only 1 line would
// be left.
TEST(Run, LogAppendsJsonLines) {
  const TempFile log("log.jsonl");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OnSim({"send", "--device", AdapterA, "--log", log.Path()}).exitCode, 0);
  }
  const auto lines = Lines(log.Text());
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()["verdict"].toString(), "ok");
  }
}

// 1-4 and 0x10 make 5 addresses, and each gets a record, silent ones too. The '\n' after "1, 2, 3"
// in the expected text makes sure that no further address follows. Silent addresses do not fail a
// scan as long as another one answers; on adapter B nobody does, and the status is 1.
TEST(Scan, ListsTheAddressesThatAnswered) {
  const auto run = OnSim({"scan", "--device", AdapterA, "--addresses", "1-4,0x10", "--format", "jsonl"});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(Lines(run.output).size(), 5u);
  EXPECT_TRUE(Has(run.errors, "answered: 1, 2, 3\n")) << run.errors;
  const auto empty = OnSim({"scan", "--device", "RS485 Simulator B", "--addresses", "1-3"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(Has(empty.errors, "answered: none")) << empty.errors;
}

// One good answer, from 2, is not enough for status 0 when other addresses answer with errors.
// Those are grouped by verdict, while 4 and 6, which stay silent, appear in neither group.
TEST(Scan, NamesTheAddressesThatAnsweredWithErrorsByVerdict) {
  const TempFile table("scan-faults.csv", "to,fault\n1,bad-checksum\n2,\n3,partial:4\n5,bad-checksum\n");
  const auto run = OnSim({"scan", "--device", AdapterA, "--addresses", "1-6", "--simulate-table", table.Path()});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_TRUE(Has(run.errors, "answered: 2\nanswered with errors: partial 3; bad-checksum 1, 5\n")) << run.errors;
}

TEST(List, TheSimulatedAdapters) {
  const auto run = OnSim({"list", "--format", "csv"});
  EXPECT_EQ(run.exitCode, 0);
  // The simulated adapters have a description only, so each row ends in 5 empty fields. The
  // comparison is exact and includes the CSV's "\r\n" line ends.
  EXPECT_EQ(run.output,
            "description,port,serial_number,usb_id,usb_path,driver\r\nRS485 Simulator A,,,,,\r\nRS485 Simulator B,,,,,\r\n");
}

TEST(Interrupt, CtrlCStopsAfterTheExchangeAndWritesTheSummaryAndJUnit) {
  Application();
  const TempFile list("loop.csv", "to\n1\n");
  const TempFile junit("interrupted.xml");
  // A million exchanges at intervals of 5 ms would take more than 80 minutes, so the run cannot
  // end by itself before the signal comes.
  testsupport::ChildProcess child({RS485_MONITOR_PROGRAM, "--simulate", "run", list.Path(), "--device", AdapterA,
                                   "--repeat", "1000000", "--interval", "5", "--junit", junit.Path()});
  ASSERT_TRUE(child.Started());
  // Waiting for the first verdict puts the signal inside the run. Sent earlier, it could reach the
  // program before it handles signals or has an exchange to report.
  ASSERT_TRUE(child.WaitForOutput("verdict: ok", 10s));
  // An interrupted run ends with status 1 even when each exchange so far passed, so a job cut
  // short is not taken for a good one.
  EXPECT_EQ(child.Stop(SIGINT, 10s), 1);
  const std::string errors = child.Errors();
  EXPECT_TRUE(Has(errors, "interrupted after ")) << errors;
  EXPECT_TRUE(Has(errors, " of 1000000 exchanges")) << errors;
  EXPECT_TRUE(Has(junit.Text(), "<testcase ")) << junit.Text();
  // Every exchange written is whole: the output ends with a verdict line.
  const auto lines = Lines(child.Output());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("verdict: ok")) << lines.back();
  // An answered exchange is three lines, so a remainder would mean that one was written in part.
  EXPECT_EQ(lines.size() % 3, 0u);
}

// Progress is drawn only where a person watches: stderr on a terminal.
TEST(Progress, ShowsOnATerminalAndIsClearedAtTheEnd) {
  int master = -1;
  // forkpty makes the new terminal the child's stdin, stdout and stderr, which is what lets the
  // program find a terminal on stderr.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // stdout to nowhere; stderr stays the terminal.
    const int null = open("/dev/null", O_WRONLY);
    // With stdout sent away, what the parent reads from the terminal is what the program writes to
    // stderr.
    dup2(null, STDOUT_FILENO);
    // 300 exchanges at intervals of 2 ms last for more than half a second, which gives the
    // progress line time to appear.
    execl(RS485_MONITOR_PROGRAM, RS485_MONITOR_PROGRAM, "--simulate", "send", "--device", AdapterA.c_str(),
          "--repeat", "300", "--interval", "2", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves at once, so the forked copy of the test program
    // neither runs its exit handlers nor goes on with further tests; 127 then fails the status
    // check in the parent.
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  // The terminal is read to its end before waitpid. In the other order the child could block on a
  // full terminal buffer while the parent waits for it to exit.
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the terminal closes with the program
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Has(seen, "/300 exchanges, ")) << seen;
  EXPECT_TRUE(Has(seen, " failed, ")) << seen;
  // "\x1b[K" erases from the cursor to the end of the line, so a shorter progress text leaves
  // nothing of a longer one behind it.
  EXPECT_TRUE(Has(seen, " left\x1b[K")) << seen;
  // The line is cleared before the summary.
  EXPECT_TRUE(Has(seen, "\r\x1b[Kexchanges: 300, passed: 300")) << seen;
}

}  // namespace

namespace {

// The program in a shell, for what a shell does to its streams.
testsupport::ChildRun InShell(const std::string& command) {
  // The status in the result is the shell's. For a pipeline that is the status of its last
  // command, so a test sees the program's own status only if the program stands last.
  Application();
  return testsupport::RunChild({"/bin/sh", "-c", command}, Deadline);
}

// Keeps spaces and other special characters in one shell word. s must not contain a single quote
// itself, as that would end the quoting.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(Scan, ALateAnswerNeverCountsForTheAddressItArrivesUnder) {
  // The device at 5 answers after the timeout: its reply lands in the
  // exchange with 6.
  bussim::LineFaults faults;
  // The faults are handed to the bus when it is built, so they are set before that. With a timeout
  // of 20 ms and a delay of 30 ms, the answer from 5 comes about 10 ms after the program has given
  // up on it.
  faults.devices[5].delay = 30ms;
  bussim::PtyBus bus({5}, faults);
  // Monitor is used because the bus lives in this test process, and the program opens its
  // pseudo-terminal by path as it would a real port.
  const auto scan = Monitor({"scan", "--device", bus.PortPath(), "--addresses", "1-10", "--timeout", "20"});
  EXPECT_EQ(scan.exitCode, app::ExitFailed) << scan.errors;
  // 6 must not be credited with the answer that arrives during its exchange, and 5 did not answer
  // in time. So no address counts as answered, and 5 is named separately as late.
  EXPECT_TRUE(Has(scan.errors, "answered: none\n")) << scan.errors;
  EXPECT_TRUE(Has(scan.errors, "answered late: 5 ")) << scan.errors;
}

// A pseudo-terminal takes no parity and no 7 data bits, and has no RS-485
// mode: every job that opens it so says what was refused, before anything is
// sent, with exit status 2.
TEST(LineRefused, EveryJobSaysWhatThePortRefusedBeforeTheFirstExchange) {
  struct Case {
    Args args;
    std::string refused;
  };
  const Case cases[] = {
      {{"send", "--to", "5", "--repeat", "3", "--framing", "8E1"}, "the port refused the framing 8E1: "},
      {{"send", "--to", "5", "--framing", "7N2"}, "the port refused the framing 7N2: "},
      {{"scan", "--addresses", "1-3", "--framing", "8E2"}, "the port refused the framing 8E2: "},
      {{"send", "--to", "5", "--direction", "kernel"}, "the port refused its direction control: "},
      {{"listen", "--duration", "1", "--framing", "8E1"}, "the port refused the framing 8E1: "},
      {{"serve", "--address", "1", "--reconnect", "0", "--framing", "8E1"}, "the port refused the framing 8E1: "},
  };
  // Matched to cases by index: a row added or moved there needs its reason in the same place here.
  const std::string why[] = {"even parity", "7 data bits", "even parity", "has no RS-485 mode", "even parity",
                             "even parity"};
  bussim::PtyBus bus({5});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Args args = c.args;
    // The device goes right behind the subcommand's name, which has to stay first: "send --to 5"
    // becomes "send --device PATH --to 5".
    args.insert(args.begin() + 1, {"--device", bus.PortPath()});
    // One bus serves all the cases, so the count is taken before each run and must be the same
    // after it.
    const std::size_t sent = bus.ReceivedCount();
    const auto run = Monitor(args);
    EXPECT_EQ(run.exitCode, app::ExitUsage) << run.errors;
    EXPECT_TRUE(Has(run.errors, bus.PortPath() + ": " + c.refused)) << run.errors;
    EXPECT_TRUE(Has(run.errors, why[i])) << run.errors;
    EXPECT_FALSE(Has(run.errors, "exchange 1:")) << run.errors;
    EXPECT_EQ(bus.ReceivedCount(), sent) << "something was sent on a line the port refused";
  }
}

TEST(Output, AWriteThatFailsEndsTheRunWithTheFileAndTheReason) {
  const std::string program = Quoted(RS485_MONITOR_PROGRAM);
  const std::string send = " --simulate send --device " + Quoted(AdapterA) + " --repeat 5";
  // A write to /dev/full fails with "No space left on device". The first exchange is made and its
  // record cannot be written, so the run stops after 1 of 5. This holds for the log and for stdout
  // alike.
  for (const std::string& command : {program + send + " --log /dev/full", program + send + " > /dev/full"}) {
    SCOPED_TRACE(command);
    const auto run = InShell(command);
    EXPECT_EQ(run.exitCode, app::ExitUsage) << run.errors;
    EXPECT_TRUE(Has(run.errors, "No space left on device")) << run.errors;
    EXPECT_TRUE(Has(run.errors, "stopped after 1 of 5 exchanges")) << run.errors;
  }
  // The loop checks what both commands have in common. Only the log has a path to name, so that
  // part is checked here.
  const auto log = InShell(program + send + " --log /dev/full");
  EXPECT_TRUE(Has(log.errors, "/dev/full: No space left on device")) << log.errors;
}

// A log on a filesystem that fills up during the run: a tmpfs of a few pages,
// mounted in a mount namespace of the test's own where the machine lets it.
constexpr const char* TinyFilesystemSize = "size=16k";

TEST(Output, ALogOnAFullFilesystemKeepsWholeRecordsAndEndsTheRun) {
  Application();
  // The process id keeps test programs that run at the same time out of each other's directory.
  const std::filesystem::path mountPoint =
      std::filesystem::temp_directory_path() / ("tiny-fs-" + std::to_string(::getpid()));
  std::filesystem::create_directory(mountPoint);
  // Removes the directory however the test is left, including by the skip and by a failed ASSERT.
  // The tmpfs is mounted only in the child's namespace, so from here the directory is still empty
  // and remove can delete it.
  struct Removed {
    std::filesystem::path path;
    ~Removed() { std::filesystem::remove(path); }
  } removed{mountPoint};
  // unshare -r makes the user root inside a new user namespace, and -m gives the child its own
  // mounts, so no real root rights are needed. then runs in the same shell as the mount, because
  // the tmpfs is gone once that shell exits. $0 is the mount point.
  const auto mount = [&](const std::string& then) {
    return testsupport::RunChild({"unshare", "-rm", "/bin/sh", "-c",
                                  "mount -t tmpfs -o " + std::string(TinyFilesystemSize) + " tmpfs \"$0\" && " + then,
                                  mountPoint.string()},
                                 Deadline);
  };
  // Tries the mount alone first. A machine that does not allow it skips the test, and a failure
  // later on is then the program's and not the mount's.
  const auto probe = mount("true");
  if (probe.exitCode != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (unshare -rm, then mount -t tmpfs): "
                 << (probe.exitCode < 0 ? std::string("unshare did not run") : probe.errors);
  }

  // The log is copied out before the namespace, and its tmpfs, go away.
  const TempFile kept("tiny-fs-log.jsonl");
  const std::string log = mountPoint.string() + "/log.jsonl";
  // rc keeps the program's status, which cp would overwrite, and the shell exits with it. stdout
  // goes to /dev/null, so the log is the only output that can run out of space, long before 100000
  // records.
  const auto run = mount(Quoted(RS485_MONITOR_PROGRAM) + " --simulate send --device " + Quoted(AdapterA) +
                         " --repeat 100000 --log " + Quoted(log) + " >/dev/null; rc=$?; cp " + Quoted(log) + " " +
                         Quoted(kept.Path()) + "; exit $rc");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, app::ExitUsage) << run.errors;
  EXPECT_TRUE(Has(run.errors, log + ": No space left on device")) << run.errors;
  EXPECT_TRUE(Has(run.errors, "stopped after ")) << run.errors;

  const std::string text = kept.Text();
  ASSERT_FALSE(text.empty());
  // A record that fits only in part must not stay in the log, so the file has to end with the line
  // end of a whole record.
  EXPECT_EQ(text.back(), '\n') << "the last record is cut";
  // The exchange whose record did not fit was still made and is counted. With 40 whole records in
  // the log, the message has to say "stopped after 41".
  const std::vector<std::string> records = Lines(text);
  for (const std::string& line : records) {
    QJsonParseError error{};
    const QJsonDocument record = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_EQ(record.object()["verdict"].toString(), "ok") << line;
  }
  // Every record written is in the log: the run stopped on the first that did not fit.
  EXPECT_TRUE(Has(run.errors, "stopped after " + std::to_string(records.size() + 1) + " of 100000 exchanges"))
      << records.size() << " records\n" << run.errors;
}

TEST(Output, AReaderThatGoesAwayStopsTheRunWithItsSummary) {
  const TempFile log("reader-gone.jsonl");
  // head leaves after the first line, and a later write to the pipe fails. The pipeline's status
  // is head's, not the program's, so run.exitCode is not checked here.
  const auto run = InShell(Quoted(RS485_MONITOR_PROGRAM) + " --simulate send --device " + Quoted(AdapterA) +
                           " --repeat 100000 --log " + Quoted(log.Path()) + " | head -1 >/dev/null");
  EXPECT_TRUE(Has(run.errors, "stopped after ")) << run.errors;
  EXPECT_TRUE(Has(run.errors, "stdout was closed")) << run.errors;
  // The exchange whose record stdout no longer took is in the log all the same.
  const std::size_t exchanges = run.errors.find("exchanges: ");
  // The position is used in the arithmetic below, which makes no sense without a match, so the
  // test stops here if there is none.
  ASSERT_NE(exchanges, std::string::npos) << run.errors;
  // 11 is the length of "exchanges: ". In "exchanges: 7, passed" the comma lies 12 characters
  // after the start, so 12 - 11 = 1 character is taken: "7". It must equal the number of lines in
  // the log.
  EXPECT_EQ(std::to_string(Lines(log.Text()).size()),
            run.errors.substr(exchanges + 11, run.errors.find(',', exchanges) - exchanges - 11))
      << run.errors;
}

TEST(JUnit, AKilledRunLeavesThePreviousReportWhole) {
  Application();
  const TempFile list("kept.csv", "to\n1\n");
  const std::string previous = "<?xml version=\"1.0\"?>\n<testsuites tests=\"1\"/>\n";
  const TempFile junit("kept.xml", previous);
  // SIGKILL has to come first: the other two signals replace the report, and the comparison with
  // the previous text would then fail.
  for (const int signal : {SIGKILL, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    testsupport::ChildProcess child({RS485_MONITOR_PROGRAM, "--simulate", "run", list.Path(), "--device", AdapterA,
                                     "--repeat", "1000000", "--junit", junit.Path()});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForOutput("verdict: ok", 10s));
    const int status = child.Stop(signal, 10s);
    if (signal == SIGKILL) {
      // SIGKILL cannot be caught, so the program has no chance to tidy up. The old report survives
      // only if the run leaves the file alone until the new one is ready.
      EXPECT_EQ(junit.Text(), previous);
      continue;
    }
    // A hang-up or a quit ends the run as Ctrl+C does: a new, whole report.
    EXPECT_EQ(status, app::ExitFailed) << child.Errors();
    EXPECT_TRUE(Has(child.Errors(), "interrupted after ")) << child.Errors();
    const std::string xml = junit.Text();
    QXmlStreamReader reader(QString::fromStdString(xml));
    while (!reader.atEnd()) reader.readNext();
    EXPECT_FALSE(reader.hasError()) << xml;
    EXPECT_TRUE(Has(xml, "<property name=\"interrupted\" value=\"interrupted after ")) << xml;
  }
}

TEST(JUnit, AMissingAdapterSkipsEveryRowAndTheClassIsTheListsName) {
  const TempFile list("mixed.csv", "to,expect\n1,\n9,\n");
  const TempFile junit("mixed.xml");
  const auto run = OnSim({"run", list.Path(), "--device", "no such adapter", "--junit", junit.Path()});
  // A missing adapter still leaves a report: every row skipped, and why.
  EXPECT_EQ(run.exitCode, app::ExitAdapterGone) << run.errors;
  // The class is the list's name without its ending: mixed.csv gives "mixed". Looking for ".csv"
  // in the whole report makes sure that the file name does not slip in elsewhere either.
  const std::string xml = junit.Text();
  EXPECT_TRUE(Has(xml, "<skipped")) << xml;
  EXPECT_TRUE(Has(xml, "Device not found")) << xml;
  EXPECT_TRUE(Has(xml, "classname=\"mixed\"")) << xml;
  EXPECT_FALSE(Has(xml, ".csv")) << xml;
}

TEST(Usage, AnUnknownSubcommandListsTheSubcommands) {
  const auto run = OnSim({"sned", "--device", AdapterA});
  EXPECT_EQ(run.exitCode, app::ExitUsage);
  EXPECT_TRUE(Has(run.errors, "unknown subcommand 'sned'")) << run.errors;
  // Two spaces before the name and a tab after it match an entry of the list and not the same word
  // inside a sentence.
  for (const char* name : {"send", "run", "scan", "list"}) EXPECT_TRUE(Has(run.errors, std::string("  ") + name + "\t"));
}

TEST(Usage, ABackendOptionAfterTheSubcommandSaysWhereItGoes) {
  // Goes through Monitor, since OnSim would put --simulate in front, where it is allowed.
  const auto run = Monitor({"send", "--simulate", "--device", AdapterA});
  EXPECT_EQ(run.exitCode, app::ExitUsage);
  EXPECT_TRUE(Has(run.errors, "--simulate chooses the backend and goes before the subcommand")) << run.errors;
}

TEST(Run, ASemicolonListFromStandardInput) {
  // "-" makes run read the list from stdin. The doubled backslashes leave it to the shell's printf
  // to make the CR LF line ends. The program is last in the pipeline, so the status checked is its
  // own.
  const auto run = InShell("printf 'to;command;data\\r\\n1;3;01 02\\r\\n' | " + Quoted(RS485_MONITOR_PROGRAM) +
                           " --simulate run - --device " + Quoted(AdapterA));
  EXPECT_EQ(run.exitCode, app::ExitPassed) << run.errors;
  EXPECT_TRUE(Has(run.output, "verdict: ok")) << run.output;
}

}  // namespace

namespace {

TEST(Run, ItsOwnLogsReplayExpectingWhatCameBack) {
  const TempFile jsonl("replay.jsonl");
  // One run writes both logs, CSV on stdout and JSON lines through --log, so the two replays start
  // from the same three exchanges.
  const auto saved = OnSim({"send", "--device", AdapterA, "--to", "2", "--data", "0A 0B", "--repeat", "3", "--format",
                            "csv", "--log", jsonl.Path()});
  ASSERT_EQ(saved.exitCode, 0) << saved.errors;
  const auto silent = OnSim({"send", "--device", AdapterA, "--to", "9", "--format", "csv"});
  // The recorded run failed because nobody answered. Its replay below passes, because silence is
  // then what is expected.
  ASSERT_EQ(silent.exitCode, app::ExitFailed);

  // Three passes replay as three passes, from either log; a silent address
  // replays as one that must stay silent.
  const TempFile csv("replay.csv", saved.output);
  const TempFile silentCsv("silent.csv", silent.output);
  for (const std::string& path : {csv.Path(), jsonl.Path(), silentCsv.Path()}) {
    SCOPED_TRACE(path);
    const auto replay = OnSim({"run", path, "--device", AdapterA});
    EXPECT_EQ(replay.exitCode, app::ExitPassed) << replay.errors;
  }
  EXPECT_TRUE(Has(OnSim({"run", csv.Path(), "--device", AdapterA}).errors, "exchanges: 3, passed: 3")) << csv.Text();

  // The expectations are the log's: a reply unlike the recorded one fails.
  std::string changed = saved.output;
  // The request carried the same data, 0A 0B. The "true" in the next column picks out the place
  // where it is the reply's.
  const std::size_t reply = changed.find(",0A 0B,true,");
  ASSERT_NE(reply, std::string::npos) << changed;
  // Replaces the 6 characters ",0A 0B" and leaves the rest of the row as it is. Only the first of
  // the three records changes. The device still answers 0A 0B, so that record now fails.
  changed.replace(reply, 6, ",0A 0C");
  const TempFile edited("edited.csv", changed);
  const auto replay = OnSim({"run", edited.Path(), "--device", AdapterA});
  EXPECT_EQ(replay.exitCode, app::ExitFailed) << replay.errors;
  EXPECT_TRUE(Has(replay.output, "the reply's data is not the expected one: expected 0A 0C, received 0A 0B"))
      << replay.output;
}

}  // namespace

namespace {

TEST(Run, ALogReplaysWithItsListsExpectationsWhenAsked) {
  // The list expected command 4 where the device answers 3: every record
  // failed, and keeps what the list expected.
  const TempFile list("expecting.csv", "to,command,expect_command,comment\n1,3,4,wrong on purpose\n2,3,same,\n");
  const TempFile jsonl("expecting.jsonl");
  const auto first = OnSim({"run", list.Path(), "--device", AdapterA, "--log", jsonl.Path(), "--format", "csv"});
  ASSERT_EQ(first.exitCode, app::ExitFailed) << first.errors;
  EXPECT_TRUE(Has(first.output, ",expect,expect_command,")) << first.output;
  const TempFile csv("expecting-log.csv", first.output);
  for (const std::string& log : {csv.Path(), jsonl.Path()}) {
    SCOPED_TRACE(log);
    // What came back then: both pass.
    EXPECT_EQ(OnSim({"run", log, "--device", AdapterA}).exitCode, app::ExitPassed);
    // What the list expected: the first fails again, the second passes.
    const auto again = OnSim({"run", log, "--device", AdapterA, "--replay-expectations"});
    EXPECT_EQ(again.exitCode, app::ExitFailed) << again.errors;
    EXPECT_TRUE(Has(again.errors, "exchanges: 2, passed: 1, failed: 1 (ok 1, unexpected-reply 1)")) << again.errors;
  }
}

}  // namespace

namespace {

// The advice for a port the user may not open names a group only where
// joining it would help.
TEST(Permission, TheAdviceNamesAGroupOnlyWhereJoiningItHelps) {
  // Root is needed to give the port an owner and a group and to let setpriv change the user.
  // Without either, the test is skipped.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  int master = -1, slave = -1;
  char name[256] = {};
  // Both ends stay open until the end of the test, so the port named in name is there for each run
  // of the program.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The program as another user sees it: a copy anyone may run.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("perm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "rs485-monitor";
  // The build directory may be closed to other users, so the copy lies in a folder that is opened
  // to everyone below.
  std::filesystem::copy_file(RS485_MONITOR_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  Application();
  const auto asNobody = [&] {
    // --clear-groups drops the groups inherited from root. If the port's group were among them,
    // the program could open the port and would have no advice to give.
    return testsupport::RunChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  program.string(), "send", "--device", name, "--timeout", "1"},
                                 Deadline);
  };
  ASSERT_EQ(::chown(name, 0, 5), 0);
  // With mode 0600 the group has no rights on the port, so joining it would change nothing, and
  // the advice may name only the owner.
  ASSERT_EQ(::chmod(name, 0600), 0);
  const auto closed = asNobody();
  EXPECT_TRUE(Has(closed.errors, "Only its owner \"root\" may use")) << closed.errors;
  EXPECT_FALSE(Has(closed.errors, "member of the group")) << closed.errors;
  // Mode 0660 lets the group read and write. The user is still neither owner nor member, so
  // opening fails as before, but now joining the group would help.
  ASSERT_EQ(::chmod(name, 0660), 0);
  const auto open = asNobody();
  EXPECT_TRUE(Has(open.errors, "must be a member of the group")) << open.errors;
  ::close(slave);
  ::close(master);
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// The wrong word is handed back as the name, so that the caller can say which subcommand is
// unknown. An empty argument gives no result at all, with or without a backend option before it.
TEST(FindSubcommand, AWordThatIsNoSubcommandIsTakenAsAMistypedOneButAnEmptyOneIsNot) {
  const auto mistyped = app::FindSubcommand({"m", "--simulate", "sned", "--to", "1"});
  ASSERT_TRUE(mistyped);
  EXPECT_EQ(mistyped->name, "sned");
  EXPECT_FALSE(app::FindSubcommand({"m", ""}));
  EXPECT_FALSE(app::FindSubcommand({"m", "--simulate", ""}));
}

}  // namespace
