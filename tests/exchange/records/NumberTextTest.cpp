// Record numbers written without printf give printf's own bytes: times in
// seconds and milliseconds with their rounding (halfway cases, negative times
// that round to zero, values too big for a double to hold exactly), padded
// and aligned integers, zero-padded fields.
#include "exchange/records/NumberText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

std::string Printf(const char* format, double value, int width, int decimals) {
  char text[128];
  std::snprintf(text, sizeof text, format, width, decimals, value);
  return text;
}

std::string Fixed(std::int64_t value, std::int64_t perUnit, int decimals, int width) {
  char text[128];
  return std::string(text, exchange::PutFixed(text, value, perUnit, decimals, width));
}

TEST(NumberText, FixedPointIsPrintfsForSecondsAndMilliseconds) {
  const std::vector<std::int64_t> values = {
      0, 1, 499, 500, 501, 999, 1000, 1500, 2500, 1'000'000'000, 1'234'567'890, 999'999'499, 999'999'500,
      999'999'501, 12'345'678'500, 3'600'000'000'500, -1, -499, -500, -501, -1'500, -2'000'000'500,
      604'800'000'000'000,           // a week of nanoseconds
      9'007'199'254'740'993,         // beyond what a double holds exactly
      std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min() + 1};
  for (const std::int64_t v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Fixed(v, 1'000'000'000, 6, 12), Printf("%*.*f", static_cast<double>(v) / 1e9, 12, 6));
    EXPECT_EQ(Fixed(v, 1'000'000, 3, 9), Printf("%*.*f", static_cast<double>(v) / 1e6, 9, 3));
  }
  // Every halfway nanosecond count in a range, where the double decides.
  for (std::int64_t v = 500; v < 200'000'000; v += 1'000'017) {
    const std::int64_t half = v / 1000 * 1000 + 500;
    ASSERT_EQ(Fixed(half, 1'000'000'000, 6, 12), Printf("%*.*f", static_cast<double>(half) / 1e9, 12, 6)) << half;
  }
}

struct IntegerCase {
  std::uint64_t value;
  int width;
};

TEST(NumberText, IntegersArePrintfs) {
  for (const IntegerCase c : {IntegerCase{0, 3}, {7, 3}, {255, 3}, {1234, 3}, {65535, 5}, {1, 5}, {42, 0},
                              {std::numeric_limits<std::uint64_t>::max(), 5}}) {
    SCOPED_TRACE(c.value);
    char text[64];
    char expected[64];
    std::snprintf(expected, sizeof expected, "%*llu", c.width, static_cast<unsigned long long>(c.value));
    EXPECT_EQ(std::string(text, exchange::PutPadded(text, c.value, c.width)), expected);
    std::snprintf(expected, sizeof expected, "%-*llu", c.width, static_cast<unsigned long long>(c.value));
    EXPECT_EQ(std::string(text, exchange::PutPadded(text, c.value, c.width, true)), expected);
    std::snprintf(expected, sizeof expected, "%0*llu", c.width, static_cast<unsigned long long>(c.value));
    EXPECT_EQ(std::string(text, exchange::PutZeroPadded(text, c.value, c.width)), expected);
  }
  char text[64];
  EXPECT_EQ(std::string(text, exchange::PutNumber(text, -123)), "-123");
  EXPECT_EQ(std::string(text, exchange::PutLeftAligned(text, "ok", 12)), "ok          ");
  EXPECT_EQ(std::string(text, exchange::PutLeftAligned(text, "bad-checksum!", 12)), "bad-checksum!");
}

}  // namespace
