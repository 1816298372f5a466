// Waiting for received bytes: the driver's one blocking wait on a real
// pseudo-terminal, and a run's reply window made of such waits, whatever the
// far side sends.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/runs/Run.h"
#include "tests/device/d2xx/HookedBackend.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ProcessUsage.h"
#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t DeviceAddress = 5;
// Far longer than any of these waits should take: a wait that does not end
// on its bytes runs into it.
constexpr auto LongDeadline = 5s;
// The process may use at most this share of the wall time: waits must block.
constexpr double MaxCpuShare = 0.5;

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

class ReplyWait : public testing::Test {
 protected:
  void SetUp() override {
    d2xx::InstallBackend(std::make_unique<testsupport::HookedBackend>(
        d2xx::MakeSerialPortBackend(NoAdapters), [this](const std::string& call) { ++calls_[call]; }));
  }
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  void Open(const bussim::PtyBus& bus) {
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(bus.PortPath()), d2xx::status::Ok);
    calls_.clear();
  }

  struct Waited {
    d2xx::Result status;
    d2xx::DWORD rxBytes;
    Clock::duration wall;
    std::chrono::microseconds cpu;
  };
  static Waited Wait(Clock::duration timeout) {
    Waited w{};
    const auto start = Clock::now();
    const auto cpuStart = testsupport::ProcessCpuTime();
    w.rxBytes = 12345;
    w.status = d2xx::WaitForReceive(D2XXUnit::DeviceHandle, start + timeout, &w.rxBytes);
    w.wall = Clock::now() - start;
    w.cpu = testsupport::ProcessCpuTime() - cpuStart;
    return w;
  }

  std::map<std::string, int> calls_;
  testsupport::BoxRecorder boxes_;
};

TEST_F(ReplyWait, EndsWhenBytesArriveWithWhatCame) {
  bussim::PtyBus bus({DeviceAddress});
  Open(bus);
  std::thread speaker([&] {
    std::this_thread::sleep_for(30ms);
    bus.Speak({1, 2, 3});
  });
  const Waited w = Wait(LongDeadline);
  speaker.join();
  EXPECT_EQ(w.status, d2xx::status::Ok);
  EXPECT_EQ(w.rxBytes, 3u);
  EXPECT_LT(w.wall, LongDeadline / 2);
  // Bytes the port already holds answer the next wait at once.
  const Waited again = Wait(LongDeadline);
  EXPECT_EQ(again.rxBytes, 3u);
  EXPECT_LT(again.wall, LongDeadline / 2);
  EXPECT_EQ(D2XXUnit::ReadDevice(3), 3u);
  EXPECT_EQ(D2XXUnit::InBuffer[2], 3);
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
}

TEST_F(ReplyWait, WithNothingComingEndsAtTheDeadlineAsleep) {
  bussim::PtyBus bus({DeviceAddress});
  Open(bus);
  const Waited w = Wait(60ms);
  EXPECT_EQ(w.status, d2xx::status::Ok);
  EXPECT_EQ(w.rxBytes, 0u);
  EXPECT_GE(w.wall, 60ms);
  EXPECT_LT(w.wall, LongDeadline / 2);
  EXPECT_LT(static_cast<double>(w.cpu.count()),
            MaxCpuShare * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(w.wall).count()));
  // A few blocking waits in the driver, never a poll every few microseconds.
  EXPECT_LE(calls_["WaitForReceive"], 20) << "calls into the backend for one wait";
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
}

TEST_F(ReplyWait, HangUpDuringTheWaitIsAFailureAtOnce) {
  bussim::PtyBus bus({DeviceAddress});
  Open(bus);
  std::thread closer([&] {
    std::this_thread::sleep_for(30ms);
    bus.HangUp();
  });
  const Waited w = Wait(LongDeadline);
  closer.join();
  EXPECT_EQ(w.status, d2xx::status::IoError);
  EXPECT_EQ(w.status.detail, bus.PortPath() + ": the device closed the line (hang-up)");
  EXPECT_LT(w.wall, LongDeadline / 2);
  D2XXUnit::CloseDevice();
}

TEST_F(ReplyWait, RefusesWhatTheOtherCallsRefuse) {
  d2xx::DWORD rx = 0;
  EXPECT_EQ(d2xx::WaitForReceive(nullptr, Clock::now() + 1s, &rx), d2xx::status::InvalidHandle);
  bussim::PtyBus bus({DeviceAddress});
  Open(bus);
  EXPECT_EQ(d2xx::WaitForReceive(D2XXUnit::DeviceHandle, Clock::now() + 1s, nullptr), d2xx::status::InvalidParameter);
  const d2xx::FT_HANDLE closed = D2XXUnit::DeviceHandle;
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
  EXPECT_EQ(d2xx::WaitForReceive(closed, Clock::now() + 1s, &rx), d2xx::status::InvalidHandle);
  EXPECT_TRUE(calls_.count("WaitForReceive") == 0) << "a refused wait reached the backend";
}

// ---- A run's reply window ---------------------------------------------------

struct FarSide {
  const char* name;
  std::uint8_t address;  // the device the run asks; another address is silence
  bool flood;
};

void PrintTo(const FarSide& c, std::ostream* os) { *os << c.name; }

const FarSide FarSides[] = {
    {"Answering", DeviceAddress, false},
    {"Silent", DeviceAddress + 1, false},
    {"Flooding", DeviceAddress, true},
};

class RunReplyWindow : public ReplyWait, public testing::WithParamInterface<FarSide> {};

// The window is waited out in blocking waits, each ended by bytes or by the
// window: the number of calls follows what arrives, not the window's length.
TEST_P(RunReplyWindow, TakesAFewDriverCallsPerExchange) {
  const FarSide& c = GetParam();
  bussim::PtyBus bus({DeviceAddress});
  bus.KeepRecord(false);
  if (c.flood) bus.Flood(0x55);
  constexpr std::uint32_t Exchanges = 5;
  exchange::RunPlan plan;
  plan.device = bus.PortPath();
  exchange::RunRequest request;
  request.header = {c.address, 0x10, 0, 3, 0x1234};
  plan.requests.push_back(request);
  plan.repeat = Exchanges;
  plan.settings.mode = exchange::WaitMode::FixedWindow;
  exchange::Run run(std::move(plan));
  run.Step();  // opens the port
  calls_.clear();
  std::uint32_t steps = 0;
  const auto start = Clock::now();
  const auto cpuStart = testsupport::ProcessCpuTime();
  while (const auto record = run.Step()) {
    ++steps;
    EXPECT_FALSE(record->failure) << record->failure->text;
  }
  const auto wall = Clock::now() - start;
  const auto cpu = testsupport::ProcessCpuTime() - cpuStart;
  ASSERT_EQ(steps, Exchanges - 1);

  int looks = 0;
  for (const char* call : {"WaitForReceive", "GetQueueStatus", "Read"}) looks += calls_[call];
  // Answering: a wait and a read for each piece of the reply, and the
  // window's slices after it.
  // Flooding: reads of the line's chunks until the record holds all it can.
  const int most = c.flood ? 120 : 40;
  EXPECT_LE(looks / static_cast<int>(steps), most) << "calls that look at the line, per exchange";
  if (!c.flood) {
    // The flood's own thread keeps the process busy; without it the run sleeps.
    EXPECT_LT(static_cast<double>(cpu.count()),
              MaxCpuShare * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunReplyWindow, testing::ValuesIn(FarSides),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
