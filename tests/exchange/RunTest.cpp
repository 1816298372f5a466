// Runs over the simulated bus, in real time: the adapter stays open, every
// exchange gives a record with its verdict and timings, failures become records.
#include "exchange/Run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "protocol/Frame.h"
#include "sim/SimBackend.h"

namespace {

using namespace std::chrono_literals;
using exchange::Record;
using exchange::RunPlan;
using exchange::RunRequest;
using protocol::Verdict;

constexpr char Adapter[] = "RS485 Test A";
// The source address in every request built here; a reply carries it back as its destination.
constexpr std::uint8_t Us = 0x10;

// Installs a simulated bus with one adapter as the process-wide backend for each test and takes it
// away afterwards. The d2xx layer owns the backend; the fixture keeps a borrowed pointer for
// injecting faults and counting calls, so that pointer must not be used once TearDown has
// installed null.
class RunOnSimBus : public testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<sim::SimBackend>();
    // Devices exist at addresses 1, 2 and 3. Requests to 7 or 9 go out on the bus but nobody
    // answers, which is how the tests below get NoReply.
    backend->AddAdapter(Adapter, {1, 2, 3});
    // Taken before the move, because the unique_ptr is empty once the backend has been handed
    // over.
    sim = backend.get();
    d2xx::InstallBackend(std::move(backend));
    // A run takes the device layer's boxes down itself; none may reach here.
    previous_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) { boxes.push_back(box.text); });
  }
  void TearDown() override {
    // The installed sink captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    D2XXUnit::SetErrorSink(std::move(previous_));
    d2xx::InstallBackend(nullptr);
  }

  // The third header field is the transaction number. Its 0 is only a placeholder: the run fills
  // in its running count unless the request sets a transaction of its own.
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

  // Drives the run to its end and copies each record out of the callback, so the tests can look at
  // them after the run is over.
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
  // Starting at 254 makes six exchanges cross the end of the 8-bit number: 254, 255, then 0 to 3.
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
    // The whole list is sent before it repeats, so record 4 is request 1 of the second round (4 %
    // 3 = 1), with transaction 2.
    EXPECT_EQ(r.requestIndex, i % 3);
    EXPECT_EQ(r.Verdict(), expected[i % 3]) << i;
    EXPECT_EQ(r.RequestFrame().header.transaction, transactions[i]) << i;
    EXPECT_EQ(r.AdapterName(), Adapter);
    EXPECT_GT(r.timeMs, 0);
  }
  // The device's answer, as it came: its break, then the reply frame.
  const Record& first = records[0];
  EXPECT_EQ(first.Received().front(), 0x00);
  // The device swaps the two addresses of the request and returns its transaction, 254, unchanged.
  EXPECT_EQ(first.reply.header, (protocol::FrameHeader{Us, 1, 254, 3, 0x1234}));
  EXPECT_EQ(std::vector<std::uint8_t>(first.ReplyData().begin(), first.ReplyData().end()),
            (std::vector<std::uint8_t>{0x01, 0x02}));
  // One open, one divisor setting and one close for six exchanges: neither a repeat nor a missing
  // reply makes the run reopen the adapter.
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
  // The line time alone is 1000 + 11220 + 100 + 11264 = 23584 us, longer than the usual 20 ms
  // window, so the timeout is raised to leave room for the full reply.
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

  // With no device at address 7 nothing is received, so both timings must keep the NotSeen marker
  // and not some measured value.
  exchange::Run silent(Plan({To(7)}));
  const Record none = *silent.Step();
  EXPECT_EQ(none.Verdict(), Verdict::NoReply);
  EXPECT_EQ(none.firstByteUs, exchange::NotSeen);
  EXPECT_EQ(none.completeUs, exchange::NotSeen);
}

TEST_F(RunOnSimBus, FixedWindowWaitsTheWholeWindow) {
  RunPlan plan = Plan({To(1)});
  plan.settings.mode = exchange::WaitMode::FixedWindow;
  exchange::Run run(std::move(plan));
  const auto start = std::chrono::steady_clock::now();
  const Record r = *run.Step();
  // The 1 ms break plus the 20 ms window. The short reply is in long before that, so a run that
  // returned on a complete reply would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 21ms);
  EXPECT_EQ(r.Verdict(), Verdict::Ok);
  EXPECT_GT(r.completeUs, 0);
}

