/*
 * Pins how typed hex text becomes bytes, how a received reply becomes a line of hex, and how
 * single fields are previewed and read. Tables of cases feed parameterized tests: a struct holds
 * input and expected result, and one body runs for each row. The reply tests go through the global
 * InBuffer, so they set its contents before they call FormatReplyLine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/Buffers.h"
#include "device/ByteToHex.h"
#include "protocol/HexText.h"
#include "protocol/InputError.h"

namespace {

using D2XXUnit::InBuffer;

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

struct ParseCase {
  const char* text;
  std::vector<std::uint8_t> bytes;
};

class ParseData : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseData, Bytes) { EXPECT_EQ(protocol::ParseDataText(GetParam().text), GetParam().bytes); }

// A space ends a value, and the value is the two characters just before it. In "01 02\r\n03 " the
// spaces stand after 01 and 03, so 02 is dropped without an error; with a space before the line
// break it counts.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseData,
    ::testing::Values(ParseCase{"", {}},                                  //
                      ParseCase{"0A1B", {}},                              // no space: no value
                      ParseCase{"0A 1b FF ", Bytes({0x0A, 0x1B, 0xFF})},  // either case
                      ParseCase{"0A 1B", Bytes({0x0A})},                  // last value without its space
                      ParseCase{"01 02 \r\n03 ", Bytes({0x01, 0x02, 0x03})},
                      ParseCase{"01 02\r\n03 ", Bytes({0x01, 0x03})},
                      ParseCase{"123 ", Bytes({0x23})},  // only the two characters before the space
                      ParseCase{"xyz00 \t", Bytes({0x00})},
                      ParseCase{"ЖЖ0a ", Bytes({0x0A})}));

struct ParseErrorCase {
  std::string text;
  std::string message;
};

class ParseDataErrors : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(ParseDataErrors, NameTheConvertedText) {
  try {
    protocol::ParseDataText(GetParam().text);
    FAIL() << "no error for \"" << GetParam().text << "\"";
  } catch (const protocol::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// The message quotes '$' and the two characters that were tried. In "01  02 " the second space
// follows "1 ", and that pair fails. With fewer than two characters before the space, the pair
// starts at the beginning of the text and can take in the space itself, as in "5 ".
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDataErrors,
    ::testing::Values(ParseErrorCase{"5 ", "'$5 ' is not a valid integer value"},
                      ParseErrorCase{"01 5 ", "'$ 5' is not a valid integer value"},
                      ParseErrorCase{"01  02 ", "'$1 ' is not a valid integer value"},
                      ParseErrorCase{" 01 ", "'$ 0' is not a valid integer value"},
                      ParseErrorCase{" ", "'$ ' is not a valid integer value"},
                      ParseErrorCase{"0G ", "'$0G' is not a valid integer value"},
                      ParseErrorCase{"01\r\n5 ", "'$\n5' is not a valid integer value"},
                      // Positions count characters, so the message keeps whole letters.
                      ParseErrorCase{"01 Ж5 ", "'$Ж5' is not a valid integer value"},
                      ParseErrorCase{"Ж ", "'$Ж ' is not a valid integer value"},
                      ParseErrorCase{"ЖЯ ", "'$ЖЯ' is not a valid integer value"}));

TEST(ParseDataText, CountsEveryValueButStoresOnlyWhatFits) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += iotst::ByteToHex(static_cast<std::uint8_t>(i)) + " ";
  // Only the first five of these ten bytes are offered as room; the others must keep 0xEE, which
  // shows that nothing is written past the span.
  std::vector<std::uint8_t> out(10, 0xEE);
  const std::span<std::uint8_t> room(out.data(), 5);
  EXPECT_EQ(protocol::ParseDataText(text, room), 300u);
  EXPECT_EQ(out, Bytes({0, 1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // A bad value past what fits is still found.
  text += "zz ";
  EXPECT_THROW(protocol::ParseDataText(text, room), protocol::ConversionError);
}

struct ReplyCase {
  const char* name;
  std::vector<std::uint8_t> received;
  std::string line;
};

class ReplyLine : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyLine, FromTheReceiveBuffer) {
  // InBuffer outlives each test, so bytes of an earlier case would show up in a later one. A
  // length byte reaches at most index 255, hence 256 cleared bytes.
  std::fill_n(InBuffer.begin(), 256, std::uint8_t{0});
  std::copy(GetParam().received.begin(), GetParam().received.end(), InBuffer.begin());
  EXPECT_EQ(protocol::FormatReplyLine(), GetParam().line);
}

// InBuffer[2] is the length, and the line shows that many bytes from InBuffer[1] on.
// ShortReplyShowsZeros gives 0x0C, twelve, but only ten bytes follow the first, so two cleared
// zeros fill the line.
INSTANTIATE_TEST_SUITE_P(
    Buffers, ReplyLine,
    ::testing::Values(
        ReplyCase{"LeadingByteNotShown", Bytes({0x00, 0xA5, 0x0A, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x94, 0x82}),
                  "A5 0A 01 02 00 03 00 00 94 82 "},
        ReplyCase{"NothingReceived", {}, ""},
        ReplyCase{"ShortReplyShowsZeros", Bytes({0x00, 0xA5, 0x0C, 0x01, 0x02, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02}),
                  "A5 0C 01 02 00 03 34 12 01 02 00 00 "},
        ReplyCase{"LengthOnlyCounts", Bytes({0xFF, 0x11, 0x02, 0x33, 0x44}), "11 02 "},
        ReplyCase{"LengthOne", Bytes({0x00, 0x7E, 0x01}), "7E "}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ReplyLine, LongestLengthStaysInsideTheClearedArea) {
  InBuffer.fill(0xAB);
  InBuffer[2] = 0xFF;
  const std::string line = protocol::FormatReplyLine();
  // Length 255 shows InBuffer[1] to InBuffer[255], each as two digits and a space: 765 characters.
  EXPECT_EQ(line.size(), 255u * 3);
  EXPECT_EQ(line.substr(0, 9), "AB FF AB ");
}

TEST(Previews, HexDigitsWithLeadingZeros) {
  EXPECT_EQ(protocol::BytePreview(10), "$0A");
  EXPECT_EQ(protocol::BytePreview(0), "$00");
  EXPECT_EQ(protocol::BytePreview(255), "$FF");
  EXPECT_EQ(protocol::WordPreview(65535), "$FFFF");
  EXPECT_EQ(protocol::WordPreview(0), "$0000");
  EXPECT_EQ(protocol::WordPreview(4660), "$1234");
  EXPECT_EQ(iotst::ByteToHex(0x9C), "9C");
}

TEST(ReadFieldValue, DecimalOnly) {
  EXPECT_EQ(protocol::ReadFieldValue("000"), 0);
  EXPECT_EQ(protocol::ReadFieldValue("1"), 1);
  EXPECT_EQ(protocol::ReadFieldValue("00300"), 300);
  EXPECT_EQ(protocol::ReadFieldValue("70000"), 70000);
  // Lone signs, surrounding spaces and hex prefixes are refused, not skipped, and the last number
  // is too large for 32 bits.
  for (const char* bad : {"", " 5", "5 ", "12a", "+", "-", "+-1", "$FF", "0x10", "99999999999"}) {
    try {
      protocol::ReadFieldValue(bad);
      ADD_FAILURE() << "no error for \"" << bad << "\"";
    } catch (const protocol::ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

}  // namespace
