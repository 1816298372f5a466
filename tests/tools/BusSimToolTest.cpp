// The rs485-bus-sim tool as a person uses it: start it, type the port it
// prints into the device box, Send, and stop it with Ctrl+C.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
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
  ASSERT_TRUE(tool.WaitForOutput("device box")) << tool.Output();
  const auto at = tool.Output().find("/dev/");
  ASSERT_NE(at, std::string::npos) << tool.Output();
  const std::string port = tool.Output().substr(at, tool.Output().find_first_of(" \n", at) - at);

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

TEST(BusSimTool, RefusesAnAddressOutsideTheBus) {
  for (const char* address : {"256", "-1", "two"}) {
    SCOPED_TRACE(address);
    Tool tool({"--device", address});
    EXPECT_TRUE(tool.WaitForOutput("not a bus address")) << tool.Output();
    EXPECT_EQ(tool.Stop(0), 2);
  }
}

}  // namespace
