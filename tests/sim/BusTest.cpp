/*
 * Checks how the simulated bus turns bytes written by a host into device replies, and at what
 * moment each reply byte becomes readable. A test feeds a request with a time, the addressed
 * device's answer is queued byte by byte, and the test looks at the queue or empties it at times
 * of its choosing. Every time is an offset from one fixed instant, so no test sleeps. Expected
 * moments are built from the byte time (44 us) and the turnaround (100 us), and expected bytes
 * from literal frames or from the device's own answer.
 */
#include "sim/Bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/Frame.h"
#include "sim/Device.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::Bus;
using sim::TimePoint;

const TimePoint T0 = TimePoint{} + 1s;

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& p) {
  // Becomes part of the test's name, so within a suite it must be unique and, by GoogleTest's
  // rules, made of letters and digits.
  return p.param.what;
}

// Device 1 asked by 2; its answer comes back from 1 to 2.
const Bytes Request1 = {0xA5, 0x0C, 0x01, 0x02, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x28};
// The request with its two addresses swapped; transaction, command, extension and data come back
// unchanged, so only the checksum differs besides.
const Bytes Reply1 = {0xA5, 0x0C, 0x02, 0x01, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x94};
// Device 3 asked by 0x10, no data.
const Bytes Request3 = {0xA5, 0x0A, 0x03, 0x10, 0x07, 0x42, 0x00, 0x00, 0xDB, 0x12};
const Bytes Reply3 = {0xA5, 0x0A, 0x10, 0x03, 0x07, 0x42, 0x00, 0x00, 0xDB, 0x32};

