// Line settings as people type them, and the times they make.
#include "protocol/Line.h"

#include <gtest/gtest.h>

namespace {

using protocol::Parity;

// An empty framing means that the text must be refused; bits is then not looked at.
struct FramingCase {
  const char* text;
  std::optional<protocol::Framing> framing;
  std::uint32_t bits;  // a character's bits on the line
};

// The fixture has the same name as protocol::Framing, so the protocol type is written with its
// namespace here.
class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ParsesWhatPeopleWriteAndNothingElse) {
  const FramingCase& c = GetParam();
  const std::optional<protocol::Framing> got = protocol::ParseFraming(c.text);
  EXPECT_EQ(got, c.framing);
  if (!got) return;
  protocol::LineSetting line;
  protocol::ApplyFraming(line, *got);
  EXPECT_EQ(line.BitsPerCharacter(), c.bits);
  // Input may be in either case, but FramingText writes capitals: 8o1 comes back as 8O1.
  std::string upper = c.text;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(protocol::FramingText(line), upper);
}

// A character takes one start bit, the data bits, a parity bit unless the letter is N, and the
// stop bits: 7M2 is 1 + 7 + 1 + 2 = 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    testing::Values(FramingCase{"8N1", protocol::Framing{8, Parity::None, 1}, 10},
                    FramingCase{"8N2", protocol::Framing{8, Parity::None, 2}, 11},
                    FramingCase{"8E1", protocol::Framing{8, Parity::Even, 1}, 11},
                    FramingCase{"8o1", protocol::Framing{8, Parity::Odd, 1}, 11},
                    FramingCase{"7E1", protocol::Framing{7, Parity::Even, 1}, 10},
                    FramingCase{"7M2", protocol::Framing{7, Parity::Mark, 2}, 11},
                    FramingCase{"8S1", protocol::Framing{8, Parity::Space, 1}, 11},
                    FramingCase{"9N1", std::nullopt, 0}, FramingCase{"5N1", std::nullopt, 0},
                    FramingCase{"8X1", std::nullopt, 0}, FramingCase{"8N3", std::nullopt, 0},
                    FramingCase{"8N", std::nullopt, 0}, FramingCase{"8N1 ", std::nullopt, 0},
                    FramingCase{"", std::nullopt, 0}));

TEST(LineTime, FollowsTheRateAndTheFraming) {
  protocol::LineSetting slow;
  slow.baud = 9600;
  protocol::ApplyFraming(slow, *protocol::ParseFraming("8N1"));
  // Ten bits at 9600 baud last 1041.67 microseconds, given as 1042. LineTime(96) is 960 bits,
  // exactly 100 ms, so it cannot be 96 rounded byte times, which would make 100.032 ms.
  EXPECT_EQ(slow.ByteTime(), std::chrono::microseconds(1042));
  EXPECT_EQ(slow.LineTime(96), std::chrono::milliseconds(100));
  EXPECT_EQ(protocol::WindowLine.ByteTime(), std::chrono::microseconds(44));
}

TEST(Direction, NamesRoundTrip) {
  for (const char* name : {"auto", "kernel", "rts", "rts-inverted"}) {
    const std::optional<protocol::Direction> d = protocol::ParseDirection(name);
    ASSERT_TRUE(d) << name;
    EXPECT_EQ(protocol::DirectionName(*d), name);
  }
  // Names are matched exactly: capitals and empty text give no direction.
  EXPECT_FALSE(protocol::ParseDirection("RTS"));
  EXPECT_FALSE(protocol::ParseDirection(""));
}

}  // namespace
