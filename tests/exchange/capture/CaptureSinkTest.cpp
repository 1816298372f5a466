// The capture sink as listen drives it: a capture's records handed over read
// by read, every frame and noise run a packet, a break the flag of the packet
// after it, and the break that nothing followed a packet of its own at the
// end; the same records give the same bytes however they are cut into reads.
// The bus page's test runs the same endings (tests/support/CaptureEndings.h).
#include "exchange/capture/CaptureSink.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <csignal>

#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "exchange/capture/Capture.h"
#include "exchange/runs/RunPcap.h"
#include "tests/support/CaptureEndings.h"
#include "tests/support/TempFile.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CaptureEnding;

class CaptureSinkEnding : public ::testing::TestWithParam<CaptureEnding> {
 protected:
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  // Listens as listen does until the capture ends as the row says: each
  // read's records to the sink, then what the end brings, then the sink's end.
  // Every record heard stays in `heard`.
  void Listen(const std::string& path) {
    testsupport::HeldBus bus(GetParam().heard);
    d2xx::InstallBackend(bus.Backend());
    exchange::CaptureSettings settings;
    settings.device = "A";
    exchange::Capture capture(settings);
    std::string error;
    ASSERT_TRUE(capture.Open(error)) << error;
    exchange::PcapStatus status;
    const std::unique_ptr<exchange::CaptureSink> sink =
        exchange::CaptureSink::Open(exchange::CaptureSinkSettingsOf(capture.Header(), path), status);
    ASSERT_TRUE(sink) << status.reason;
    header_ = capture.Header();
    std::vector<exchange::CaptureRecord> records;
    std::vector<exchange::ExchangeRecord> exchanges;
    const auto hand = [&] {
      ASSERT_TRUE(sink->Add(records));
      heard_.insert(heard_.end(), records.begin(), records.end());
      records.clear();
    };
    for (int reads = 0; reads < 200 && !testsupport::EndsAs(heard_, GetParam()); ++reads) {
      ASSERT_TRUE(capture.Step(std::chrono::steady_clock::now() + 20ms, records, exchanges, error)) << error;
      hand();
      ASSERT_TRUE(sink->FlushIfDue());
    }
    capture.Finish(records, exchanges);
    hand();
    ASSERT_TRUE(sink->Finish());
    ASSERT_TRUE(testsupport::EndsAs(heard_, GetParam()));
  }

  testsupport::TempFile listen_{"listen.pcapng"};
  exchange::CaptureHeader header_;
  std::vector<exchange::CaptureRecord> heard_;
};

TEST_P(CaptureSinkEnding, EveryFrameAPacketAndTheLastOneKept) {
  const std::string path = listen_.Path();
  ASSERT_NO_FATAL_FAILURE(Listen(path));
  const std::vector<testsupport::FilePacket> packets = testsupport::FilePackets(testsupport::FileBytes(path));
  std::size_t breaks = 0;
  for (const exchange::CaptureRecord& r : heard_) breaks += r.event.kind == protocol::SplitKind::Break;
  const bool trailingBreak = heard_.back().event.kind == protocol::SplitKind::Break;
  EXPECT_EQ(packets.size(), heard_.size() - breaks + (trailingBreak ? 1 : 0));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().flags, GetParam().lastFlags);
  EXPECT_EQ(packets.back().bytes.size(), GetParam().lastBytes);
  // Every break but the last is the flag of the frame right after it.
  for (const testsupport::FilePacket& p : packets) {
    if (p.bytes.empty()) {
      EXPECT_EQ(&p, &packets.back());
    }
  }
}

