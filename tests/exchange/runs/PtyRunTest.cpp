// Runs through the serial-port backend on a pseudo-terminal, with the
// simulated devices on its far side misbehaving as real ones do.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/records/Summary.h"
#include "exchange/runs/Run.h"
#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

using namespace std::chrono_literals;
using exchange::Record;
using protocol::Verdict;

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

class RunOnPty : public testing::Test {
 protected:
  void SetUp() override { d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters)); }
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  static exchange::RunPlan Plan(const bussim::PtyBus& bus, std::vector<std::uint8_t> addresses) {
    exchange::RunPlan plan;
    plan.device = bus.PortPath();
    for (const std::uint8_t a : addresses) {
      exchange::RunRequest r;
      r.header = {a, 0x10, 0, 3, 0};
      r.data = {0xAB};
      plan.requests.push_back(r);
    }
    return plan;
  }
};

TEST_F(RunOnPty, LateBadChecksumAndSilentDevices) {
  bussim::LineFaults faults;
  faults.devices[2].delay = 60ms;
  faults.devices[3].badChecksum = true;
  faults.devices[4].silent = true;
  bussim::PtyBus bus({1, 2, 3, 4}, faults);
  exchange::RunPlan plan = Plan(bus, {1, 2, 3, 4, 1});
  // The late answer to 2 comes in before the request to 3: it is dropped.
  plan.interval = 100ms;
  exchange::Run run(std::move(plan));
  std::vector<Record> records;
  run.RunToEnd([&](const Record& r) { records.push_back(r); });
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].Verdict(), Verdict::Ok);
  EXPECT_GT(records[0].completeUs, 0);
  EXPECT_EQ(records[1].Verdict(), Verdict::NoReply);
  EXPECT_EQ(records[2].Verdict(), Verdict::BadChecksum);
  EXPECT_EQ(records[3].Verdict(), Verdict::NoReply);
  EXPECT_EQ(records[4].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[4].reply.header.source, 1);
}

TEST_F(RunOnPty, ALateDevicesRepliesAreStaleNeverPassed) {
  // Each reply lands in the next exchange's window, carrying the previous
  // request's transaction.
  bussim::LineFaults faults;
  faults.devices[1].delay = 25ms;
  bussim::PtyBus bus({1}, faults);
  exchange::RunPlan plan = Plan(bus, {1});
  plan.repeat = 10;
  plan.settings.timeout = 20ms;
  exchange::Run run(std::move(plan));
  exchange::RunSummary summary;
  run.RunToEnd([&](const Record& r) {
    summary.Add(r);
    EXPECT_NE(r.Verdict(), Verdict::Ok) << "exchange " << r.index << " passed with the reply of another";
    if (r.Verdict() == Verdict::StaleReply) {
      EXPECT_NE(r.reply.header.transaction, r.RequestFrame().header.transaction);
      EXPECT_TRUE(r.judgement.transactionDiffers);
    }
  });
  EXPECT_EQ(summary.Passed(), 0u);
  EXPECT_GT(summary.Count(Verdict::StaleReply), 0u) << summary.Text();
  EXPECT_NE(summary.Text().find("stale-reply "), std::string::npos) << summary.Text();
}

// A late answer comes in before the next request: in the pause between the
// two, or halfway through the next one's break, which is held to its end all
// the same. Either way it is dropped before the request goes out, and counted.
TEST_F(RunOnPty, AReplyWaitingBeforeTheRequestIsDroppedAndCounted) {
  struct Case {
    const char* where;
    std::chrono::milliseconds interval;
    std::chrono::milliseconds breakTime;
  };
  for (const Case& c : {Case{"in the pause", 60ms, 1ms}, Case{"in the break", 0ms, 60ms}}) {
    SCOPED_TRACE(c.where);
    bussim::LineFaults faults;
    faults.devices[1].delay = 25ms;
    bussim::PtyBus bus({1}, faults);
    exchange::RunPlan plan = Plan(bus, {1});
    plan.repeat = 2;
    plan.settings.timeout = 5ms;
    plan.interval = c.interval;
    plan.settings.line.breakTime = c.breakTime;
    exchange::Run run(std::move(plan));
    std::vector<Record> records;
    run.RunToEnd([&](const Record& r) { records.push_back(r); });
    ASSERT_EQ(records.size(), 2u);
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(c.breakTime).count();
    EXPECT_GE(records[0].wallUs, held);
    EXPECT_EQ(records[0].droppedBefore, 0u);
    EXPECT_GE(records[1].wallUs, held);
    EXPECT_EQ(records[1].Verdict(), Verdict::NoReply);
    EXPECT_GE(records[1].droppedBefore, 10u);
  }
}

TEST_F(RunOnPty, AnEchoingLineIsSeenThrough) {
  bussim::LineFaults faults;
  faults.echo = true;
  bussim::PtyBus bus({1}, faults);
  exchange::RunPlan echoed = Plan(bus, {1, 9});
  exchange::Run run(std::move(echoed));
  const Record answered = *run.Step();
  EXPECT_EQ(answered.Verdict(), Verdict::Ok);
  EXPECT_TRUE(answered.reply.echo);
  const Record silent = *run.Step();
  EXPECT_EQ(silent.Verdict(), Verdict::EchoOnly);
}

// After the unplug the run goes on trying; what it opens then is up to the
// system (another test may be given the freed terminal's number), so only the
// exchange that meets the unplugged adapter is checked here.
TEST_F(RunOnPty, AnUnpluggedAdapterIsGoneOnce) {
  bussim::PtyBus bus({1});
  exchange::RunPlan plan = Plan(bus, {1});
  plan.repeat = 2;
  exchange::Run run(std::move(plan));
  std::vector<Record> records;
  run.RunToEnd([&](const Record& r) {
    records.push_back(r);
    if (records.size() == 1) bus.HangUp();
  });
  // One record for the outage, and the run ends: no reconnect was asked.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[1].Verdict(), Verdict::AdapterGone);
  EXPECT_TRUE(run.AdapterGone());
}

// A device gone wild that never stops sending: every exchange still ends.
TEST_F(RunOnPty, AFloodingLineDoesNotHoldTheRun) {
  bussim::PtyBus bus({1});
  exchange::RunPlan plan = Plan(bus, {1});
  plan.repeat = 3;
  exchange::Run run(std::move(plan));
  std::vector<Record> records;
  run.RunToEnd([&](const Record& r) {
    records.push_back(r);
    if (records.size() == 1) bus.Flood(0x13);
  });
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Verdict(), Verdict::Ok);
  // The flood comes in with whatever the device manages to say between it.
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_NE(records[i].Verdict(), Verdict::DeviceError) << i;
    EXPECT_FALSE(records[i].Received().empty()) << i;
  }
}

}  // namespace
