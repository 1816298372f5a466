// A capture on the simulated bus: records in order with their directions once
// the master is known, exchanges paired with their records' numbers, the
// header's line and marks, the record fields as files write them, and an
// adapter that fails mid-capture ending it with what was pending.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureFields.h"
#include "sim/SimBackend.h"

namespace {

using namespace std::chrono_literals;

// Every test starts with a new simulated backend whose one adapter, "A", has devices 1 and 2 on
// its bus. records_ and exchanges_ collect over the whole test, across several calls of Listen,
// unless the test clears them.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<sim::SimBackend>();
    backend->SetRecording(false);
    backend->AddAdapter("A", {1, 2});
    // Taken before the move gives the backend away: the pointer owns nothing and serves only until
    // TearDown uninstalls the backend.
    sim_ = backend.get();
    d2xx::InstallBackend(std::move(backend));
  }
  // Runs after the test body, so a Capture local to the test is destroyed while its backend is
  // still installed.
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  // Listens until `frames` frame records came or a second passed.
  bool Listen(exchange::Capture& capture, std::size_t frames, std::string& error) {
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
      if (!capture.Step(std::chrono::steady_clock::now() + 20ms, records_, exchanges_, error)) return false;
      // Counted anew over all of records_, so frames from an earlier call count too, while breaks
      // and noise do not.
      std::size_t n = 0;
      for (const exchange::CaptureRecord& r : records_) n += r.event.kind == protocol::SplitKind::Frame;
      if (n >= frames) return true;
    }
    // Running out of time is also true: false means only that a Step failed, so a test that needs
    // the frames checks for them itself.
    return true;
  }

  sim::SimBackend* sim_ = nullptr;
  std::vector<exchange::CaptureRecord> records_;
  std::vector<exchange::ExchangeRecord> exchanges_;
};

TEST_F(CaptureTest, RecordsAndExchangesOfTheOtherMaster) {
  exchange::CaptureSettings settings;
  settings.device = "A";
  exchange::Capture capture(settings);
  std::string error;
  ASSERT_TRUE(capture.Open(error)) << error;
  EXPECT_EQ(capture.Header().marks, d2xx::CaptureMarks::BreaksAndErrors);
  // At 250000 baud a bit lasts 4 us, and 8N2 sends 11 bits a byte: 44 us, the byte time within the
  // 144 us turnaround expected below.
  EXPECT_EQ(capture.Header().LineText(), "250000 8N2");
  EXPECT_EQ(capture.Header().latencyTimerMs, sim::SimBackend::LatencyTimerMs);
  EXPECT_FALSE(capture.Header().LatencyTooHigh());
  // Polls of 1, 2 and the silent address: six frames and the next request.
  ASSERT_TRUE(Listen(capture, 7, error)) << error;
  capture.Finish(records_, exchanges_);

  // Pointers into records_, gathered only after Finish has added its last records, since a growing
  // vector would leave them dangling.
  std::vector<const exchange::CaptureRecord*> frames;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    // Numbers start at 1 and run over breaks and noise too, so a frame's number is not its place
    // in frames.
    EXPECT_EQ(records_[i].sequence, i + 1);
    if (records_[i].event.kind == protocol::SplitKind::Frame) frames.push_back(&records_[i]);
  }
  ASSERT_GE(frames.size(), 5u);
  // The first request's direction is not known yet; after the first answer it is.
  EXPECT_EQ(frames[0]->direction, exchange::PcapDirection::Unknown);
  // The first answer shows who the master is. Directions are set from then on, and the request
  // already handed over keeps Unknown.
  EXPECT_EQ(frames[1]->direction, exchange::PcapDirection::DeviceToMaster);
  EXPECT_EQ(frames[2]->direction, exchange::PcapDirection::MasterToDevice);
  EXPECT_TRUE(frames[0]->event.breakBefore);
  EXPECT_TRUE(frames[0]->breaksSeen);

  ASSERT_GE(exchanges_.size(), 3u);
  const exchange::HeardExchange& first = exchanges_[0].exchange;
  EXPECT_EQ(first.kind, exchange::ExchangeKind::Answered);
  // An exchange refers to its frames by record number, which leads back from a pair to the records
  // it came from.
  EXPECT_EQ(first.request.sequence, frames[0]->sequence);
  EXPECT_EQ(first.reply.sequence, frames[1]->sequence);
  // The device's turnaround and break: 100 us and one byte time.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(first.turnaround).count(), 144);
  // An unanswered request is settled only when its window has passed or the capture finishes, so
  // it is looked for by address and not at a fixed place.
  bool silent = false;
  for (const exchange::ExchangeRecord& x : exchanges_) {
    if (x.exchange.kind == exchange::ExchangeKind::NoReply && x.exchange.request.header.destination == sim::AbsentAddress) {
      silent = true;
    }
  }
  EXPECT_TRUE(silent);
}