TEST_P(CaptureSinkEnding, TheSameRecordsGiveTheSameBytesHoweverTheyCome) {
  const std::string path = listen_.Path();
  ASSERT_NO_FATAL_FAILURE(Listen(path));
  // One record a read, each break alone at a read's end.
  const testsupport::TempFile oneByOne("one-by-one.pcapng");
  const std::string one = oneByOne.Path();
  exchange::PcapStatus status;
  const std::unique_ptr<exchange::CaptureSink> sink =
      exchange::CaptureSink::Open(exchange::CaptureSinkSettingsOf(header_, one), status);
  ASSERT_TRUE(sink) << status.reason;
  for (const exchange::CaptureRecord& r : heard_) ASSERT_TRUE(sink->Add(std::span(&r, 1)));
  ASSERT_TRUE(sink->Finish());
  EXPECT_EQ(testsupport::FileBytes(one), testsupport::FileBytes(path));
}

INSTANTIATE_TEST_SUITE_P(Endings, CaptureSinkEnding, ::testing::ValuesIn(testsupport::CaptureEndings),
                         [](const auto& row) { return std::string(row.param.name); });

// The section and the interface say what was listened to; a run's file, with
// no capture header, names its adapter and line the same way.
TEST(CaptureSink, TheFileNamesItsAdapterAndLine) {
  const testsupport::TempFile capture("capture.pcapng");
  const testsupport::TempFile runFile("run.pcapng");
  exchange::CaptureHeader header;
  header.device = "RS485 Simulator A";
  header.line.baud = 115'200;
  header.line.parity = protocol::Parity::Even;
  header.line.stopBits = 1;
  const exchange::CaptureSinkSettings run = exchange::RunSinkSettings(runFile.Path(), header.device, header.line);
  const struct {
    exchange::CaptureSinkSettings settings;
    bool headerText;
  } files[] = {{exchange::CaptureSinkSettingsOf(header, capture.Path()), true}, {run, false}};
  for (const auto& file : files) {
    exchange::PcapStatus status;
    const std::unique_ptr<exchange::CaptureSink> sink = exchange::CaptureSink::Open(file.settings, status);
    ASSERT_TRUE(sink) << status.reason;
    ASSERT_TRUE(sink->Finish());
    const std::vector<std::uint8_t> bytes = testsupport::FileBytes(file.settings.path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("RS485 Simulator A"), std::string::npos) << file.settings.path;
    EXPECT_NE(text.find("RS-485 115200 8E1"), std::string::npos) << file.settings.path;
    EXPECT_EQ(text.find("adapter: RS485 Simulator A") != std::string::npos, file.headerText) << file.settings.path;
  }
}

TEST(CaptureSink, AFileThatCannotBeMadeIsRefusedWithTheReason) {
  exchange::CaptureSinkSettings settings;
  settings.path = "/nonexistent-folder/capture.pcapng";
  exchange::PcapStatus status;
  EXPECT_FALSE(exchange::CaptureSink::Open(settings, status));
  EXPECT_NE(status.reason.find("/nonexistent-folder/capture.pcapng: "), std::string::npos) << status.reason;
}

#ifndef _WIN32
// A fifo whose reader went away (Wireshark stopped its capture) is told once
// and apart from a failed write; the sink then takes no more, quietly.
TEST(CaptureSink, AFifoWhoseReaderLeftIsNoFailedWrite) {
  std::signal(SIGPIPE, SIG_IGN);
  const testsupport::TempFile fifo("capture.fifo");
  ASSERT_EQ(::mkfifo(fifo.Path().c_str(), 0600), 0);
  const int reader = ::open(fifo.Path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  exchange::CaptureSinkSettings settings;
  settings.path = fifo.Path();
  exchange::PcapStatus status;
  const std::unique_ptr<exchange::CaptureSink> sink = exchange::CaptureSink::Open(settings, status);
  ASSERT_TRUE(sink) << status.reason;
  ::close(reader);
  const std::array<std::uint8_t, 3> bytes{0x13, 0xA5, 0x02};
  exchange::PcapPacket packet;
  packet.bytes = bytes;
  ASSERT_TRUE(sink->Add(packet));  // still waiting for the flush
  EXPECT_FALSE(sink->Finish());
  EXPECT_TRUE(sink->ReaderGone());
  EXPECT_TRUE(sink->Add(packet));
}
#endif

}  // namespace
