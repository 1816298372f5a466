// The driver layer's capture read: the kernel's error escapes decoded however
// the reads cut them, a real pseudo-terminal read with the error marking on,
// and the simulated bus's exact marks and times.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/Capture.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "protocol/Frame.h"
#include "sim/SimBackend.h"

namespace {

using d2xx::CaptureChunk;
using d2xx::CaptureMark;
using d2xx::CaptureMarkKind;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct EscapeCase {
  const char* name;
  Bytes stream;
  bool parityOn;
  Bytes bytes;
  std::vector<CaptureMark> marks;
};

class KernelEscapes : public ::testing::TestWithParam<EscapeCase> {};

// Cut in two at every place, and fed a byte at a time: the same result.
TEST_P(KernelEscapes, DecodeTheSameInAnyCut) {
  const EscapeCase& c = GetParam();
  for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
    d2xx::ErrorMarkDecoder decoder;
    CaptureChunk chunk;
    decoder.Decode(c.stream.data(), cut, c.parityOn, chunk);
    decoder.Decode(c.stream.data() + cut, c.stream.size() - cut, c.parityOn, chunk);
    EXPECT_EQ(chunk.bytes, c.bytes) << "cut at " << cut;
    EXPECT_EQ(chunk.marks, c.marks) << "cut at " << cut;
    EXPECT_EQ(decoder.Held(), 0u);
  }
  d2xx::ErrorMarkDecoder decoder;
  CaptureChunk chunk;
  for (const std::uint8_t b : c.stream) decoder.Decode(&b, 1, c.parityOn, chunk);
  EXPECT_EQ(chunk.bytes, c.bytes);
  EXPECT_EQ(chunk.marks, c.marks);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, KernelEscapes,
    ::testing::Values(
        EscapeCase{"PlainBytes", {0xA5, 0x0C, 0x01}, false, {0xA5, 0x0C, 0x01}, {}},
        EscapeCase{"RealFfDoubled", {0x01, 0xFF, 0xFF, 0x02}, false, {0x01, 0xFF, 0x02}, {}},
        EscapeCase{"Break", {0x01, 0xFF, 0x00, 0x00, 0xA5}, false, {0x01, 0xA5}, {{1, CaptureMarkKind::Break}}},
        EscapeCase{"BreakAtTheEnd", {0x01, 0xFF, 0x00, 0x00}, false, {0x01}, {{1, CaptureMarkKind::Break}}},
        EscapeCase{"FramingError", {0xFF, 0x00, 0x37, 0x02}, false, {0x37, 0x02},
                   {{0, CaptureMarkKind::FramingError}}},
        EscapeCase{"ParityErrorOnAParityLine", {0x05, 0xFF, 0x00, 0x37}, true, {0x05, 0x37},
                   {{1, CaptureMarkKind::ParityError}}},
        EscapeCase{"ErroredFf", {0xFF, 0x00, 0xFF}, false, {0xFF}, {{0, CaptureMarkKind::FramingError}}},
        EscapeCase{"TwoBreaksAndAnFf", {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, false, {0xFF},
                   {{0, CaptureMarkKind::Break}, {0, CaptureMarkKind::Break}}},
        // Not an escape the kernel makes: both bytes kept as they came.
        EscapeCase{"StrayFf", {0xFF, 0x41}, false, {0xFF, 0x41}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// A pseudo-terminal's far side, as the bus: what it writes, the port reads.
class PtyCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend([] { return std::vector<d2xx::SerialPortDescription>{}; }));
    std::string name = ptsname(master_);
    ASSERT_EQ(d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &handle_), d2xx::status::Ok);
  }
  void TearDown() override {
    if (handle_) d2xx::FT_Close(handle_);
    d2xx::InstallBackend(nullptr);
    if (master_ >= 0) close(master_);
  }
  void Send(const Bytes& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Reads until `want` bytes or marks came, or a second passed; at least once,
  // so ReadAll(0) turns the capture's error marking on before anything is sent.
  CaptureChunk ReadAll(std::size_t want) {
    CaptureChunk all;
    const auto end = std::chrono::steady_clock::now() + 1s;
    do {
      CaptureChunk chunk;
      EXPECT_EQ(d2xx::ReadCapture(handle_, std::chrono::steady_clock::now() + 50ms, 4096, &chunk), d2xx::status::Ok);
      for (CaptureMark m : chunk.marks) all.marks.push_back({m.at + all.bytes.size(), m.kind});
      all.bytes.insert(all.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
    } while (all.bytes.size() + all.marks.size() < want && std::chrono::steady_clock::now() < end);
    return all;
  }

  int master_ = -1;
  d2xx::FT_HANDLE handle_ = nullptr;
};

TEST_F(PtyCapture, ErrorMarkingIsOnAndARealFfStaysOneByte) {
  // A pseudo-terminal has no line to break or to garble: the capture says
  // it cannot mark either.
  d2xx::CaptureMarks marks{};
  ASSERT_EQ(d2xx::GetCaptureMarks(handle_, &marks), d2xx::status::Ok);
  EXPECT_EQ(marks, d2xx::CaptureMarks::None);
  // The kernel doubles each 0xFF once the capture has turned the marking on;
  // bytes that look like its escapes are plain bytes on the line.
  ReadAll(0);
  Send({0x01, 0xFF, 0x02, 0xFF, 0x00, 0x00, 0xA5});
  const CaptureChunk got = ReadAll(7);
  EXPECT_EQ(got.bytes, (Bytes{0x01, 0xFF, 0x02, 0xFF, 0x00, 0x00, 0xA5}));
  EXPECT_TRUE(got.marks.empty());
}

TEST_F(PtyCapture, ABreakFromTheFarSideIsAMark) {
  ReadAll(0);
  Send({0x11});
  ASSERT_EQ(tcsendbreak(master_, 0), 0);
  Send({0x22});
  const CaptureChunk got = ReadAll(3);
  EXPECT_EQ(got.bytes, (Bytes{0x11, 0x22}));
  if (got.marks.empty()) GTEST_SKIP() << "this kernel's pseudo-terminals carry no break";
  EXPECT_EQ(got.marks, (std::vector<CaptureMark>{{1, CaptureMarkKind::Break}}));
}

// What a writer puts on a pseudo-terminal for a break: one 0x00 byte, as the
// break ends, right before the frame (a break held and let go without a
// frame is the byte alone; letting go of none writes nothing).
TEST_F(PtyCapture, ABreakReachesTheFarSideAsOneZeroByte) {
  Bytes frame = protocol::MakeFrame({1, 16, 7, 3, 0}, {});
  ASSERT_EQ(d2xx::FT_SetBreakOff(handle_), d2xx::status::Ok);
  ASSERT_EQ(d2xx::FT_SetBreakOn(handle_), d2xx::status::Ok);
  ASSERT_EQ(d2xx::FT_SetBreakOff(handle_), d2xx::status::Ok);
  d2xx::DWORD written = 0;
  ASSERT_EQ(d2xx::FT_Write(handle_, frame.data(), static_cast<d2xx::DWORD>(frame.size()), &written), d2xx::status::Ok);
  Bytes heard(64);
  Bytes all;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (all.size() < frame.size() + 1 && std::chrono::steady_clock::now() < end) {
    pollfd in{master_, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    const ssize_t n = read(master_, heard.data(), heard.size());
    if (n > 0) all.insert(all.end(), heard.begin(), heard.begin() + n);
  }
  Bytes expected{0x00};
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(all, expected);
}

// The simulated bus on a clock the test moves: the other master's break, its
// request byte by byte with the time the last one ended, and the same traffic
// garbled at another line setting.
class SimCapture : public ::testing::Test {
 protected:
  void Open(d2xx::USHORT divisor) {
    auto backend = std::make_unique<sim::SimBackend>([this] { return now_; });
    backend->AddAdapter("A", {1});
    d2xx::InstallBackend(std::move(backend));
    char name[] = "A";
    ASSERT_EQ(d2xx::FT_OpenEx(name, d2xx::OpenByDescription, &handle_), d2xx::status::Ok);
    ASSERT_EQ(d2xx::FT_SetDivisor(handle_, divisor), d2xx::status::Ok);
    ASSERT_EQ(d2xx::FT_SetDataCharacteristics(handle_, d2xx::EightDataBits, d2xx::TwoStopBits, d2xx::NoParity),
              d2xx::status::Ok);
  }
  void TearDown() override { d2xx::InstallBackend(nullptr); }
  CaptureChunk ReadAt(sim::TimePoint at) {
    now_ = at;
    CaptureChunk chunk;
    EXPECT_EQ(d2xx::ReadCapture(handle_, std::chrono::steady_clock::now(), 4096, &chunk), d2xx::status::Ok);
    return chunk;
  }

  sim::TimePoint start_ = sim::Clock::now();
  sim::TimePoint now_ = start_;
  d2xx::FT_HANDLE handle_ = nullptr;
};

TEST_F(SimCapture, MarksAndTimesAreExact) {
  Open(sim::SimBackend::BusDivisor);
  EXPECT_TRUE(ReadAt(start_).bytes.empty());  // the master starts now; its break ends 1 ms later
  const sim::TimePoint requestStart = start_ + 1ms;
  const CaptureChunk first = ReadAt(requestStart + sim::ByteTime * 5 + 10us);
  EXPECT_EQ(first.marks, (std::vector<CaptureMark>{{0, CaptureMarkKind::Break}}));
  ASSERT_EQ(first.bytes.size(), 5u);
  EXPECT_EQ(first.bytes[0], protocol::FrameStart);
  EXPECT_EQ(first.arrival, requestStart + sim::ByteTime * 5);
  const CaptureChunk rest = ReadAt(requestStart + sim::ByteTime * 40);
  EXPECT_TRUE(rest.marks.empty());
  Bytes request = first.bytes;
  request.insert(request.end(), rest.bytes.begin(), rest.bytes.end());
  ASSERT_EQ(request.size(), protocol::FrameSize(2));  // never across the pause before the reply
  EXPECT_TRUE(protocol::ChecksumMatches(request));
  EXPECT_EQ(protocol::ReadFrame(request).header.destination, 1);
  EXPECT_EQ(rest.arrival, requestStart + sim::ByteTime * static_cast<int>(request.size()));
  // The device's break and reply follow.
  const CaptureChunk reply = ReadAt(requestStart + 10ms);
  EXPECT_EQ(reply.marks, (std::vector<CaptureMark>{{0, CaptureMarkKind::Break}}));
  EXPECT_TRUE(protocol::ChecksumMatches(reply.bytes));
  EXPECT_EQ(protocol::ReadFrame(reply.bytes).header.source, 1);
}

TEST_F(SimCapture, AnotherLineSettingHearsGarbleWithFramingErrors) {
  Open(sim::SimBackend::BusDivisor + 1);
  ReadAt(start_);
  const CaptureChunk chunk = ReadAt(start_ + 1ms + sim::ByteTime * 12);
  ASSERT_EQ(chunk.bytes.size(), protocol::FrameSize(2));
  EXPECT_NE(chunk.bytes[0], protocol::FrameStart);
  std::size_t errors = 0;
  for (const CaptureMark& m : chunk.marks) errors += m.kind == CaptureMarkKind::FramingError;
  EXPECT_GT(errors, 0u);
}

}  // namespace
