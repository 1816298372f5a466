// serve as a CI job uses it: in the background on a pseudo-terminal, with a
// device table, and the program's run against it writing a JUnit report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultTable.h"
#include "tests/support/TempFile.h"
#include "tests/support/TestApplication.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr std::chrono::milliseconds Deadline{30000};

QCoreApplication& Application() { return testsupport::TheApplication<QCoreApplication>("serve-test"); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using testsupport::TempFile;

// The value of "key":"value" in each JSON line that has it.
std::vector<std::string> JsonValues(const std::string& lines, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream in(lines);
  const std::string marker = "\"" + key + "\":\"";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    const auto start = at + marker.size();
    values.push_back(line.substr(start, line.find('"', start) - start));
  }
  return values;
}

// serve in the background, ended by a signal.
class Served {
 public:
  explicit Served(Args args) : link_("serve-port") {
    Application();
    args.insert(args.begin(), {RS485_MONITOR_PROGRAM, "serve", "--pty", "--pty-link", link_.Path()});
    process_ = std::make_unique<testsupport::ChildProcess>(args);
  }
  bool Ready() { return WaitForLink(); }
  const std::string& Port() const { return port_; }
  testsupport::ChildProcess& Process() { return *process_; }

 private:
  bool WaitForLink() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::is_symlink(link_.Path(), ec)) {
        port_ = link_.Path();
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  TempFile link_;
  std::string port_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

TEST(ServeCli, ARunAgainstEveryFaultGivesEveryVerdictInOrderAndAJUnitReport) {
  TempFile table("serve-table.csv", testsupport::EveryFaultTable);
  TempFile list("serve-list.csv", testsupport::EveryFaultList);
  TempFile junit("serve-junit.xml");
  Served served({"--table", table.Path(), "--format", "jsonl"});
  ASSERT_TRUE(served.Ready()) << served.Process().Errors();

  const testsupport::ChildRun run = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "run", list.Path(), "--device", served.Port(), "--format", "jsonl", "--junit",
       junit.Path()},
      Deadline);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  const std::vector<std::string> verdicts = JsonValues(run.output, "verdict");
  EXPECT_EQ(verdicts, std::vector<std::string>(testsupport::EveryFaultVerdicts.begin(),
                                               testsupport::EveryFaultVerdicts.end()));
  // The same table on the simulated bus: the same verdicts.
  const testsupport::ChildRun simulated = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "--simulate", "run", list.Path(), "--device", "RS485 Simulator A", "--simulate-table",
       table.Path(), "--format", "jsonl"},
      Deadline);
  EXPECT_EQ(simulated.exitCode, 1) << simulated.errors;
  EXPECT_EQ(JsonValues(simulated.output, "verdict"), verdicts) << simulated.errors;
  const std::string report = junit.Text();
  EXPECT_TRUE(Has(report, "tests=\"12\"")) << report;
  EXPECT_TRUE(Has(report, "failures=\"10\"")) << report;

  // The late answer goes out after the run has ended. SIGTERM ends the
  // serve as Ctrl+C does: every record written, then the summary.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(served.Process().Stop(SIGTERM, 10s), 0);
  const std::string records = served.Process().Output();
  const std::vector<std::string> outcomes = JsonValues(records, "outcome");
  EXPECT_EQ(outcomes, (std::vector<std::string>{"answered", "faulted", "faulted", "faulted", "faulted", "faulted",
                                                "faulted", "answered", "faulted", "answered", "faulted", "faulted"}));
  const std::string summary = served.Process().Errors();
  EXPECT_TRUE(Has(summary, "heard: 12 (answered 3, faulted 9)")) << summary;
  EXPECT_TRUE(Has(summary, "address 1: 12 requests, 11 answered")) << summary;
  EXPECT_TRUE(Has(summary, "fault bad-checksum: 2")) << summary;
  EXPECT_TRUE(Has(summary, "rule 10 (line 11): 2 matches, every second")) << summary;
}

// One device table and one frame list, run on the simulated bus, against
// serve on a pseudo-terminal, and against rs485-bus-sim with the same devices
// as its options make them: each device answers on its own clock on all three.
struct TimelineCase {
  std::string what;
  std::string table;
  std::string list;
  std::vector<std::string> verdicts;
  std::vector<std::string> busSimOptions;
};

