// Runs over the simulated bus, in real time: the adapter stays open, every
// exchange gives a record with its verdict and timings, failures become records.
#include "exchange/runs/Run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "device/D2XXUnit.h"
#include "device/ExactSleep.h"
#include "device/d2xx/Backend.h"
#include "exchange/lists/FrameList.h"
#include "exchange/records/Summary.h"
#include "exchange/runs/JUnit.h"
#include "protocol/Frame.h"
#include "sim/SimBackend.h"

namespace {

using namespace std::chrono_literals;
using exchange::Record;
using exchange::RunPlan;
using exchange::RunRequest;
using protocol::Verdict;

constexpr char Adapter[] = "RS485 Test A";
constexpr std::uint8_t Us = 0x10;

class RunOnSimBus : public testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<sim::SimBackend>();
    backend->AddAdapter(Adapter, {1, 2, 3});
    sim = backend.get();
    d2xx::InstallBackend(std::move(backend));
    // A run takes the device layer's boxes down itself; none may reach here.
    previous_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) { boxes.push_back(box.text); });
  }
  void TearDown() override {
    D2XXUnit::SetErrorSink(std::move(previous_));
    d2xx::InstallBackend(nullptr);
  }

  static RunRequest To(std::uint8_t address, std::vector<std::uint8_t> data = {}) {
    RunRequest r;
    r.header = {address, Us, 0, 3, 0x1234};
    r.data = std::move(data);
    return r;
  }

  static RunPlan Plan(std::vector<RunRequest> requests, std::uint32_t repeat = 1) {
    RunPlan plan;
    plan.device = Adapter;
    plan.requests = std::move(requests);
    plan.repeat = repeat;
    return plan;
  }

  static std::vector<Record> RunAll(exchange::Run& run) {
    std::vector<Record> records;
    run.RunToEnd([&](const Record& r) { records.push_back(r); });
    return records;
  }

  std::size_t CallsOf(sim::Op op) const {
    return static_cast<std::size_t>(
        std::count_if(sim->Calls().begin(), sim->Calls().end(), [&](const sim::Call& c) { return c.op == op; }));
  }

  sim::SimBackend* sim = nullptr;
  std::vector<std::string> boxes;

 private:
  D2XXUnit::ErrorSink previous_;
};

TEST_F(RunOnSimBus, KeepsTheAdapterOpenAndCountsTransactionsUp) {
  RunPlan plan = Plan({To(1, {0x01, 0x02}), To(2), To(9)}, 2);
  plan.firstTransaction = 254;
  exchange::Run run(std::move(plan));
  EXPECT_EQ(run.Planned(), 6u);
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 6u);

  const Verdict expected[] = {Verdict::Ok, Verdict::Ok, Verdict::NoReply};
  const std::uint8_t transactions[] = {254, 255, 0, 1, 2, 3};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    EXPECT_EQ(r.index, i);
    EXPECT_EQ(r.requestIndex, i % 3);
    EXPECT_EQ(r.Verdict(), expected[i % 3]) << i;
    EXPECT_EQ(r.RequestFrame().header.transaction, transactions[i]) << i;
    EXPECT_EQ(r.AdapterName(), Adapter);
    EXPECT_GT(r.timeMs, 0);
  }
  // The device's answer, as it came: its break, then the reply frame.
  const Record& first = records[0];
  EXPECT_EQ(first.Received().front(), 0x00);
  EXPECT_EQ(first.reply.header, (protocol::FrameHeader{Us, 1, 254, 3, 0x1234}));
  EXPECT_EQ(std::vector<std::uint8_t>(first.ReplyData().begin(), first.ReplyData().end()),
            (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 1u);
  EXPECT_EQ(CallsOf(sim::Op::SetDivisor), 1u);
  EXPECT_EQ(CallsOf(sim::Op::Close), 1u);
  EXPECT_FALSE(sim->IsOpen(0));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunOnSimBus, TimingsFollowTheLine) {
  // The longest frame: 255 bytes out, the turnaround, then the break byte and
  // 255 bytes back at 44 us a byte, after the 1 ms break.
  RunPlan plan = Plan({To(1, std::vector<std::uint8_t>(protocol::MaxDataBytes, 0x5A))});
  plan.settings.timeout = 50ms;
  exchange::Run run(std::move(plan));
  const auto start = std::chrono::steady_clock::now();
  const Record r = *run.Step();
  const auto wallUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(r.Verdict(), Verdict::Ok);
  // Nothing can be complete before the line has carried it; the timings are
  // measured inside the exchange, after its write.
  EXPECT_GE(wallUs.count(), 1000 + 255 * 44 + 100 + 256 * 44);
  EXPECT_NE(r.firstByteUs, exchange::NotSeen);
  EXPECT_GE(r.completeUs, r.firstByteUs);
  EXPECT_LE(r.completeUs, wallUs.count());

  exchange::Run silent(Plan({To(7)}));
  const Record none = *silent.Step();
  EXPECT_EQ(none.Verdict(), Verdict::NoReply);
  EXPECT_EQ(none.firstByteUs, exchange::NotSeen);
  EXPECT_EQ(none.completeUs, exchange::NotSeen);
}

