// When answers go on the line: each device on its own clock, overlaps of two
// devices counted, nothing held behind another device's late answer.
#include "sim/AnswerScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using std::chrono::microseconds;

const sim::TimePoint T0 = sim::TimePoint{} + std::chrono::seconds(1);

struct Placing {
  std::uint8_t device;
  std::int64_t heardUs;
  std::int64_t delayUs;
  std::int64_t lengthUs;
  // What the scheduler must make of it.
  std::int64_t startUs;
  bool overlaps;
};

struct ScheduleCase {
  std::string what;
  std::vector<Placing> placings;
};

class Schedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, PlacesEachAnswerOnItsDevicesClock) {
  sim::AnswerScheduler scheduler;
  std::uint64_t overlaps = 0;
  for (const Placing& p : GetParam().placings) {
    const sim::AnswerSlot slot =
        scheduler.Place(p.device, T0 + microseconds(p.heardUs), microseconds(p.delayUs), microseconds(p.lengthUs));
    EXPECT_EQ(slot.start, T0 + microseconds(p.startUs)) << "device " << int(p.device) << " heard at " << p.heardUs;
    EXPECT_EQ(slot.end, slot.start + microseconds(p.lengthUs));
    EXPECT_EQ(slot.overlaps, p.overlaps) << "device " << int(p.device) << " heard at " << p.heardUs;
    overlaps += p.overlaps;
  }
  EXPECT_EQ(scheduler.Overlaps(), overlaps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Schedule,
    testing::Values(
        ScheduleCase{"OnTime", {{1, 0, 100, 500, 100, false}, {1, 10'000, 100, 500, 10'100, false}}},
        // Asked again while it still talks: it finishes first.
        ScheduleCase{"OneDeviceInTurn", {{1, 0, 100, 500, 100, false}, {1, 200, 100, 500, 600, false}}},
        // Device 1 is 100 ms late; device 5, asked after it, answers at once,
        // and device 1's next answer still comes after its late one.
        ScheduleCase{"ALateDeviceHoldsNoOtherBack",
                     {{1, 0, 100'100, 500, 100'100, false},
                      {5, 21'000, 100, 500, 21'100, false},
                      {5, 42'000, 100, 500, 42'100, false},
                      {1, 63'000, 100, 500, 100'600, false}}},
        // Two devices on the line at once overlap there; the third, after
        // both, does not.
        ScheduleCase{"TwoDevicesMeet",
                     {{1, 0, 100, 500, 100, false}, {3, 300, 100, 500, 400, true}, {2, 1'000, 0, 500, 1'000, false}}},
        ScheduleCase{"ALateAnswerMeetsAPromptOne",
                     {{1, 0, 50'000, 500, 50'000, false}, {2, 49'800, 100, 500, 49'900, true}}},
        ScheduleCase{"EndToEndIsNoOverlap", {{1, 0, 0, 500, 0, false}, {2, 100, 400, 500, 500, false}}}),
    [](const testing::TestParamInfo<ScheduleCase>& p) { return p.param.what; });

TEST(Schedule, ClearForgetsWhatWasOnTheLine) {
  sim::AnswerScheduler scheduler;
  scheduler.Place(1, T0, microseconds(100'000), microseconds(500));
  scheduler.Place(2, T0, microseconds(100'000), microseconds(500));
  ASSERT_EQ(scheduler.Overlaps(), 1u);
  scheduler.Clear();
  const sim::AnswerSlot slot = scheduler.Place(1, T0 + microseconds(10), microseconds(100), microseconds(500));
  EXPECT_EQ(slot.start, T0 + microseconds(110));
  EXPECT_FALSE(slot.overlaps);
  EXPECT_EQ(scheduler.Overlaps(), 1u);
}

}  // namespace