TEST_F(CaptureTest, FieldsAsFilesWriteThem) {
  exchange::CaptureSettings settings;
  settings.device = "A";
  exchange::Capture capture(settings);
  std::string error;
  ASSERT_TRUE(capture.Open(error)) << error;
  ASSERT_TRUE(Listen(capture, 2, error)) << error;
  // The first record need not be a frame, so the request is searched for.
  const auto request = std::find_if(records_.begin(), records_.end(),
                                    [](const auto& r) { return r.event.kind == protocol::SplitKind::Frame; });
  ASSERT_NE(request, records_.end());
  const std::string json = exchange::JsonRowOf(exchange::CaptureRecordFields(), *request);
  for (const char* part : {"\"record\":\"frame\"", "\"from\":0", "\"to\":1", "\"transaction\":0", "\"command\":3",
                           "\"data\":\"00 01\"", "\"verdict\":\"ok\"", "\"flags\":\"break-before\"",
                           "\"breaks_seen\":true"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
  // Compared whole, unlike the JSON row: this fixes the column names, their order and the CRLF
  // ending.
  const std::string header = exchange::CsvHeaderOf(exchange::CaptureRecordFields());
  EXPECT_EQ(header,
            "record,sequence,time,start_us,end_us,gap_us,from,to,transaction,command,extension,data,bytes,verdict,flags,"
            "direction,breaks_seen\r\n");
  const std::string text = exchange::CaptureRecordText(*request);
  EXPECT_NE(text.find("ok"), std::string::npos) << text;
  EXPECT_NE(text.find("0 -> 1"), std::string::npos) << text;
}

TEST_F(CaptureTest, AnAdapterFailingEndsTheCaptureWithWhatWasPending) {
  exchange::CaptureSettings settings;
  settings.device = "A";
  exchange::Capture capture(settings);
  std::string error;
  ASSERT_TRUE(capture.Open(error)) << error;
  ASSERT_TRUE(Listen(capture, 1, error)) << error;
  sim_->SetFailureDetail("the device was unplugged");
  // Set only after Listen, so opening and the first reads succeed and the next read fails.
  sim_->Fail(sim::Op::ReadCapture, d2xx::status::IoError);
  EXPECT_FALSE(capture.Step(std::chrono::steady_clock::now() + 20ms, records_, exchanges_, error));
  EXPECT_NE(error.find("the device was unplugged"), std::string::npos) << error;
  EXPECT_FALSE(capture.IsOpen());
  // Nothing here closes the capture: the failing Step itself must release the adapter, the only
  // one, at index 0.
  EXPECT_FALSE(sim_->IsOpen(0));
}

TEST_F(CaptureTest, TheSameAdapterBackGoesOnOnTheSameClock) {
  exchange::CaptureSettings settings;
  settings.device = "A";
  exchange::Capture capture(settings);
  std::string error;
  ASSERT_TRUE(capture.Open(error)) << error;
  ASSERT_TRUE(Listen(capture, 2, error)) << error;
  const std::uint64_t before = records_.back().sequence;
  const protocol::CaptureTime lastEnd = records_.back().event.end;
  // Fails a single read, so that reads work again after Reopen.
  sim_->Fail(sim::Op::ReadCapture, d2xx::status::IoError, 1);
  EXPECT_FALSE(capture.Step(std::chrono::steady_clock::now() + 20ms, records_, exchanges_, error));
  ASSERT_TRUE(capture.Reopen(error)) << error;
  // Without this, the two frames already held would end Listen after one step, and front() would
  // be a record from before the failure.
  records_.clear();
  ASSERT_TRUE(Listen(capture, 2, error)) << error;
  ASSERT_FALSE(records_.empty());
  // Greater, not exactly one more: the failing Step may itself have handed over pending records,
  // which take numbers too.
  EXPECT_GT(records_.front().sequence, before);
  EXPECT_GT(records_.front().event.start, lastEnd);
  capture.Finish(records_, exchanges_);
}

TEST_F(CaptureTest, AMissingAdapterIsRefusedWithTheReason) {
  exchange::CaptureSettings settings;
  settings.device = "No Such Adapter";
  exchange::Capture capture(settings);
  std::string error;
  // The name is looked up on opening, so the refusal comes from Open and not from the constructor.
  EXPECT_FALSE(capture.Open(error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(capture.IsOpen());
}

}  // namespace