// A timeout a little short of the reply (device 2 answers whole 1,024 us
// after the write): the thread sometimes wakes after it with the whole reply
// waiting. Such a reply is late all the same, told so, and judged by what
// had come by the timeout.
TEST_F(RunOnSimBus, AReplyWholeOnlyAfterTheTimeoutIsLateWhateverTheWakeUp) {
  for (const exchange::WaitMode mode : {exchange::WaitMode::UntilComplete, exchange::WaitMode::FixedWindow}) {
    RunPlan plan = Plan({To(2)}, 400);
    plan.settings.timeout = 1ms;
    plan.settings.mode = mode;
    exchange::Run run(std::move(plan));
    std::size_t late = 0;
    for (const Record& r : RunAll(run)) {
      ASSERT_EQ(r.timeoutUs, 1000);
      if (r.Passed()) {
        EXPECT_LE(r.completeUs, r.timeoutUs) << "passed, whole after the timeout";
      }
      if (r.completeUs == exchange::NotSeen || r.completeUs <= r.timeoutUs) continue;
      ++late;
      EXPECT_FALSE(r.Passed());
      EXPECT_NE(r.reply.state, protocol::ReplyState::Frame);
      EXPECT_EQ(r.Detail(), "late: the reply was whole " + std::to_string(r.completeUs) +
                                " us after the write, after the 1000 us timeout");
      // Every byte is kept, the frame among them.
      EXPECT_EQ(r.Received().size(), 11u);
    }
    RecordProperty(mode == exchange::WaitMode::FixedWindow ? "late_fixed" : "late_until_complete",
                   static_cast<int>(late));
  }
}

// The exchange's own times, for a capture: the request from when it went
// out, the reply's frame after it by the request's line time, the
// turnaround and the device's break (100 + 44 us), and never sooner.
TEST_F(RunOnSimBus, TheLineTimesAreTheExchangesOwn) {
  exchange::Run run(Plan({To(1, {0x01, 0x02, 0x03}), To(9)}));
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::vector<Record> records = RunAll(run);
  const auto after = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_EQ(records.size(), 2u);
  const exchange::LineTimes& t = records[0].line;
  // After its 1 ms break.
  EXPECT_GE(t.requestUs, before + 1000);
  EXPECT_LE(t.requestUs, after);
  EXPECT_TRUE(t.breakBefore);
  // The break byte first, then the frame a character later at the soonest.
  const std::int32_t requestLine = 13 * 44;
  EXPECT_GE(t.receivedUs, requestLine + 100);
  EXPECT_GE(t.frameUs - t.receivedUs, 44);
  EXPECT_GE(t.frameUs, requestLine + 144);
  EXPECT_EQ(t.afterUs, exchange::NotSeen);
  // Silence: the request only.
  EXPECT_GT(records[1].line.requestUs, t.requestUs);
  EXPECT_EQ(records[1].line.receivedUs, exchange::NotSeen);
  EXPECT_EQ(records[1].line.frameUs, exchange::NotSeen);
}