// The host reads a break byte ahead of each reply, so a 12-byte reply is 13 bytes in the queue.
Bytes WithBreak(const Bytes& frame) {
  Bytes b{sim::BreakByte};
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

// A valid frame to `destination` with `dataBytes` data bytes.
Bytes MakeFrame(std::uint8_t destination, std::size_t dataBytes) {
  // A frame is 10 bytes plus its data, and its length field is one byte: 245 data bytes give 255,
  // the longest frame possible.
  Bytes data(dataBytes);
  for (std::size_t i = 0; i < dataBytes; ++i) data[i] = static_cast<std::uint8_t>(i);
  return protocol::MakeFrame({.destination = destination, .source = 0x20, .transaction = 0x05, .command = 0x07}, data);
}

Bus BusWith(std::initializer_list<std::uint8_t> addresses) {
  const Bytes a(addresses);
  return Bus(a);
}

TEST(Device, AnswersFromItsAddressToTheSource) {
  EXPECT_EQ(sim::Device(1).Answer(Request1), Reply1);
  EXPECT_EQ(sim::Device(3).Answer(Request3), Reply3);
}

struct Unanswered {
  const char* what;
  Bytes frame;
};

class DeviceIgnores : public testing::TestWithParam<Unanswered> {};

TEST_P(DeviceIgnores, Frame) { EXPECT_TRUE(sim::Device(1).Answer(GetParam().frame).empty()); }

// Works on its own copy, so the shared request constants stay intact for the other cases.
Bytes Patched(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

// Apart from the empty one, each case differs from a valid request to device 1 in one respect. The
// length case states 11 for 12 bytes, and the short one has 9 bytes, one under the smallest frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIgnores,
    testing::Values(Unanswered{"OtherDestination", Request3},
                    Unanswered{"BadChecksumLow", Patched(Request1, Request1.size() - 1, 0x29)},
                    Unanswered{"BadChecksumHigh", Patched(Request1, Request1.size() - 2, 0x28)},
                    Unanswered{"CorruptedData", Patched(Request1, protocol::DataOffset, 0x05)},
                    Unanswered{"NoStartByte", Patched(Request1, protocol::StartOffset, 0xA4)},
                    Unanswered{"LengthDisagrees", Patched(Request1, protocol::LengthOffset, 0x0B)},
                    Unanswered{"TooShort", Bytes(Request1.begin(), Request1.begin() + 9)},
                    Unanswered{"Empty", Bytes{}}),
    CaseName<Unanswered>);

// When each byte of the answer to an n-byte request becomes readable: the
// request takes n byte times, then the turnaround, then the break byte and the
// reply at one byte time each.
struct TimingCase {
  const char* what;
  Bytes request;
  // Must be the request's destination and one of the devices on the bus; otherwise the expected
  // answer is empty and the size assertion stops the test.
  std::uint8_t address;
};

class BusTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(BusTiming, EachByteIsReadableOnceItHasArrived) {
  const TimingCase& c = GetParam();
  Bus bus = BusWith({1, 2, 3});
  bus.Feed(c.request, T0);
  const Bytes expected = WithBreak(sim::Device(c.address).Answer(c.request));
  ASSERT_EQ(expected.size(), c.request.size() + 1);

  // For the 12-byte request: 12 x 44 + 100 = 628 us after T0, so the first byte is readable at 672
  // us.
  const TimePoint replyStart = T0 + c.request.size() * sim::ByteTime + sim::Turnaround;
  EXPECT_EQ(bus.Available(replyStart + sim::ByteTime - 1ns), 0u);
  EXPECT_EQ(bus.NextReady(), replyStart + sim::ByteTime);
  // Looks one nanosecond before and exactly at each arrival, so a byte that is early or late by
  // any amount fails. Available removes nothing, which leaves the whole answer for the take below.
  for (std::size_t k = 1; k <= expected.size(); ++k) {
    const TimePoint ready = replyStart + k * sim::ByteTime;
    EXPECT_EQ(bus.Available(ready - 1ns), k - 1) << "byte " << k;
    EXPECT_EQ(bus.Available(ready), k) << "byte " << k;
  }
  EXPECT_EQ(bus.TakeReady(T0 + 1s), expected);
  EXPECT_EQ(bus.Pending(), 0u);
  EXPECT_FALSE(bus.NextReady().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, BusTiming,
                         testing::Values(TimingCase{"Shortest", Request3, 3}, TimingCase{"WithData", Request1, 1},
                                         TimingCase{"Longest", MakeFrame(2, 245), 2}),
                         CaseName<TimingCase>);

TEST(Bus, LongReplyArrivesOnlyInPartWithinTwentyMilliseconds) {
  Bus bus = BusWith({2});
  const Bytes request = MakeFrame(2, 245);
  bus.Feed(request, T0);
  // 255 request bytes (11.22 ms) and the turnaround leave 8.68 ms: 197 whole bytes.
  const Bytes got = bus.TakeReady(T0 + 20ms);
  // 8.68 ms / 44 us = 197.3, and a byte still arriving does not count. The other 59 of the 256
  // must stay queued.
  ASSERT_EQ(got.size(), 197u);
  const Bytes full = WithBreak(sim::Device(2).Answer(request));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
  // The rest keeps coming.
  EXPECT_EQ(bus.TakeReady(T0 + 1s), Bytes(full.begin() + 197, full.end()));
}

TEST(Bus, NoAnswerFromAnEmptyBusOrForAnotherAddress) {
  // Elements of an initializer list are const, so the loop copies each bus in order to feed it.
  for (Bus bus : {BusWith({}), BusWith({2, 3})}) {
    bus.Feed(Request1, T0);
    EXPECT_EQ(bus.Pending(), 0u);
    EXPECT_EQ(bus.Available(T0 + 1s), 0u);
  }
}

TEST(Bus, OnlyTheAddressedDeviceAnswers) {
  Bus bus = BusWith({1, 2, 3});
  bus.Feed(Request3, T0);
  EXPECT_EQ(bus.TakeReady(T0 + 1s), WithBreak(Reply3));
}

TEST(Bus, FrameSplitAcrossWritesIsStillAFrame) {
  Bus bus = BusWith({1});
  const auto mid = Request1.begin() + 5;
  bus.Feed(Bytes(Request1.begin(), mid), T0);
  bus.Feed(Bytes(mid, Request1.end()), T0);
  // The second write waits for the line, so the timing is that of one write.
  const TimePoint lastReady = T0 + Request1.size() * sim::ByteTime + sim::Turnaround + 13 * sim::ByteTime;
  EXPECT_EQ(bus.Available(lastReady - 1ns), 12u);
  EXPECT_EQ(bus.TakeReady(lastReady), WithBreak(Reply1));
}

TEST(Bus, NoiseBeforeTheStartByteIsSkipped) {
  Bus bus = BusWith({1});
  Bytes line = {0x00, 0x13, 0xFF};
  line.insert(line.end(), Request1.begin(), Request1.end());
  bus.Feed(line, T0);
  EXPECT_EQ(bus.TakeReady(T0 + 1s), WithBreak(Reply1));
}

TEST(Bus, ImpossibleLengthResynchronisesOnTheNextStartByte) {
  Bus bus = BusWith({1});
  // A length of 3 is below the 10-byte minimum. Taking it at its word would swallow the real start
  // byte that follows as the third byte of a frame.
  Bytes line = {0xA5, 0x03};
  line.insert(line.end(), Request1.begin(), Request1.end());
  bus.Feed(line, T0);
  EXPECT_EQ(bus.TakeReady(T0 + 1s), WithBreak(Reply1));
}

TEST(Bus, BreakDropsAPartFrame) {
  Bus bus = BusWith({1});
  bus.Feed(Bytes(Request1.begin(), Request1.begin() + 6), T0);
  // The six bytes have left by 264 us, before the break. If they were kept, the first half of the
  // next request would complete a false 12-byte frame.
  bus.Break(T0 + 1ms);
  bus.Feed(Request1, T0 + 1ms);
  EXPECT_EQ(bus.TakeReady(T0 + 1s), WithBreak(Reply1));
}

TEST(Bus, NothingIsSentBeforeTheBreakEnds) {
  Bus bus = BusWith({1});
  const TimePoint breakEnd = T0 + 1ms;
  bus.Break(breakEnd);
  bus.Feed(Request1, T0);
  EXPECT_EQ(bus.NextReady(), breakEnd + Request1.size() * sim::ByteTime + sim::Turnaround + sim::ByteTime);
}

TEST(Bus, BackToBackRequestsToOneDeviceAreAnsweredInTurn) {
  Bus bus = BusWith({1});
  Bytes line = Request1;
  line.insert(line.end(), Request1.begin(), Request1.end());
  bus.Feed(line, T0);
  const Bytes answer = WithBreak(Reply1);
  Bytes expected = answer;
  expected.insert(expected.end(), answer.begin(), answer.end());
  // The device's second answer waits for its first to leave the line.
  const TimePoint firstDone = T0 + Request1.size() * sim::ByteTime + sim::Turnaround + 13 * sim::ByteTime;
  // The second request ends at 1056 us, so its answer would be due to start at 1156 us, but the
  // first leaves the line only at 1200 us. The 14th byte is therefore readable at 1244 us.
  EXPECT_EQ(bus.Available(firstDone), 13u);
  EXPECT_EQ(bus.Available(firstDone + sim::ByteTime), 14u);
  EXPECT_EQ(bus.TakeReady(T0 + 1s), expected);
  EXPECT_EQ(bus.Overlaps(), 0u);
}

TEST(Bus, AnswersOfTwoDevicesThatMeetOverlapOnTheLineAndAreCounted) {
  Bus bus = BusWith({1, 3});
  Bytes line = Request1;
  line.insert(line.end(), Request3.begin(), Request3.end());
  bus.Feed(line, T0);
  // Device 3 starts on time, while device 1 is still talking: the host hears
  // both at once, and neither reply whole.
  const TimePoint firstDone = T0 + Request1.size() * sim::ByteTime + sim::Turnaround + 13 * sim::ByteTime;
  const TimePoint secondStart = T0 + line.size() * sim::ByteTime + sim::Turnaround;
  // Device 3 starts at 968 + 100 = 1068 us and device 1 ends at 1200 us: 132 / 44 = 3 bytes of the
  // second answer are in by then.
  const auto secondBytesByThen = static_cast<std::size_t>((firstDone - secondStart) / sim::ByteTime);
  EXPECT_EQ(bus.Available(firstDone), 13u + secondBytesByThen);
  const Bytes heard = bus.TakeReady(T0 + 1s);
  EXPECT_EQ(heard.size(), 13u + 11u);
  // No byte is lost, but the two answers are mixed in arrival order, so neither reply is found as
  // an unbroken run.
  EXPECT_EQ(std::search(heard.begin(), heard.end(), Reply1.begin(), Reply1.end()), heard.end());
  EXPECT_EQ(std::search(heard.begin(), heard.end(), Reply3.begin(), Reply3.end()), heard.end());
  EXPECT_EQ(bus.Overlaps(), 1u);
}

TEST(Bus, TakeStopsAtTheSpaceGivenAndKeepsTheRest) {
  Bus bus = BusWith({1});
  bus.Feed(Request1, T0);
  std::uint8_t out[4] = {};
  EXPECT_EQ(bus.Take(T0 + 1s, out), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{sim::BreakByte, 0xA5, 0x0C, 0x02}));
  EXPECT_EQ(bus.Available(T0 + 1s), 9u);
  // An empty span takes nothing and leaves the nine remaining bytes queued.
  EXPECT_EQ(bus.Take(T0 + 1s, std::span<std::uint8_t>()), 0u);
  EXPECT_EQ(bus.Available(T0 + 1s), 9u);
}

TEST(Bus, InjectedBytesQueueInArrivalOrder) {
  Bus bus = BusWith({1});
  bus.Feed(Request1, T0);
  const Bytes noise = {0x11, 0x22};
  bus.Inject(noise, T0);  // not before the answer already on its way
  Bytes expected = WithBreak(Reply1);
  EXPECT_EQ(bus.Available(T0), 0u);
  expected.insert(expected.end(), noise.begin(), noise.end());
  EXPECT_EQ(bus.TakeReady(T0 + 1s), expected);

  bus.Inject(noise, T0 + 2s);
  EXPECT_EQ(bus.Available(T0 + 2s - 1ns), 0u);
  EXPECT_EQ(bus.Available(T0 + 2s), 2u);
  // An answer after injected bytes comes after them.
  bus.Feed(Request1, T0 + 1s);
  // Fed at 1 s, the request's answer still queues behind the bytes injected for 2 s. Only the
  // total of 15 is checked here.
  EXPECT_EQ(bus.TakeReady(T0 + 3s).size(), 2u + 13u);
}

TEST(Bus, ClearDropsQueueAndPartFrame) {
  Bus bus = BusWith({1});
  bus.Feed(Request1, T0);
  bus.Feed(Bytes(Request1.begin(), Request1.begin() + 4), T0);
  bus.Clear();
  EXPECT_EQ(bus.Pending(), 0u);
  // These are the remaining eight bytes of the cut request. Had Clear kept the first four, they
  // would complete it and an answer would be queued.
  bus.Feed(Bytes(Request1.begin() + 4, Request1.end()), T0 + 1s);
  EXPECT_EQ(bus.Pending(), 0u);
}

TEST(Bus, AddressesAreUnique) {
  Bus bus = BusWith({3, 1, 3});
  bus.AddDevice(1);
  // Repeats are dropped whether given at construction or added later, and the order of first
  // appearance is kept.
  EXPECT_EQ(bus.Addresses(), (Bytes{3, 1}));
  // One device, one answer.
  bus.Feed(Request1, T0);
  EXPECT_EQ(bus.TakeReady(T0 + 1s).size(), 13u);
}

}  // namespace

