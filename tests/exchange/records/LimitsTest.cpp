/*
 * Checks that ParseNumber takes decimal or 0x-prefixed hex up to and including the limit, and
 * gives no value for signs, spaces or missing digits.
 */
#include "exchange/records/Limits.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseNumber, DecimalAndHexWithinTheLimit) {
  EXPECT_EQ(exchange::ParseNumber("255", 255), 255u);
  EXPECT_EQ(exchange::ParseNumber("0xff", 255), 255u);
  EXPECT_EQ(exchange::ParseNumber("0X1F", 255), 31u);
  for (const char* bad : {"256", "", "0x", "+1", "-1", " 1", "1 ", "1e3", "0x1G", "99999999999"}) {
    EXPECT_FALSE(exchange::ParseNumber(bad, 255).has_value()) << bad;
  }
}

}  // namespace
