// A capture record's text line, byte for byte, for every kind of record:
// times at their longest and rounded halfway, no gap on the first record,
// the widest header, partial frames and noise with their bytes, breaks with
// their marks, and every flag. The lines are written in place for speed;
// these are the lines they must stay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/capture/CaptureFields.h"
#include "protocol/Frame.h"

namespace {

using protocol::FrameVerdict;
using protocol::SplitKind;
using Bytes = std::vector<std::uint8_t>;

struct LineCase {
  const char* name;
  SplitKind kind;
  FrameVerdict verdict;
  Bytes bytes;
  std::int64_t startNs;
  std::int64_t gapNs;  // below 0: none (the first record)
  bool breakBefore;
  bool framingError;
  bool parityError;
  std::uint32_t breaks;
  const char* line;
};

Bytes Frame(Bytes data, std::uint8_t to, std::uint8_t from, std::uint8_t transaction, std::uint16_t extension) {
  return protocol::MakeFrame({to, from, transaction, 3, extension}, data);
}

Bytes Cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

class CaptureLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CaptureLine, IsWrittenAsItWas) {
  const LineCase& c = GetParam();
  exchange::CaptureRecord r;
  r.event.kind = c.kind;
  r.event.verdict = c.verdict;
  r.event.bytes = c.bytes;
  r.event.start = std::chrono::nanoseconds(c.startNs);
  r.event.end = r.event.start + std::chrono::microseconds(616);
  if (c.gapNs >= 0) r.event.gap = std::chrono::nanoseconds(c.gapNs);
  r.event.breakBefore = c.breakBefore;
  r.event.framingError = c.framingError;
  r.event.parityError = c.parityError;
  r.event.breaks = c.breaks;
  EXPECT_EQ(exchange::CaptureRecordText(r), c.line);
  // Appended to a block, the same line after what the block held.
  std::string block = "before\n";
  exchange::AppendCaptureRecordText(block, r);
  EXPECT_EQ(block, std::string("before\n") + c.line);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, CaptureLine,
    ::testing::Values(
        LineCase{"FrameWithData", SplitKind::Frame, FrameVerdict::Ok, Frame({0x00, 0x2A, 0x13, 0x37}, 1, 16, 183, 0),
                 1'234'567'890, 44'000, false, false, false, 0,
                 "    1.234568 +    0.044 ms  ok           16 -> 1    tr 183  cmd 3    ext 0      data 00 2A 13 37\n"},
        LineCase{"FirstRecordHasNoGap", SplitKind::Frame, FrameVerdict::Ok, Frame({}, 16, 1, 7, 513), 0, -1, true,
                 false, false, 0,
                 "    0.000000               ok            1 -> 16   tr 7    cmd 3    ext 513    [break-before]\n"},
        LineCase{"WidestHeader", SplitKind::Frame, FrameVerdict::BadChecksum, Frame({0xFF}, 255, 254, 253, 65535),
                 604'800'000'000'500, 1'500, true, true, true, 0,
                 "604800.000001 +    0.002 ms  bad-checksum 254 -> 255  tr 253  cmd 3    ext 65535  data FF  "
                 "[break-before framing-error parity-error]\n"},
        LineCase{"Partial", SplitKind::Frame, FrameVerdict::Partial, Cut(Frame({9, 9}, 1, 2, 3, 4), 5), 999'999'500,
                 500, false, true, false, 0,
                 "    1.000000 +    0.001 ms  partial     5 bytes: A5 0C 01 02 03  [framing-error]\n"},
        LineCase{"NoiseByte", SplitKind::Noise, FrameVerdict::Ok, {0x13}, -1'500, 0, false, false, true, 0,
                 "   -0.000002 +    0.000 ms  noise       1 byte: 13  [parity-error]\n"},
        LineCase{"NoiseRun", SplitKind::Noise, FrameVerdict::Ok, {0xA5, 0x02, 0x00}, -2'000'000'500, 123'456'789,
                 false, false, false, 0, "   -2.000001 +  123.457 ms  noise       3 bytes: A5 02 00\n"},
        LineCase{"Break", SplitKind::Break, FrameVerdict::Ok, {}, 9'007'199'254'740'993, 2'500'000, false, false,
                 false, 1, "9007199.254741 +    2.500 ms  break\n"},
        LineCase{"BreakOfMarks", SplitKind::Break, FrameVerdict::Ok, {0x00}, 12'345'678'500, 999'999'499, false,
                 false, false, 3, "   12.345678 +  999.999 ms  break       3 marks\n"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
