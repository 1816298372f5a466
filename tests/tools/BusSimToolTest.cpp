// The rs485-bus-sim tool as a person uses it: start it, type the port it
// prints into the device box, Send, and stop it with Ctrl+C.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/runs/Run.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Frames.h"
#include "ui/SendCommand.h"

namespace {

using namespace std::chrono_literals;

constexpr auto Deadline = 5s;

// The tool as a child process, what it prints to both channels read as one.
class Tool {
 public:
  explicit Tool(std::vector<std::string> args) : process_(WithProgram(std::move(args)), Channels::Merged) {}

  // Reads output until it holds `text` or the deadline passes.
  bool WaitForOutput(const std::string& text) { return process_.WaitForOutput(text, Deadline); }

  // Sends `signal` and waits, at most the deadline, for the exit; the exit code or -1.
  int Stop(int signal) { return process_.Stop(signal, Deadline); }

  const std::string& Output() const { return process_.Output(); }
  qint64 ProcessId() const { return process_.ProcessId(); }

  // The port the tool printed, once it has.
  std::string Port() {
    if (!WaitForOutput("device box")) return {};
    const auto at = Output().find("/dev/");
    if (at == std::string::npos) return {};
    return Output().substr(at, Output().find_first_of(" \n", at) - at);
  }

 private:
  using Channels = testsupport::ChildProcess::Channels;
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), RS485_BUS_SIM);
    return args;
  }

  testsupport::ChildProcess process_;
};

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

TEST(BusSimTool, ServesThePortItPrintsUntilInterrupted) {
  Tool tool({"--device", "2", "--device", "9"});
  const std::string port = tool.Port();
  ASSERT_FALSE(port.empty()) << tool.Output();

  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  testsupport::BoxRecorder boxes;
  for (const std::uint8_t address : {2, 9}) {
    SCOPED_TRACE(int(address));
    const auto request = testsupport::PutRequest(address, 1, 1, 1, 0, {0x42});
    const auto answer = testsupport::DeviceAnswer(address, request);
    ui::SelectedDevice = port;
    ui::ExchangeFrame();
    EXPECT_EQ(D2XXUnit::InBuffer[0], 0);
    EXPECT_EQ(testsupport::InBufferBytes(answer.size()), answer);
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
  d2xx::InstallBackend(nullptr);

  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.Output();
}

// Resident memory of a process, in kilobytes.
long ResidentKilobytes(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      return kilobytes;
    }
  }
  return -1;
}

TEST(BusSimTool, KeepsNoRecordOfWhatTheHostWrites) {
  constexpr std::size_t Written = 32u << 20;
  constexpr long MaxGrowthKilobytes = 8 << 10;
  Tool tool({});
  const std::string port = tool.Port();
  ASSERT_FALSE(port.empty()) << tool.Output();
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(fd, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
  const long before = ResidentKilobytes(tool.ProcessId());
  // Noise: no frame for the devices. The writes block until the tool has
  // read all but what the terminal buffers.
  const std::vector<std::uint8_t> chunk(64 << 10, 0x00);
  std::size_t sent = 0;
  while (sent < Written) {
    const ssize_t n = write(fd, chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  const long after = ResidentKilobytes(tool.ProcessId());
  close(fd);
  EXPECT_LT(after - before, MaxGrowthKilobytes) << before << " kB before, " << after << " kB after";
  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.Output();
}

// The misbehaving devices a person can try a run's verdicts on.
TEST(BusSimTool, DevicesMisbehaveAsAsked) {
  Tool tool({"-d", "1", "-d", "2", "-d", "3", "--late", "1:60", "--bad-checksum", "2", "--silent", "3", "--echo"});
  const std::string port = tool.Port();
  ASSERT_FALSE(port.empty()) << tool.Output();
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  exchange::RunPlan plan;
  plan.device = port;
  for (const std::uint8_t address : {1, 2, 3}) {
    exchange::RunRequest request;
    request.header = {address, 0x10, 0, 3, 0};
    plan.requests.push_back(request);
  }
  // Long enough for the late answer to come in before the next request.
  plan.interval = 100ms;
  exchange::Run run(std::move(plan));
  std::vector<protocol::Verdict> verdicts;
  run.RunToEnd([&](const exchange::Record& r) {
    verdicts.push_back(r.Verdict());
    EXPECT_TRUE(r.reply.echo);
  });
  d2xx::InstallBackend(nullptr);
  using protocol::Verdict;
  EXPECT_EQ(verdicts, (std::vector<Verdict>{Verdict::EchoOnly, Verdict::BadChecksum, Verdict::EchoOnly}));
  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.Output();
}

TEST(BusSimTool, RefusesFaultsItCannotGive) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--silent", "9"},
                                              std::vector<std::string>{"--late", "1:soon"}}) {
    SCOPED_TRACE(args.back());
    Tool tool(args);
    EXPECT_TRUE(tool.WaitForOutput("rs485-bus-sim: ")) << tool.Output();
    EXPECT_EQ(tool.Stop(0), 2);
  }
}

TEST(BusSimTool, RefusesAnAddressOutsideTheBus) {
  for (const char* address : {"256", "-1", "two"}) {
    SCOPED_TRACE(address);
    Tool tool({"--device", address});
    EXPECT_TRUE(tool.WaitForOutput("not a bus address")) << tool.Output();
    EXPECT_EQ(tool.Stop(0), 2);
  }
}

TEST(BusSimTool, RefusesWhatItsManPageRefusesWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"-d", "1", "-d", "1"}, "device 1 is given twice"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--late", "4"}, "no device at address 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Tool tool(c.args);
    EXPECT_TRUE(tool.WaitForOutput(c.says)) << tool.Output();
    EXPECT_EQ(tool.Stop(0), 2);
  }
  Tool version({"--version"});
  EXPECT_TRUE(version.WaitForOutput("rs485-bus-sim ")) << version.Output();
  EXPECT_EQ(version.Stop(0), 0);
}

TEST(BusSimTool, OnlyTheLateDeviceIsLate) {
  Tool tool({"-d", "1", "-d", "2", "--late", "1:300"});
  const std::string port = tool.Port();
  ASSERT_FALSE(port.empty()) << tool.Output();
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  exchange::RunPlan plan;
  plan.device = port;
  for (const std::uint8_t a : {1, 2}) {
    exchange::RunRequest r;
    r.header = {a, 16, 0, 3, 0};
    plan.requests.push_back(r);
  }
  exchange::Run run(std::move(plan));
  std::vector<protocol::Verdict> verdicts;
  run.RunToEnd([&](const exchange::Record& r) { verdicts.push_back(r.Verdict()); });
  d2xx::InstallBackend(nullptr);
  // Device 2 answers on time right after device 1's window closed, while
  // device 1's answer is still on its way.
  EXPECT_EQ(verdicts, (std::vector<protocol::Verdict>{protocol::Verdict::NoReply, protocol::Verdict::Ok}));
  EXPECT_EQ(tool.Stop(SIGINT), 0);
}

}  // namespace
