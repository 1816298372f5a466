// Inputs that never end, given to the real program: a FIFO nobody writes to
// as a device table or a frame list is waited on until Ctrl+C (or a
// terminate request) ends the program at once, and /dev/zero is refused at
// its first byte, with a bound on the memory each may take.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Fifo.h"
#include "tests/support/TestApplication.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// What the program may take to end once interrupted.
constexpr auto StopDeadline = 1s;
// Time to start, sanitizers included.
constexpr auto StartDeadline = 30s;
// Time to refuse /dev/zero, sanitizers included; a program that reads it
// whole grows by gigabytes a second meanwhile.
constexpr auto ZeroDeadline = 10s;
// The most memory any of these programs may take, sanitizers included: a
// program that reads /dev/zero whole takes gigabytes within a second.
constexpr long MaxResidentKilobytes = 512 * 1024;

const std::string Simulator = "RS485 Simulator A";

long LargestChildKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss;
}

struct FifoCase {
  const char* what;
  Args args;  // the FIFO's path stands for "FIFO"
  int signal;
};

class FifoInputs : public testing::TestWithParam<FifoCase> {};

TEST_P(FifoInputs, EndOnTheFirstInterruptWithTheFileNamed) {
  testsupport::TheApplication<QCoreApplication>("endless-inputs-test");
  // A FIFO nobody writes to: its writing end is held open, silent.
  testsupport::Fifo fifo("endless-fifo.csv");
  Args args{RS485_MONITOR_PROGRAM};
  for (const std::string& a : GetParam().args) args.push_back(a == "FIFO" ? fifo.Path() : a);
  testsupport::ChildProcess program(args);
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(fifo.OpenWriterOnceRead(StartDeadline)) << "the program never opened the FIFO";
  EXPECT_EQ(program.Stop(GetParam().signal, StopDeadline), 2) << "the program did not end on the interrupt";
  EXPECT_NE(program.Errors().find(fifo.Path() + ": not read: interrupted"), std::string::npos);
  EXPECT_LE(LargestChildKilobytes(), MaxResidentKilobytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FifoInputs,
    testing::Values(FifoCase{"SimulateTable", {"--simulate", "send", "--device", Simulator, "--to", "1", "--simulate-table", "FIFO"}, SIGINT},
                    FifoCase{"SimulateTableTerminated",
                             {"--simulate", "send", "--device", Simulator, "--to", "1", "--simulate-table", "FIFO"},
                             SIGTERM},
                    FifoCase{"ServeTable", {"serve", "--pty", "--table", "FIFO"}, SIGINT},
                    FifoCase{"FrameList", {"--simulate", "run", "FIFO", "--device", Simulator}, SIGINT}),
    [](const testing::TestParamInfo<FifoCase>& p) { return std::string(p.param.what); });

struct ZeroCase {
  const char* what;
  Args args;
};

class ZeroInputs : public testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroInputs, AreRefusedAtTheirFirstByte) {
  testsupport::TheApplication<QCoreApplication>("endless-inputs-test");
  Args args{RS485_MONITOR_PROGRAM};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  testsupport::ChildProcess program(args);
  ASSERT_TRUE(program.Started());
  // Were it read on, the first interrupt would have to end it.
  const bool endedByItself = program.WaitForExit(ZeroDeadline);
  if (!endedByItself) program.Stop(SIGINT, StopDeadline);
  EXPECT_TRUE(endedByItself);
  EXPECT_EQ(program.ExitCode(), 2);
  EXPECT_NE(program.Errors().find("/dev/zero:1:1: expected text, not a NUL byte (0x00): is this a CSV file?"),
            std::string::npos);
  EXPECT_LE(LargestChildKilobytes(), MaxResidentKilobytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroInputs,
    testing::Values(ZeroCase{"SimulateTable", {"--simulate", "send", "--device", Simulator, "--to", "1", "--simulate-table", "/dev/zero"}},
                    ZeroCase{"ServeTable", {"serve", "--pty", "--table", "/dev/zero"}},
                    ZeroCase{"FrameList", {"--simulate", "run", "/dev/zero", "--device", Simulator}}),
    [](const testing::TestParamInfo<ZeroCase>& p) { return std::string(p.param.what); });

}  // namespace
