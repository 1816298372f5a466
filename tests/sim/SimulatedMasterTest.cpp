// What a listener hears of the simulated bus's other master: the devices
// answer by their rules, a late answer at its own time among later polls,
// and an answer that meets a poll on the line garbled with framing errors.
#include "sim/SimulatedMaster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Frame.h"

namespace {

using namespace std::chrono_literals;

const sim::TimePoint T0 = sim::TimePoint{} + 1s;

// A whole frame with a right checksum as the listener heard it.
struct Heard {
  std::uint8_t from;
  std::uint8_t to;
  std::uint8_t transaction;
};

struct Listened {
  std::vector<Heard> frames;
  std::size_t framingErrors = 0;
};

// Everything the listener hears from T0 for `length`.
Listened Listen(std::vector<sim::AnswerRule> rules, std::chrono::milliseconds length) {
  sim::SimulatedMaster master(std::move(rules), T0, false);
  d2xx::CaptureChunk chunk;
  while (master.Take(T0 + length, 4096, true, chunk)) {
  }
  Listened heard;
  for (const d2xx::CaptureMark& m : chunk.marks) heard.framingErrors += m.kind == d2xx::CaptureMarkKind::FramingError;
  for (std::size_t at = 0; at < chunk.bytes.size(); ++at) {
    const protocol::FrameView f = protocol::ReadFrame(chunk.bytes, at);
    if (f.state != protocol::FrameState::Whole || !f.checksumOk) continue;
    heard.frames.push_back({f.header.source, f.header.destination, f.header.transaction});
    at += f.bytes.size() - 1;
  }
  return heard;
}

sim::AnswerRule Rule(std::uint8_t to, sim::Fault fault = {}, std::chrono::microseconds delay = sim::DefaultTurnaround) {
  sim::AnswerRule r;
  r.to = to;
  r.fault = fault;
  r.delay = delay;
  return r;
}

// The frames from `device`, by the transaction they answer.
std::vector<std::uint8_t> RepliesFrom(const Listened& l, std::uint8_t device) {
  std::vector<std::uint8_t> transactions;
  for (const Heard& h : l.frames) {
    if (h.from == device) transactions.push_back(h.transaction);
  }
  return transactions;
}

struct MasterCase {
  std::string what;
  std::vector<sim::AnswerRule> rules;
  // Over 40 ms the master polls the devices served and the absent address
  // in turn, every 10 ms.
  std::vector<std::uint8_t> fromDevice1;
  std::vector<std::uint8_t> fromDevice2;
  bool framingErrors;
};

class MasterHears : public testing::TestWithParam<MasterCase> {};

TEST_P(MasterHears, TheDevicesAnswerByTheirRules) {
  const MasterCase& c = GetParam();
  const Listened heard = Listen(c.rules, 40ms);
  EXPECT_EQ(RepliesFrom(heard, 1), c.fromDevice1);
  EXPECT_EQ(RepliesFrom(heard, 2), c.fromDevice2);
  EXPECT_EQ(heard.framingErrors > 0, c.framingErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterHears,
    testing::Values(
        // Polls: 1 (transaction 0), 2 (1), 0x7F (2), 1 (3).
        MasterCase{"AsBuilt", {Rule(1), Rule(2)}, {0, 3}, {1}, false},
        MasterCase{"NoReply", {Rule(1, {sim::FaultKind::NoReply}), Rule(2)}, {}, {1}, false},
        MasterCase{"BadChecksum", {Rule(1, {sim::FaultKind::BadChecksum}), Rule(2)}, {}, {1}, false},
        // Late by 15 ms: the answer to the first poll comes between the second
        // and the third, the one to the fourth after the 40 ms.
        MasterCase{"Late", {Rule(1, {sim::FaultKind::Late, 15}), Rule(2)}, {0}, {1}, false},
        // Device 1 answers 9.6 ms late, in the middle of the poll of device 2
        // and into its reply: all three garbled where they meet, and the
        // listener is told. The answer to the fourth poll is after the 40 ms.
        MasterCase{"MeetsThePoll", {Rule(1, {}, 9600us), Rule(2)}, {}, {}, true}),
    [](const testing::TestParamInfo<MasterCase>& p) { return p.param.what; });

TEST(MasterHears, ALateAnswerComesAmongLaterPollsInTimeOrder) {
  const Listened heard = Listen({Rule(1, {sim::FaultKind::Late, 15}), Rule(2)}, 40ms);
  std::vector<std::uint8_t> order;
  for (const Heard& h : heard.frames) order.push_back(h.from == sim::MasterAddress ? h.to : 0x100 - 1 - h.from);
  // Requests by address; replies as 0xFF - address.
  EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 0xFD, 0xFE, sim::AbsentAddress, 1}));
}

}  // namespace