TEST_F(RunOnSimBus, FixedWindowWaitsTheWholeWindow) {
  RunPlan plan = Plan({To(1)});
  plan.settings.mode = exchange::WaitMode::FixedWindow;
  exchange::Run run(std::move(plan));
  const auto start = std::chrono::steady_clock::now();
  const Record r = *run.Step();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 21ms);
  EXPECT_EQ(r.Verdict(), Verdict::Ok);
  EXPECT_GT(r.completeUs, 0);
}

TEST_F(RunOnSimBus, ADeviceFailureIsARecordAndTheAdapterIsOpenedAgain) {
  sim->SetFailureDetail("cable pulled");
  sim->Fail(sim::Op::Write, d2xx::status::IoError, 1, 1);
  exchange::Run run(Plan({To(1)}, 3));
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[1].Verdict(), Verdict::DeviceError);
  ASSERT_TRUE(records[1].failure);
  EXPECT_EQ(records[1].failure->text, "FT_Write - General IO error...");
  EXPECT_EQ(records[1].failure->detail, "cable pulled");
  EXPECT_EQ(records[1].Detail(), "FT_Write - General IO error...: cable pulled");
  EXPECT_EQ(records[2].Verdict(), Verdict::Ok);
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 2u);
  EXPECT_EQ(CallsOf(sim::Op::Close), 2u);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunOnSimBus, AnAdapterMissingAtTheStartEndsTheRunAtOnceWithoutRecords) {
  RunPlan plan = Plan({To(1)}, 1000);
  plan.device = "No such adapter";
  plan.reconnect = 5s;
  exchange::Run run(std::move(plan));
  EXPECT_TRUE(RunAll(run).empty());
  EXPECT_TRUE(run.AdapterGone());
  EXPECT_EQ(run.GoneReason(), "Open_USB_Device_By_Device_Description - Device not found...");
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 1u);
  EXPECT_EQ(CallsOf(sim::Op::Close), 0u);
}

// An adapter pulled out between two exchanges: one adapter-gone record, then
// the same adapter back (adapter-back, the request made again) or the end.
struct OutageCase {
  const char* name;
  std::chrono::seconds reconnect;
  bool replug;
  std::optional<std::string> replugSerial;  // another adapter under the same description
  std::vector<Verdict> verdicts;
  bool gone;
};

class Outage : public RunOnSimBus, public testing::WithParamInterface<OutageCase> {};

TEST_P(Outage, OneRecordPerOutage) {
  const OutageCase& c = GetParam();
  RunPlan plan = Plan({To(1)}, 3);
  plan.reconnect = c.reconnect;
  exchange::Run run(std::move(plan));
  std::vector<Verdict> verdicts;
  std::optional<Record> r = run.Step();
  ASSERT_TRUE(r);
  verdicts.push_back(r->Verdict());
  sim->Unplug(0);
  r = run.Step();
  ASSERT_TRUE(r);
  verdicts.push_back(r->Verdict());
  EXPECT_NE(r->Detail().find("unplugged"), std::string::npos) << r->Detail();
  if (c.replug) sim->Replug(0, c.replugSerial);
  const auto waitStarted = std::chrono::steady_clock::now();
  while ((r = run.Step())) verdicts.push_back(r->Verdict());
  EXPECT_EQ(verdicts, c.verdicts);
  EXPECT_EQ(run.AdapterGone(), c.gone);
  if (c.gone) {
    EXPECT_GE(std::chrono::steady_clock::now() - waitStarted, c.reconnect);
  }
  // Exchanges made: the one before and, once back, the rest of the run.
  EXPECT_EQ(run.Done(), c.gone ? 1u : 3u);
  // Looked for by its serial number: another adapter under its description
  // is never opened.
  const auto opens = std::count_if(sim->Calls().begin(), sim->Calls().end(), [](const sim::Call& call) {
    return call.op == sim::Op::OpenByDescription && call.result == d2xx::status::Ok;
  });
  EXPECT_EQ(opens, c.gone ? 1 : 2);
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Outage,
    testing::Values(
        OutageCase{"NoReconnect", 0s, true, std::nullopt, {Verdict::Ok, Verdict::AdapterGone}, true},
        OutageCase{"Back", 5s, true, std::nullopt,
                   {Verdict::Ok, Verdict::AdapterGone, Verdict::AdapterBack, Verdict::Ok, Verdict::Ok}, false},
        OutageCase{"NeverBack", 1s, false, std::nullopt, {Verdict::Ok, Verdict::AdapterGone}, true},
        OutageCase{"AnotherAdapterUnderItsName", 1s, true, std::string("OTHER"),
                   {Verdict::Ok, Verdict::AdapterGone}, true}),
    [](const testing::TestParamInfo<OutageCase>& param) { return std::string(param.param.name); });

