// When a reply's bytes were on the line, from when the reads took them: the
// same reply is placed the same, however late the thread woke to read it.
#include "exchange/runs/ReplyTiming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using exchange::Arrivals;

// A device's break byte and a 10-byte reply at 250,000 baud 8N2, written at
// zero: byte k (from 0) has ended 584 + 44 k us later, the last at 1024 us.
constexpr auto Character = 44us;
constexpr std::size_t Bytes = 11;
const exchange::SteadyTime Zero{};
std::chrono::microseconds EndOf(std::size_t k) { return 584us + Character * static_cast<int>(k); }

// Reads of each byte as it ends, `late` after it, up to byte `until`; then
// one read of the rest, `lastLate` after the last byte's end.
Arrivals Reads(std::chrono::microseconds late, std::size_t until, std::chrono::microseconds lastLate) {
  Arrivals arrivals;
  for (std::size_t k = 0; k < until; ++k) arrivals.emplace_back(k + 1, Zero + EndOf(k) + late);
  if (until < Bytes) arrivals.emplace_back(Bytes, Zero + EndOf(Bytes - 1) + lastLate);
  return arrivals;
}

struct WakeUpCase {
  const char* what;
  Arrivals arrivals;
  std::chrono::microseconds deadline;
  // Bytes surely there by the deadline, and whether the whole reply was.
  std::size_t comeBy;
  bool wholeInTime;
};

class AReplysWakeUps : public testing::TestWithParam<WakeUpCase> {};

TEST_P(AReplysWakeUps, AreBoundedByWhatTheLineDid) {
  const WakeUpCase& c = GetParam();
  const exchange::SteadyTime deadline = Zero + c.deadline;
  EXPECT_EQ(exchange::ComeBy(c.arrivals, Bytes, deadline, Character), c.comeBy);
  EXPECT_EQ(exchange::EndedBy(c.arrivals, Bytes - 1, Character) <= deadline, c.wholeInTime);
  // No bound is ever earlier than the byte's own end.
  for (std::size_t k = 0; k < Bytes; ++k) EXPECT_GE(exchange::EndedBy(c.arrivals, k, Character), Zero + EndOf(k)) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AReplysWakeUps,
    testing::Values(
        // The timeout (1000 us) falls before the reply's last byte (1024 us):
        // late, whenever the thread woke.
        WakeUpCase{"EachByteAsItEnds", Reads(0us, Bytes, 0us), 1000us, 10, false},
        WakeUpCase{"EachByteAFewMicrosecondsLate", Reads(7us, Bytes, 0us), 1000us, 10, false},
        WakeUpCase{"AllOfItInOneRead300UsLate", Reads(0us, 0, 300us), 1000us, 3, false},
        WakeUpCase{"TheLastBytesInOneReadAfterTheTimeout", Reads(5us, 7, 100us), 1000us, 8, false},
        // A timeout after the last byte: whole in time where a read placed it
        // so, even a late read that brought several bytes.
        WakeUpCase{"InTimeByteByByte", Reads(3us, Bytes, 0us), 1100us, 11, true},
        WakeUpCase{"InTimeTheLastBytesInOneRead", Reads(3us, 6, 20us), 1100us, 11, true},
        // One read after the timeout bounds its last byte by itself only.
        WakeUpCase{"AllOfItInOneReadAfterTheTimeout", Reads(0us, 0, 150us), 1100us, 9, false}),
    [](const testing::TestParamInfo<WakeUpCase>& p) { return std::string(p.param.what); });

// On a line without a line time each byte is bounded by its own read only.
TEST(ReplyTiming, WithoutALineTimeEachByteIsBoundedByItsRead) {
  const Arrivals arrivals = {{3, Zero + 100us}, {11, Zero + 500us}};
  EXPECT_EQ(exchange::EndedBy(arrivals, 2, {}), Zero + 100us);
  EXPECT_EQ(exchange::EndedBy(arrivals, 3, {}), Zero + 500us);
  EXPECT_EQ(exchange::ComeBy(arrivals, 11, Zero + 499us, {}), 3u);
}

}  // namespace