// The port rs485-bus-sim prints, once it has.
std::string BusSimPort(testsupport::ChildProcess& tool) {
  if (!tool.WaitForOutput("device box", 10s)) return {};
  const auto at = tool.Output().find("/dev/");
  if (at == std::string::npos) return {};
  return tool.Output().substr(at, tool.Output().find_first_of(" \n", at) - at);
}

class OneTimeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(OneTimeline, GivesTheSameVerdictsWhereverTheDevicesAre) {
  const TimelineCase& c = GetParam();
  TempFile table("timeline-table.csv", c.table);
  TempFile list("timeline-list.csv", c.list);
  const testsupport::ChildRun simulated = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "--simulate", "run", list.Path(), "--device", "RS485 Simulator A", "--simulate-table",
       table.Path(), "--format", "jsonl"},
      Deadline);
  ASSERT_TRUE(simulated.finished);
  EXPECT_EQ(JsonValues(simulated.output, "verdict"), c.verdicts) << simulated.errors;

  Served served({"--table", table.Path(), "--format", "jsonl"});
  ASSERT_TRUE(served.Ready()) << served.Process().Errors();
  const testsupport::ChildRun run = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "run", list.Path(), "--device", served.Port(), "--format", "jsonl"}, Deadline);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(JsonValues(run.output, "verdict"), c.verdicts) << run.errors;
  EXPECT_EQ(served.Process().Stop(SIGTERM, 10s), 0);

  std::vector<std::string> toolArgs = c.busSimOptions;
  toolArgs.insert(toolArgs.begin(), RS485_BUS_SIM);
  testsupport::ChildProcess tool(toolArgs, testsupport::ChildProcess::Channels::Merged);
  const std::string port = BusSimPort(tool);
  ASSERT_FALSE(port.empty()) << tool.Output();
  const testsupport::ChildRun onTool = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "run", list.Path(), "--device", port, "--format", "jsonl"}, Deadline);
  ASSERT_TRUE(onTool.finished);
  EXPECT_EQ(JsonValues(onTool.output, "verdict"), c.verdicts) << onTool.errors;
  EXPECT_EQ(tool.Stop(SIGINT, 10s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneTimeline,
    testing::Values(
        // Device 1 is 100 ms late while device 5 answers at once: 5's answers
        // wait for nobody.
        TimelineCase{"ALateDeviceHoldsNoOtherBack", "to,command,fault\n1,4,late:100\n5,,\n",
                     "to,command\n1,4\n5,1\n5,1\n5,2\n", {"no-reply", "ok", "ok", "ok"},
                     {"-d", "1", "-d", "5", "--late", "1:100"}},
        // Late within the window: still in time.
        TimelineCase{"LateWithinTheWindow", "to,command,fault\n1,4,late:5\n5,,\n", "to,command\n1,4\n5,1\n",
                     {"ok", "ok"}, {"-d", "1", "-d", "5", "--late", "1:5"}},
        TimelineCase{"ASilentDeviceBesideAnAnsweringOne", "to,command,fault\n1,,no-reply\n5,,\n",
                     "to,command\n1,4\n5,1\n1,4\n", {"no-reply", "ok", "no-reply"},
                     {"-d", "1", "-d", "5", "--silent", "1"}}),
    [](const testing::TestParamInfo<TimelineCase>& p) { return p.param.what; });

// listen on the simulated bus hears its devices answer by the table.
TEST(ListenCli, OnTheSimulatedBusHearsTheDevicesAnswerByTheTable) {
  Application();
  TempFile table("listen-table.csv", "to,command,fault\n1,,no-reply\n2,,bad-checksum\n3,,\n");
  // Two rounds of polls: devices 1, 2, 3 and the absent address.
  const testsupport::ChildRun listen = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "--simulate", "listen", "--device", "RS485 Simulator A", "--simulate-table",
       table.Path(), "--records", "exchanges", "--format", "jsonl", "--count", "8"},
      Deadline);
  ASSERT_TRUE(listen.finished);
  EXPECT_EQ(listen.exitCode, 0) << listen.errors;
  std::map<std::string, std::set<std::string>> verdicts;
  std::istringstream in(listen.output);
  for (std::string line; std::getline(in, line);) {
    const auto device = line.find("\"device\":");
    const std::vector<std::string> verdict = JsonValues(line, "verdict");
    if (device == std::string::npos || verdict.size() != 1) continue;
    const auto start = device + std::string("\"device\":").size();
    verdicts[line.substr(start, line.find_first_of(",}", start) - start)].insert(verdict.front());
  }
  EXPECT_EQ(verdicts, (std::map<std::string, std::set<std::string>>{
                          {"1", {"no-reply"}}, {"2", {"bad-checksum"}}, {"3", {"ok"}}, {"127", {"no-reply"}}}))
      << listen.output;
}