TEST_F(RunOnSimBus, BackAfterAHubResetTheRunTakesItsOwnAdapterOfTwoAlike) {
  sim->AddAdapter(Adapter, {1});  // the same description, serial SIM1
  RunPlan plan = Plan({To(1)}, 2);
  plan.reconnect = 1s;
  exchange::Run run(std::move(plan));
  ASSERT_EQ(run.Step()->Verdict(), Verdict::Ok);
  sim->Unplug(0);
  sim->Unplug(1);
  ASSERT_EQ(run.Step()->Verdict(), Verdict::AdapterGone);
  sim->Replug(1);
  sim->Replug(0);
  ASSERT_EQ(run.Step()->Verdict(), Verdict::AdapterBack);
  ASSERT_EQ(run.Step()->Verdict(), Verdict::Ok);
  const auto& calls = sim->Calls();
  const auto lastOpen = std::find_if(calls.rbegin(), calls.rend(), [](const sim::Call& c) {
    return c.op == sim::Op::OpenByDescription && c.result == d2xx::status::Ok;
  });
  ASSERT_NE(lastOpen, calls.rend());
  EXPECT_EQ(lastOpen->adapter, 0u);
}

TEST_F(RunOnSimBus, StopEndsTheWaitForALostAdapterAtOnce) {
  RunPlan plan = Plan({To(1)}, 2);
  plan.reconnect = 60s;
  exchange::Run run(std::move(plan));
  ASSERT_EQ(run.Step()->Verdict(), Verdict::Ok);
  sim->Unplug(0);
  ASSERT_EQ(run.Step()->Verdict(), Verdict::AdapterGone);
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stoppedAt = std::chrono::steady_clock::now();
    run.Stop();
  });
  EXPECT_FALSE(run.Step());
  const auto ended = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(ended - stoppedAt, 50ms);
  EXPECT_FALSE(run.AdapterGone());
}

// The line each open sets: the rate by the chip's divisor on the simulated
// bus, the framing's codes, no break at all when it is zero.
TEST_F(RunOnSimBus, TheLineSettingIsSetAtOpenAndDevicesAnswerOnIt) {
  sim->SetBusLine(0, 26, d2xx::EightDataBits, d2xx::OneStopBit, 2);
  RunPlan plan = Plan({To(1)}, 2);
  plan.settings.line.baud = 115'200;
  plan.settings.line.stopBits = 1;
  plan.settings.line.parity = protocol::Parity::Even;
  plan.settings.line.breakTime = 0us;
  exchange::Run run(std::move(plan));
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 2u);
  for (const Record& r : records) EXPECT_EQ(r.Verdict(), Verdict::Ok) << r.Detail();
  EXPECT_EQ(CallsOf(sim::Op::SetBreakOn), 0u);
  const auto& calls = sim->Calls();
  const auto divisor = std::find_if(calls.begin(), calls.end(), [](const sim::Call& c) { return c.op == sim::Op::SetDivisor; });
  ASSERT_NE(divisor, calls.end());
  EXPECT_EQ(divisor->args, std::vector<std::uint32_t>{26});
  const auto codes =
      std::find_if(calls.begin(), calls.end(), [](const sim::Call& c) { return c.op == sim::Op::SetDataCharacteristics; });
  ASSERT_NE(codes, calls.end());
  EXPECT_EQ(codes->args, (std::vector<std::uint32_t>{8, 0, 2}));
  const std::vector<std::string> notices = run.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "the adapter makes 115385 baud, the nearest it has to 115200");
}

TEST_F(RunOnSimBus, StopOnFailEndsAfterTheFirstFailure) {
  RunPlan plan = Plan({To(1), To(9), To(2)}, 5);
  plan.stopOnFail = true;
  exchange::Run run(std::move(plan));
  EXPECT_EQ(RunAll(run).size(), 2u);
  EXPECT_TRUE(run.Over());
  EXPECT_FALSE(sim->IsOpen(0));
}

