// Capture reads on the vendor library: the chip's line status after each read
// marks a break or an error at the start of what the read brought in; a
// library without the status query reads bytes only, and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/Capture.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "tests/device/d2xx/FakeFtd2xxControl.h"

namespace {

using d2xx::CaptureMark;
using d2xx::CaptureMarkKind;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class VendorCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.AddAdapter("FT232R USB UART");
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(FAKE_FTD2XX);
    ASSERT_TRUE(loaded.Ok()) << loaded.Failure();
    d2xx::InstallBackend(std::move(*loaded));
    char name[] = "FT232R USB UART";
    ASSERT_EQ(d2xx::FT_OpenEx(name, d2xx::OpenByDescription, &handle_), d2xx::status::Ok);
  }
  void TearDown() override { d2xx::InstallBackend(nullptr); }
  d2xx::CaptureChunk Read() {
    d2xx::CaptureChunk chunk;
    EXPECT_EQ(d2xx::ReadCapture(handle_, std::chrono::steady_clock::now() + 20ms, 4096, &chunk), d2xx::status::Ok);
    return chunk;
  }

  testsupport::FakeFtd2xx fake_{FAKE_FTD2XX};
  d2xx::FT_HANDLE handle_ = nullptr;
};

TEST_F(VendorCapture, TheLineStatusMarksTheRead) {
  d2xx::CaptureMarks marks{};
  ASSERT_EQ(d2xx::GetCaptureMarks(handle_, &marks), d2xx::status::Ok);
  EXPECT_EQ(marks, d2xx::CaptureMarks::PerRead);

  fake_.QueueReadable({0xA5, 0x0C});
  d2xx::CaptureChunk plain = Read();
  EXPECT_EQ(plain.bytes, (Bytes{0xA5, 0x0C}));
  EXPECT_TRUE(plain.marks.empty());

  // The chip hands a break over as a 0x00 byte with the break bit.
  fake_.QueueReadable({0x00, 0xA5});
  fake_.SetLineStatus(d2xx::LineStatusBreak | d2xx::LineStatusFramingError);
  const d2xx::CaptureChunk broken = Read();
  EXPECT_EQ(broken.bytes, (Bytes{0x00, 0xA5}));
  EXPECT_EQ(broken.marks,
            (std::vector<CaptureMark>{{0, CaptureMarkKind::Break}, {0, CaptureMarkKind::FramingError}}));
  // A status is told once.
  fake_.QueueReadable({0x01});
  EXPECT_TRUE(Read().marks.empty());
}

TEST(LineStatus, MarksByBit) {
  struct Case {
    std::uint32_t line;
    Bytes bytes;
    std::vector<CaptureMark> marks;
  };
  const Case cases[] = {
      {0, {1}, {}},
      {d2xx::LineStatusBreak, {}, {{0, CaptureMarkKind::Break}}},
      {d2xx::LineStatusParityError, {7, 8}, {{0, CaptureMarkKind::ParityError}}},
      // No byte, no byte to blame for an error.
      {d2xx::LineStatusFramingError, {}, {}},
      // The overrun and modem bits say nothing of the stream.
      {0x02, {1}, {}},
  };
  for (const Case& c : cases) {
    d2xx::CaptureChunk chunk;
    chunk.bytes = c.bytes;
    d2xx::AddLineStatusMarks((c.line << 8) | 0xF0, chunk);
    EXPECT_EQ(chunk.marks, c.marks) << "line status " << c.line;
  }
}

}  // namespace