namespace {

TEST(BusFaults, LateBadChecksumSilentAndEcho) {
  using namespace std::chrono_literals;
  // When the first answer byte is readable without faults: 528 + 100 + 44 = 672 us after T0. The
  // delay fault comes on top of the turnaround, giving 5672 us.
  const TimePoint answered = T0 + Request1.size() * sim::ByteTime + sim::Turnaround + sim::ByteTime;
  {
    Bus bus = BusWith({1});
    ASSERT_TRUE(bus.SetFaults(1, {.delay = 5ms}));
    bus.Feed(Request1, T0);
    EXPECT_EQ(bus.NextReady(), answered + 5ms);
    EXPECT_EQ(bus.TakeReady(T0 + 1s), WithBreak(Reply1));
  }
  {
    Bus bus = BusWith({1});
    bus.SetFaults(1, {.badChecksum = true});
    bus.Feed(Request1, T0);
    // The fault flips the lowest bit of the last checksum byte, 0x94 to 0x95, and leaves the rest
    // of the reply as it was.
    EXPECT_EQ(bus.TakeReady(T0 + 1s), WithBreak(Patched(Reply1, Reply1.size() - 1, Reply1.back() ^ 0x01)));
  }
  {
    Bus bus = BusWith({1});
    bus.SetFaults(1, {.silent = true});
    // Setting faults reports false for an address that is not on the bus.
    EXPECT_FALSE(bus.SetFaults(2, {.silent = true}));
    bus.Feed(Request1, T0);
    EXPECT_EQ(bus.Pending(), 0u);
  }
  {
    // Each byte sent comes back once it has left, before the answer.
    Bus bus = BusWith({1});
    bus.SetEcho(true);
    bus.Feed(Request1, T0);
    EXPECT_EQ(bus.Available(T0 + sim::ByteTime), 1u);
    Bytes expected = Request1;
    const Bytes answer = WithBreak(Reply1);
    expected.insert(expected.end(), answer.begin(), answer.end());
    EXPECT_EQ(bus.TakeReady(T0 + 1s), expected);
  }
}

}  // namespace