TEST_F(RunOnSimBus, StopFromAnotherThreadEndsThePauseAndTheRun) {
  RunPlan plan = Plan({To(1)}, 1000);
  plan.interval = 10s;
  exchange::Run run(std::move(plan));
  std::vector<Record> records;
  std::thread worker([&] { run.RunToEnd([&](const Record& r) { records.push_back(r); }); });
  // The first exchange is done within a few milliseconds; the pause after it
  // would last ten seconds.
  const auto start = std::chrono::steady_clock::now();
  while (run.Done() == 0) std::this_thread::yield();
  run.Stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_FALSE(sim->IsOpen(0));
}

TEST_F(RunOnSimBus, LateAnswersBelongToTheExchangeTheyAnswer) {
  // Well past the 20 ms window, and well before the next request.
  sim->AdapterBus(0).SetFaults(2, {.delay = 60ms});
  RunPlan plan = Plan({To(2), To(1)});
  // Long enough for the late answer to have come in before the next request.
  plan.interval = 100ms;
  exchange::Run run(std::move(plan));
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Verdict(), Verdict::NoReply);
  // The late answer to the first request is dropped before the second.
  EXPECT_EQ(records[1].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[1].reply.header.source, 1);
  EXPECT_EQ(records[1].reply.before, 0u);
}

TEST_F(RunOnSimBus, AReplySoonerThanTheRequestCouldArriveIsNotItsReply) {
  // A long request takes 11 ms on the line; the device answers the one before
  // 5 ms into this one. Even where transactions are not checked, that answer
  // is no reply to this request.
  sim->AdapterBus(0).SetFaults(1, {.delay = 15ms});
  RunPlan plan = Plan({To(1, std::vector<std::uint8_t>(protocol::MaxDataBytes, 0x5A))}, 4);
  plan.settings.anyTransaction = true;
  exchange::Run run(std::move(plan));
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 4u);
  std::uint32_t dropped = 0;
  for (const Record& r : records) {
    EXPECT_NE(r.Verdict(), Verdict::Ok) << "exchange " << r.index << ", first byte after " << r.firstByteUs << " us";
    EXPECT_FALSE(r.transactionChecked);
    dropped += r.droppedBefore;
  }
  EXPECT_GT(dropped, 0u);
}

// A late answer to the first request lands on the line while the second
// request is still going out (an 11 ms request, the answer about 5 ms into
// it): inside that request's line time, or begun there and going on after it.
// The second exchange drops what came too soon and waits on for its own reply;
// nothing of that reply is left over for the third. A late answer that goes on
// past the request would meet device 1's prompt one on the line, so there
// device 1 answers once device 2 is done.
struct StraddleCase {
  const char* name;
  std::size_t lateRequestData;  // the late answer echoes it: its length on the line
  std::chrono::milliseconds delay;
  std::chrono::milliseconds device1Later{0};
};

class LateAnswerStraddles : public RunOnSimBus, public testing::WithParamInterface<StraddleCase> {};

TEST_P(LateAnswerStraddles, TheNextExchangeIsJudgedOnItsOwnReply) {
  const StraddleCase& c = GetParam();
  sim->AdapterBus(0).SetFaults(2, {.delay = c.delay});
  sim->AdapterBus(0).SetFaults(1, {.delay = c.device1Later});
  RunPlan plan = Plan({To(2, std::vector<std::uint8_t>(c.lateRequestData, 0x5A)),
                       To(1, std::vector<std::uint8_t>(protocol::MaxDataBytes, 0x5A)), To(1)});
  plan.settings.timeout = 40ms;
  exchange::Run run(std::move(plan));
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Verdict(), Verdict::NoReply);
  const Record& second = records[1];
  EXPECT_EQ(second.Verdict(), Verdict::Ok) << protocol::VerdictName(second.Verdict()) << ", first byte after " << second.firstByteUs << " us";
  EXPECT_EQ(second.reply.header.source, 1);
  EXPECT_EQ(second.reply.header.transaction, second.RequestFrame().header.transaction);
  EXPECT_GT(second.droppedBefore, 0u);
  EXPECT_EQ(records[2].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[2].droppedBefore, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateAnswerStraddles,
                         testing::Values(StraddleCase{"WithinTheRequest", 0, 46ms},
                                         StraddleCase{"OnPastTheRequest", protocol::MaxDataBytes, 35ms, 10ms}),
                         [](const testing::TestParamInfo<StraddleCase>& param) { return std::string(param.param.name); });

