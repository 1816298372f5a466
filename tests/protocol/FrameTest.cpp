/*
 * Checks how frames are laid out, summed, read back and shown as hex. The older style of call
 * works on shared state: BuildFrame writes to the global OutBuffer and sets FrameLength, and the
 * checksum and the sent line are then worked out from what the buffer holds. The other calls take
 * their bytes as arguments and must give the same frames. OutBuffer keeps its contents from test
 * to test, so tests that look for untouched bytes fill it with a known value first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/Buffers.h"
#include "protocol/Frame.h"
#include "protocol/HexText.h"
#include "protocol/InputError.h"

namespace {

using D2XXUnit::OutBuffer;

// FrameLength is set by BuildFrame, so this gives the frame of the latest call and is of use only
// after one.
std::vector<std::uint8_t> FrameBytes() {
  return {OutBuffer.begin(), OutBuffer.begin() + protocol::FrameLength};
}

// Takes ints and keeps the low eight bits of each, so expected frames can be written as plain hex
// lists.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

struct WorkedFrame {
  int destination, source, transaction, command, extension;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> frame;
};

class WorkedFrames : public ::testing::TestWithParam<WorkedFrame> {};

TEST_P(WorkedFrames, LayoutAndChecksum) {
  const WorkedFrame& w = GetParam();
  // 0xEE stands out from the bytes expected here, so a write past the end of the frame shows.
  OutBuffer.fill(0xEE);
  const int length = protocol::BuildFrame(w.destination, w.source, w.transaction, w.command, w.extension, w.data);
  EXPECT_EQ(length, static_cast<int>(w.frame.size()));
  EXPECT_EQ(protocol::FrameLength, length);
  EXPECT_EQ(FrameBytes(), w.frame);
  // Bytes past the frame keep what was there.
  EXPECT_EQ(OutBuffer[w.frame.size()], 0xEE);
}

// The second frame shows the layout: start A5, length 0C for 10 + 2 data bytes, destination,
// source, transaction, command, the extension 0x1234 low byte first as 34 12, the data, then the
// checksum. The checksum goes the other way round, high byte first.
INSTANTIATE_TEST_SUITE_P(
    Frames, WorkedFrames,
    ::testing::Values(
        WorkedFrame{1, 2, 0, 3, 0, {}, Bytes({0xA5, 0x0A, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x94, 0x82})},
        WorkedFrame{1, 2, 0, 3, 0x1234, Bytes({0x01, 0x02}),
                    Bytes({0xA5, 0x0C, 0x01, 0x02, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x28})},
        WorkedFrame{0, 0, 0, 0, 0, {}, Bytes({0xA5, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8F, 0x92})}));

// Values too large are cut, not refused: 300 is 0x12C and leaves 2C, and the extension 0x12345
// keeps 16 bits, 0x2345.
TEST(BuildFrame, EightBitFieldsTakeTheirLowBits) {
  protocol::BuildFrame(0x101, 0x1FF, 300, 0x2FE, 0x12345, {});
  EXPECT_EQ(OutBuffer[2], 0x01);
  EXPECT_EQ(OutBuffer[3], 0xFF);
  EXPECT_EQ(OutBuffer[4], 0x2C);  // transaction 300
  EXPECT_EQ(OutBuffer[5], 0xFE);
  EXPECT_EQ(OutBuffer[6], 0x45);  // extension low byte first
  EXPECT_EQ(OutBuffer[7], 0x23);
}

// 245 data bytes with 8 before them and 2 of checksum make 255, the most a one-byte length can
// hold. Offset 255 is the first past the frame and must stay as it was.
TEST(BuildFrame, LargestFrameFillsTheLengthField) {
  OutBuffer.fill(0xEE);
  std::vector<std::uint8_t> data(protocol::MaxDataBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(protocol::BuildFrame(1, 2, 3, 4, 5, data), 255);
  EXPECT_EQ(OutBuffer[1], 0xFF);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), OutBuffer.begin() + 8));
  EXPECT_EQ(OutBuffer[255], 0xEE);

  // The checksum sits in the last two bytes: recomputing it over the same
  // frame must give the same bytes.
  const auto hi = OutBuffer[253];
  const auto lo = OutBuffer[254];
  // The two bytes are cleared first, so the old checksum can't pass for the new one if nothing is
  // stored.
  OutBuffer[253] = OutBuffer[254] = 0;
  protocol::ComputeFrameChecksum();
  EXPECT_EQ(OutBuffer[253], hi);
  EXPECT_EQ(OutBuffer[254], lo);
}

// The error carries the refused count, 246, and its text also names the limit. The size must be
// checked before the first write: the buffer is looked at well past where such a frame would end.
TEST(BuildFrame, RefusesMoreDataThanTheLengthFieldCounts) {
  OutBuffer.fill(0xEE);
  const std::vector<std::uint8_t> data(protocol::MaxDataBytes + 1, 0x11);
  try {
    protocol::BuildFrame(1, 2, 3, 4, 5, data);
    FAIL() << "no error";
  } catch (const protocol::DataTooLongError& e) {
    EXPECT_EQ(e.Count(), 246u);
    EXPECT_STREQ(e.what(), "Слишком много данных: 246 байт, в кадр помещается не более 245");
  }
  EXPECT_TRUE(std::all_of(OutBuffer.begin(), OutBuffer.begin() + 300, [](auto b) { return b == 0xEE; }));
}

TEST(ComputeFrameChecksum, CoversStartAndLengthAndReadsTheLengthField) {
  // A frame whose length field says 3: the checksum covers only the start byte
  // and lands on offsets 1 and 2, the high byte over the length field itself.
  OutBuffer.fill(0);
  OutBuffer[0] = 0xA5;
  OutBuffer[1] = 3;
  protocol::ComputeFrameChecksum();
  EXPECT_EQ(OutBuffer[1], 0x87);  // 0xA5 * 211 = 0x87FF, XOR 0xA5 = 0x875A
  EXPECT_EQ(OutBuffer[2], 0x5A);
  EXPECT_EQ(OutBuffer[3], 0x00);

  // A length below 3 leaves no room for a checksum: nothing is stored.
  OutBuffer.fill(0x33);
  OutBuffer[1] = 2;
  protocol::ComputeFrameChecksum();
  EXPECT_TRUE(std::all_of(OutBuffer.begin() + 2, OutBuffer.begin() + 10, [](auto b) { return b == 0x33; }));
}

// The sum is taken over the bytes before the checksum and given as one 16-bit number, whose high
// byte goes first in the frame: 0x9482 is sent as 94 82.
TEST(FrameChecksum, MatchesTheWorkedFrames) {
  EXPECT_EQ(protocol::FrameChecksum(Bytes({0xA5, 0x0A, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00})), 0x9482);
  EXPECT_EQ(protocol::FrameChecksum(Bytes({0xA5, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})), 0x8F92);
  EXPECT_EQ(protocol::FrameChecksum(Bytes({0xA5})), 0x875A);
}

// Any buffer holds a frame the same way OutBuffer does.
TEST(BuildFrameInto, LaysTheSameBytesIntoAnyBuffer) {
  const auto data = Bytes({0x01, 0x02});
  const auto worked = Bytes({0xA5, 0x0C, 0x01, 0x02, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x28});
  std::vector<std::uint8_t> out(16, 0xEE);
  const protocol::FrameHeader header{1, 2, 0, 3, 0x1234};
  EXPECT_EQ(protocol::BuildFrameInto(out, header, data), worked.size());
  EXPECT_TRUE(std::equal(worked.begin(), worked.end(), out.begin()));
  EXPECT_EQ(out[worked.size()], 0xEE);
  EXPECT_EQ(protocol::MakeFrame(header, data), worked);

  // Too small a buffer is refused before anything is written.
  std::vector<std::uint8_t> small(11, 0xEE);
  EXPECT_THROW(protocol::BuildFrameInto(small, header, data), std::length_error);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](auto b) { return b == 0xEE; }));
  EXPECT_THROW(protocol::MakeFrame(header, std::vector<std::uint8_t>(protocol::MaxDataBytes + 1)),
               protocol::DataTooLongError);
}

TEST(ReadFrame, GivesBackTheFieldsAtAGivenPlace) {
  const protocol::FrameHeader header{0x10, 0x03, 0x07, 0x42, 0xBEEF};
  const auto data = Bytes({0xDE, 0xAD});
  // Two bytes before the frame and one after it: the reader must start at the offset it is given
  // and end where the length field says, not at the end of the stream.
  std::vector<std::uint8_t> stream = {0x00, 0x13};
  const std::vector<std::uint8_t> frame = protocol::MakeFrame(header, data);
  stream.insert(stream.end(), frame.begin(), frame.end());
  stream.push_back(0x77);

  const protocol::FrameView view = protocol::ReadFrame(stream, 2);
  ASSERT_EQ(view.state, protocol::FrameState::Whole);
  EXPECT_EQ(view.length, frame.size());
  EXPECT_EQ(view.header, header);
  EXPECT_EQ(std::vector<std::uint8_t>(view.data.begin(), view.data.end()), data);
  EXPECT_EQ(std::vector<std::uint8_t>(view.bytes.begin(), view.bytes.end()), frame);
  EXPECT_TRUE(view.checksumOk);

  // Changes the last checksum byte, at 2 + 12 - 1, and reads again, as the first view's result was
  // worked out before the change.
  stream[2 + frame.size() - 1] ^= 0x01;
  EXPECT_FALSE(protocol::ReadFrame(stream, 2).checksumOk);
}

TEST(ReadFrame, TellsAStartFromAPartAndANonFrame) {
  const std::vector<std::uint8_t> frame = protocol::MakeFrame({1, 2, 0, 3, 0}, Bytes({0x01, 0x02}));
  // Cut at every length: a frame that has started is Partial until its last byte.
  for (std::size_t n = 1; n < frame.size(); ++n) {
    const protocol::FrameView view = protocol::ReadFrame(std::span(frame).first(n));
    EXPECT_EQ(view.state, protocol::FrameState::Partial) << n;
    // With one byte the length field hasn't come yet and the length is given as 0; from two bytes
    // on it is the full 12, though the rest is still to come.
    EXPECT_EQ(view.length, n > protocol::LengthOffset ? frame.size() : 0u) << n;
  }
  EXPECT_EQ(protocol::ReadFrame(frame).state, protocol::FrameState::Whole);
  // Offset 1 holds the length byte, not a start. Reading at the very end gives the same answer and
  // must not touch a byte beyond it.
  EXPECT_EQ(protocol::ReadFrame(frame, 1).state, protocol::FrameState::NoStart);
  EXPECT_EQ(protocol::ReadFrame(frame, frame.size()).state, protocol::FrameState::NoStart);
  // Ten bytes are there, but a length of 9 is below the smallest frame, 10, so this isn't taken
  // for a frame that has yet to end.
  EXPECT_EQ(protocol::ReadFrame(Bytes({0xA5, 0x09, 0, 0, 0, 0, 0, 0, 0, 0})).state, protocol::FrameState::BadLength);
}

TEST(FormatSentLine, ShowsAsManyBytesAsTheLengthFieldSays) {
  protocol::BuildFrame(1, 2, 0, 3, 0x1234, Bytes({0x01, 0x02}));
  EXPECT_EQ(protocol::FormatSentLine(), "A5 0C 01 02 00 03 34 12 01 02 D2 28 ");
  // FrameLength still holds 12 here, so the empty line shows that the count comes from the length
  // byte in the buffer.
  OutBuffer[1] = 0;
  EXPECT_EQ(protocol::FormatSentLine(), "");
}

}  // namespace
