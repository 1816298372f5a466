// Waiting for an adapter that went away: the steps of the wait, its end by a
// stop or a limit, and the texts that tell how it went.
#include "exchange/session/Reconnect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct WaitCase {
  std::string name;
  std::chrono::seconds limit;
  // The try that finds it back (from 1); 0: never.
  int backOnTry;
  // The pause that is stopped (from 1); 0: none.
  int stopAtPause;
  bool back;
  int tries;
  std::vector<milliseconds> pauses;
};

class Waits : public testing::TestWithParam<WaitCase> {};

TEST_P(Waits, TryAtGrowingStepsUntilBackOrStopped) {
  const WaitCase& c = GetParam();
  int tries = 0;
  std::vector<milliseconds> pauses;
  const bool back = exchange::WaitForAdapter(
      std::chrono::steady_clock::now(), c.limit, [&] { return ++tries == c.backOnTry; },
      [&](std::chrono::steady_clock::duration d) {
        pauses.push_back(std::chrono::duration_cast<milliseconds>(d));
        return static_cast<int>(pauses.size()) != c.stopAtPause;
      });
  EXPECT_EQ(back, c.back);
  EXPECT_EQ(tries, c.tries);
  EXPECT_EQ(pauses, c.pauses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Waits,
    testing::Values(WaitCase{"BackAtOnce", exchange::ReconnectForEver, 1, 0, true, 1, {}},
                    WaitCase{"BackAfterTheStepsReachASecond", exchange::ReconnectForEver, 8, 0, true, 8,
                             {50ms, 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms}},
                    WaitCase{"NotWaitedFor", 0s, 1, 0, false, 0, {}},
                    WaitCase{"StoppedInTheWait", exchange::ReconnectForEver, 0, 3, false, 3, {50ms, 100ms, 200ms}}),
    [](const testing::TestParamInfo<WaitCase>& p) { return p.param.name; });

TEST(Wait, EndsWhenTheLimitHasPassedSinceTheLoss) {
  const auto lost = std::chrono::steady_clock::now() - 900ms;
  int tries = 0;
  milliseconds waited{0};
  const bool back = exchange::WaitForAdapter(
      lost, 1s, [&] { return ++tries > 100; },
      [&](std::chrono::steady_clock::duration d) {
        waited += std::chrono::duration_cast<milliseconds>(d);
        std::this_thread::sleep_for(d);
        return true;
      });
  EXPECT_FALSE(back);
  // Never past the limit: the last pause is what is left of it.
  EXPECT_LE(waited, 100ms);
  EXPECT_GE(tries, 2);
}

TEST(Wait, AStopFromAnotherThreadEndsItAtOnce) {
  exchange::StopSignal stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.Stop();
  });
  EXPECT_FALSE(stop.WaitFor(std::chrono::hours(1)));
  stopper.join();
  EXPECT_TRUE(stop.Stopped());
  EXPECT_FALSE(stop.WaitFor(1h));
}

TEST(Wait, TextsTellTheGapAndTheLimit) {
  EXPECT_EQ(exchange::AdapterBackText(1234ms), "the adapter is back after 1234 ms");
  EXPECT_EQ(exchange::NotBackText(10s), " and did not come back within 10 s");
  EXPECT_EQ(exchange::NotBackText(0s), "");
  EXPECT_EQ(exchange::NotBackText(exchange::ReconnectForEver), "");
}

}  // namespace
