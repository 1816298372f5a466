// serve as a CI job uses it: in the background on a pseudo-terminal, with a
// device table, and the program's run against it writing a JUnit report.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FaultTable.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TempFile.h"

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

TEST(ServeCli, BadTablesAndOptionsExit2WithTheirPosition) {
  Application();
  TempFile table("serve-bad.csv", "to,fault\r\n1,loud\r\n");
  struct Case {
    Args args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--pty", "--table", table.Path()}, table.Path() + ":2:3: expected a fault"},
      {{"--pty", "--device", "x"}, "give --device NAME or --pty"},
      {{"--pty", "--address", "1-"}, "--address: expected addresses"},
      {{"--device", "x", "--pty-link", "/tmp/l"}, "--pty-link: only with --pty"},
  };
  for (const Case& c : cases) {
    Args args = {RS485_MONITOR_PROGRAM, "serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testsupport::ChildRun r = testsupport::RunChild(args, Deadline);
    EXPECT_EQ(r.exitCode, 2) << r.errors;
    EXPECT_TRUE(Has(r.errors, c.error)) << r.errors;
  }
}

}  // namespace