TEST_F(RunOnSimBus, ADeviceFailureIsARecordAndTheAdapterIsOpenedAgain) {
  sim->SetFailureDetail("cable pulled");
  // Lets the first write through and fails only the second, so the middle one of three exchanges
  // is hit.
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
  // The failed write costs the run its open adapter: it is closed, and the third exchange opens it
  // afresh. Opens and closes must balance, or a handle would be left behind.
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 2u);
  EXPECT_EQ(CallsOf(sim::Op::Close), 2u);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RunOnSimBus, AnAdapterThatIsNotThereFailsEveryExchange) {
  RunPlan plan = Plan({To(1)}, 2);
  plan.device = "No such adapter";
  exchange::Run run(std::move(plan));
  const std::vector<Record> records = RunAll(run);
  // A failed open does not end the run; each planned exchange tries and gets its own DeviceError
  // record.
  ASSERT_EQ(records.size(), 2u);
  for (const Record& r : records) {
    EXPECT_EQ(r.Verdict(), Verdict::DeviceError);
    EXPECT_EQ(r.failure->text, "Open_USB_Device_By_Device_Description - Device not found...");
  }
  // No open succeeded, so there is no handle to close.
  EXPECT_EQ(CallsOf(sim::Op::Close), 0u);
}

TEST_F(RunOnSimBus, StopOnFailEndsAfterTheFirstFailure) {
  RunPlan plan = Plan({To(1), To(9), To(2)}, 5);
  plan.stopOnFail = true;
  exchange::Run run(std::move(plan));
  // Of 15 planned exchanges two are made: address 1 answers, address 9 does not. The failing
  // exchange is still delivered as a record before the run ends.
  EXPECT_EQ(RunAll(run).size(), 2u);
  EXPECT_TRUE(run.Over());
  EXPECT_FALSE(sim->IsOpen(0));
}

TEST_F(RunOnSimBus, StopFromAnotherThreadEndsThePauseAndTheRun) {
  RunPlan plan = Plan({To(1)}, 1000);
  plan.interval = 10s;
  exchange::Run run(std::move(plan));
  std::vector<Record> records;
  // Only the worker touches the vector until join; this thread watches progress through Done()
  // alone.
  std::thread worker([&] { run.RunToEnd([&](const Record& r) { records.push_back(r); }); });
  // The first exchange is done within a few milliseconds; the pause after it
  // would last ten seconds.
  const auto start = std::chrono::steady_clock::now();
  while (run.Done() == 0) std::this_thread::yield();
  run.Stop();
  worker.join();
  // Half the interval, so the check fails if Stop had to wait for the pause to run out, yet leaves
  // plenty of slack for a slow machine.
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
  // The dropped answer came from device 2; source 1 shows that the second exchange was judged on
  // its own reply.
  EXPECT_EQ(records[1].reply.header.source, 1);
  EXPECT_EQ(records[1].reply.before, 0u);
}

TEST_F(RunOnSimBus, EchoBadChecksumAndExpectations) {
  // Every request now comes back to the sender as well, so all five verdicts also show that the
  // echo is not mistaken for a reply.
  sim->AdapterBus(0).SetEcho(true);
  sim->AdapterBus(0).SetFaults(3, {.badChecksum = true});
  RunRequest silent = To(9);
  // Silence is what this request expects, so a missing reply from address 9 is judged Ok instead
  // of NoReply.
  silent.expect.none = true;
  RunRequest wrongCommand = To(1);
  // The device answers with the 3 that To() puts in the header, so expecting 4 fails on the
  // command field and nothing else.
  wrongCommand.expect.command = 4;
  RunRequest fixedTransaction = To(2);
  // Overrides the run's own count for this request; the device returns 77, which satisfies
  // sameTransaction.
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

}  // namespace