TEST(ServeCli, WithoutATableAnswersAsTheSimulatedDevicesDo) {
  Served served({"--address", "2,5"});
  ASSERT_TRUE(served.Ready()) << served.Process().Errors();
  for (const char* to : {"2", "5", "3"}) {
    const testsupport::ChildRun send = testsupport::RunChild(
        {RS485_MONITOR_PROGRAM, "send", "--device", served.Port(), "--to", to, "--data", "01 02", "--format", "jsonl"},
        Deadline);
    EXPECT_EQ(JsonValues(send.output, "verdict"), std::vector<std::string>{std::string(to) == "3" ? "no-reply" : "ok"})
        << send.output << send.errors;
  }
  EXPECT_EQ(served.Process().Stop(SIGINT, 10s), 0);
  EXPECT_TRUE(Has(served.Process().Errors(), "not-served 1")) << served.Process().Errors();
}

// --count ends serve after that many records; the requests heard and
// answered in the same read after them are in the counts, and the summary
// says so, so its counts and the records written do not disagree unsaid.
TEST(ServeCli, TheSummarySaysHowManyOfTheRequestsHeardAreRecords) {
  Served served({"--address", "2", "--format", "jsonl", "--count", "2"});
  ASSERT_TRUE(served.Ready()) << served.Process().Errors();
  const int fd = ::open(served.Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(fd, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raw), 0);
  // Four requests in one write: the server hears them in one read.
  std::vector<std::uint8_t> requests;
  for (std::uint8_t transaction = 1; transaction <= 4; ++transaction) {
    const std::vector<std::uint8_t> frame = protocol::MakeFrame({2, 0, transaction, 1, 0}, {});
    requests.insert(requests.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  EXPECT_TRUE(served.Process().WaitForExit(10s));
  ::close(fd);
  EXPECT_EQ(served.Process().ExitCode(), 0);
  EXPECT_EQ(JsonValues(served.Process().Output(), "outcome").size(), 2u) << served.Process().Output();
  const std::string errors = served.Process().Errors();
  EXPECT_TRUE(Has(errors, "heard: 4 (answered 4)")) << errors;
  EXPECT_TRUE(Has(errors, "records: the first 2 of the 4 heard (--count 2); the counts above are of all 4")) << errors;
}

TEST(ServeCli, BadTablesAndOptionsExit2WithTheirPosition) {
  Application();
  TempFile table("serve-bad.csv", "to,fault\r\n1,loud\r\n");
  struct Case {
    Args args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--pty", "--table", table.Path()}, table.Path() + ":2:3: expected a fault"},
      {{"--pty", "--direction", "rts"}, "--direction: a pseudo-terminal has no transmitter to switch"},
      {{"--pty", "--direction", "up"}, "--direction: expected auto, kernel, rts or rts-inverted"},
      {{"--pty", "--device", "x"}, "give --device NAME or --pty"},
      {{"--pty", "--address", "1-"}, "--address: expected addresses"},
      {{"--device", "x", "--pty-link", "/tmp/l"}, "--pty-link: only with --pty"},
  };
  // The simulated bus's table, for every subcommand that uses the bus.
  const std::vector<Case> simulated = {
      {{"--simulate", "run", table.Path(), "--device", "RS485 Simulator A", "--simulate-table", table.Path()},
       table.Path() + ":2:3: expected a fault"},
      {{"--simulate", "listen", "--device", "RS485 Simulator A", "--simulate-table", table.Path()},
       table.Path() + ":2:3: expected a fault"},
      {{"send", "--device", "x", "--to", "1", "--simulate-table", table.Path()},
       "--simulate-table: only with --simulate"},
      // Missing at the start: exit 2 at once, with one message.
      {{"--simulate", "listen", "--device", "No such adapter"}, "listen: cannot open the adapter: "},
      {{"--simulate", "serve", "--device", "No such adapter"}, "serve: cannot open the adapter: "},
  };
  for (const Case& c : simulated) {
    Args args = {RS485_MONITOR_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::ChildRun r = testsupport::RunChild(args, Deadline);
    EXPECT_EQ(r.exitCode, 2) << r.errors;
    EXPECT_TRUE(Has(r.errors, c.error)) << r.errors;
  }
  for (const Case& c : cases) {
    Args args = {RS485_MONITOR_PROGRAM, "serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::ChildRun r = testsupport::RunChild(args, Deadline);
    EXPECT_EQ(r.exitCode, 2) << r.errors;
    EXPECT_TRUE(Has(r.errors, c.error)) << r.errors;
  }
}

// A pseudo-terminal of the test's own, standing for an adapter: the test
// holds its master side, and the program opens the port by a link's name.
class TestTerminal {
 public:
  TestTerminal() {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    path_ = ::ttyname(slave);
    ::close(slave);
  }
  ~TestTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  bool Made() const { return master_ >= 0; }
  const std::string& Path() const { return path_; }
  int Master() const { return master_; }

 private:
  int master_ = -1;
  std::string path_;
};

// The adapter behind `link` unplugged: the link renamed away (its port is no
// longer found) and every descriptor open on the terminal hung up, as the
// kernel does to an adapter pulled out. The terminal itself stays, so the
// link renamed back brings back the same adapter. False where the system
// does not let this process hang up a terminal.
bool Unplug(const std::string& link, const std::string& away) {
  std::filesystem::rename(link, away);
  const int fd = ::open(std::filesystem::read_symlink(away).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool hungUp = ::ioctl(fd, TIOCVHANGUP) == 0;
  ::close(fd);
  return hungUp;
}

std::size_t Count(const std::vector<std::string>& values, const std::string& value) {
  return static_cast<std::size_t>(std::count(values.begin(), values.end(), value));
}

// Unplugged and plugged in again under a run: one adapter-gone, a port that
// comes back as another terminal under the link's name refused, then
// adapter-back when the same one is back, and the run goes on and passes.
TEST(Unplug, ARunWaitsForTheSameAdapterAndGoesOn) {
  Served served({"--address", "1"});
  ASSERT_TRUE(served.Ready()) << served.Process().Errors();
  TempFile list("unplug-list.csv", "to,command,data\r\n1,3,01 02\r\n");
  const std::string away = served.Port() + ".away";
  testsupport::ChildProcess run({RS485_MONITOR_PROGRAM, "run", list.Path(), "--device", served.Port(), "--repeat",
                                 "40", "--interval", "50", "--reconnect", "30", "--format", "jsonl"},
                                testsupport::ChildProcess::Channels::Merged);
  ASSERT_TRUE(run.WaitForOutput("\"verdict\":\"ok\"", Deadline)) << run.Errors();
  if (!Unplug(served.Port(), away)) GTEST_SKIP() << "this process may not hang up a terminal";
  ASSERT_TRUE(run.WaitForOutput("adapter-gone", Deadline)) << run.Errors();

  TestTerminal other;
  ASSERT_TRUE(other.Made());
  // Until the wait's steps (a second apart at most) have tried it: the
  // refusal is told as soon as it is found, while the wait (30 s) goes on.
  std::filesystem::create_symlink(other.Path(), served.Port());
  ASSERT_TRUE(run.WaitForOutput("is now another device", 10s)) << run.Output();
  std::filesystem::remove(served.Port());
  std::filesystem::rename(away, served.Port());
  ASSERT_TRUE(run.WaitForOutput("adapter-back", Deadline)) << run.Output();
  ASSERT_TRUE(run.WaitForExit(Deadline));
  const std::string& errors = run.Output();
  EXPECT_EQ(run.ExitCode(), 0) << errors;
  EXPECT_TRUE(Has(errors, "is now another device")) << errors;
  const std::vector<std::string> verdicts = JsonValues(run.Output(), "verdict");
  EXPECT_EQ(Count(verdicts, "adapter-gone"), 1u) << run.Output();
  EXPECT_EQ(Count(verdicts, "adapter-back"), 1u) << run.Output();
  EXPECT_EQ(Count(verdicts, "ok"), 40u) << run.Output();
  EXPECT_TRUE(Has(errors, "adapter gone 1 time")) << errors;
}

// listen and serve wait for their adapter by default, and go on.
TEST(Unplug, ListenAndServeWaitUntilItIsBack) {
  Application();
  TestTerminal line;
  ASSERT_TRUE(line.Made());
  TempFile link("unplug-link");
  std::filesystem::create_symlink(line.Path(), link.Path());
  const std::string away = link.Path() + ".away";
  struct Case {
    const char* subcommand;
    const char* ready;
  };
  for (const Case c : {Case{"listen", "adapter: "}, Case{"serve", "serving addresses"}}) {
    SCOPED_TRACE(c.subcommand);
    testsupport::ChildProcess child({RS485_MONITOR_PROGRAM, c.subcommand, "--device", link.Path(), "--format", "jsonl"},
                                    testsupport::ChildProcess::Channels::Merged);
    ASSERT_TRUE(child.WaitForOutput(c.ready, Deadline)) << child.Output();
    if (!Unplug(link.Path(), away)) GTEST_SKIP() << "this process may not hang up a terminal";
    ASSERT_TRUE(child.WaitForOutput("\"record\":\"adapter-gone\"", Deadline)) << child.Output();
    std::filesystem::rename(away, link.Path());
    ASSERT_TRUE(child.WaitForOutput("\"record\":\"adapter-back\"", Deadline)) << child.Output();
    if (std::string(c.subcommand) == "serve") {
      // It answers on the adapter that came back.
      const std::vector<std::uint8_t> request = protocol::MakeFrame({1, 16, 7, 3, 0}, {});
      ASSERT_EQ(::write(line.Master(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
      ASSERT_TRUE(child.WaitForOutput("\"outcome\":\"answered\"", Deadline)) << child.Output();
    }
    EXPECT_EQ(child.Stop(SIGTERM, 10s), 0);
    EXPECT_TRUE(Has(child.Output(), "adapter gone 1 time")) << child.Output();
    EXPECT_EQ(Count(JsonValues(child.Output(), "record"), "adapter-gone"), 1u) << child.Output();
    EXPECT_EQ(Count(JsonValues(child.Output(), "record"), "adapter-back"), 1u) << child.Output();
  }
}

// A bounded wait ends them as it ends a run: one adapter-gone, exit status 2.
TEST(Unplug, ListenAndServeGiveUpWhenTheWaitIsBounded) {
  Application();
  struct Case {
    const char* subcommand;
    const char* ready;
    const char* reconnect;
    const char* told;
  };
  const Case cases[] = {
      {"listen", "adapter: ", "0", "the adapter is gone: "},
      {"serve", "serving addresses", "0", "the adapter is gone: "},
      {"serve", "serving addresses", "1", "and did not come back within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subcommand) + " --reconnect " + c.reconnect);
    TestTerminal line;
    ASSERT_TRUE(line.Made());
    TempFile link("bounded-link");
    std::filesystem::create_symlink(line.Path(), link.Path());
    const TempFile away("bounded-link.away");
    testsupport::ChildProcess child({RS485_MONITOR_PROGRAM, c.subcommand, "--device", link.Path(), "--reconnect",
                                     c.reconnect, "--format", "jsonl"},
                                    testsupport::ChildProcess::Channels::Merged);
    ASSERT_TRUE(child.WaitForOutput(c.ready, Deadline)) << child.Output();
    if (!Unplug(link.Path(), away.Path())) GTEST_SKIP() << "this process may not hang up a terminal";
    ASSERT_TRUE(child.WaitForExit(Deadline));
    EXPECT_EQ(child.ExitCode(), 2) << child.Output();
    EXPECT_EQ(Count(JsonValues(child.Output(), "record"), "adapter-gone"), 1u) << child.Output();
    EXPECT_EQ(Count(JsonValues(child.Output(), "record"), "adapter-back"), 0u) << child.Output();
    EXPECT_TRUE(Has(child.Output(), c.told)) << child.Output();
  }
}

// The direction control asked for reaches the adapter the serve opens: a
// terminal has no kernel RS-485 mode, and says so.
TEST(ServeDirection, IsSetOnTheAdapterItServesOn) {
  Application();
  TestTerminal line;
  ASSERT_TRUE(line.Made());
  const testsupport::ChildRun r = testsupport::RunChild(
      {RS485_MONITOR_PROGRAM, "serve", "--device", line.Path(), "--direction", "kernel"}, Deadline);
  EXPECT_EQ(r.exitCode, 2) << r.errors;
  EXPECT_TRUE(Has(r.errors, "serve: cannot open the adapter:")) << r.errors;
  EXPECT_TRUE(Has(r.errors, "--direction kernel: the port's driver (pty) has no RS-485 mode")) << r.errors;
}

}  // namespace