TEST_F(RunOnSimBus, EchoBadChecksumAndExpectations) {
  sim->AdapterBus(0).SetEcho(true);
  sim->AdapterBus(0).SetFaults(3, {.badChecksum = true});
  RunRequest silent = To(9);
  silent.expect.none = true;
  RunRequest wrongCommand = To(1);
  wrongCommand.expect.command = 4;
  RunRequest fixedTransaction = To(2);
  fixedTransaction.transaction = 77;
  fixedTransaction.expect.sameTransaction = true;
  exchange::Run run(Plan({To(1), To(3), silent, wrongCommand, fixedTransaction}));
  const std::vector<Record> records = RunAll(run);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].Verdict(), Verdict::Ok);
  EXPECT_TRUE(records[0].reply.echo);
  EXPECT_NE(records[0].firstByteUs, exchange::NotSeen);
  EXPECT_EQ(records[1].Verdict(), Verdict::BadChecksum);
  EXPECT_EQ(records[2].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[3].Verdict(), Verdict::UnexpectedReply);
  EXPECT_EQ(records[3].judgement.field, protocol::ExpectField::Command);
  EXPECT_EQ(records[4].Verdict(), Verdict::Ok);
  EXPECT_EQ(records[4].RequestFrame().header.transaction, 77);
}

// A list read while the run goes: the run starts before its end is read,
// knows its length once read, repeats it from what it kept, and a bad row
// found later ends the run there with the rows before it done and the
// report saying why; the rows never run are skipped.
TEST_F(RunOnSimBus, AListReadWhileTheRunGoesRepeatsAndEndsAtABadRow) {
  const auto path = std::filesystem::temp_directory_path() / ("run-stream-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".csv");
  const auto runOn = [&](const std::string& text, std::uint32_t repeat) {
    std::ofstream(path, std::ios::binary) << text;
    RunPlan plan;
    plan.device = Adapter;
    plan.repeat = repeat;
    plan.source = exchange::FrameListStream::Open(path, {}, 1, 8);
    return std::make_unique<exchange::Run>(std::move(plan));
  };

  auto good = runOn("to,command\n1,3\n2,3\n9,3\n", 2);
  EXPECT_FALSE(good->PlannedKnown());
  std::vector<Record> records = RunAll(*good);
  EXPECT_TRUE(good->PlannedKnown());
  EXPECT_EQ(good->Planned(), 6u);
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].requestIndex, i % 3);
    EXPECT_EQ(records[i].RequestFrame().header.destination, (std::array<int, 3>{1, 2, 9}[i % 3]));
  }
  EXPECT_EQ(good->ListFailure(), "");

  auto bad = runOn("to,command\n1,3\n2,3\n3,0x1FF\n1,3\n", 3);
  exchange::RunSummary summary;
  records = RunAll(*bad);
  for (const Record& r : records) summary.Add(r);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(bad->ListFailure(), path.string() + ":4:3: expected a command (0..255), not '0x1FF'");
  EXPECT_FALSE(bad->PlannedKnown());
  EXPECT_TRUE(bad->Over());

  exchange::JUnitReport report;
  report.suite = "list";
  report.interrupted = bad->ListFailure();
  const std::string xml = exchange::JUnitXml(report, summary, bad->Requests());
  EXPECT_NE(xml.find("tests=\"2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("0x1FF"), std::string::npos) << xml;
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// The line's pauses sleep without holding the CPU, and are never shorter
// than asked, however short.
TEST(ExactSleep, NeverShorterThanAsked) {
  for (const auto asked : {std::chrono::microseconds(1), std::chrono::microseconds(150), std::chrono::microseconds(1000)}) {
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      device::SleepExactly(asked);
      EXPECT_GE(std::chrono::steady_clock::now() - start, asked) << asked.count() << " us";
    }
  }
}

}  // namespace
