// The device model: rules matched in order, replies and the faults put on the
// line in their place, and the bus that carries them.
#include "sim/DeviceModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "sim/Bus.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::FaultKind;

Bytes Request(std::uint8_t to, std::uint8_t command, Bytes data = {}, std::uint8_t transaction = 7) {
  return protocol::MakeFrame({to, 0x10, transaction, command, 0x0102}, data);
}

// Mirrors Request with the two addresses swapped. The defaults agree, so Reply(n, c, d) is the
// plain answer to Request(n, c, d).
Bytes Reply(std::uint8_t from, std::uint8_t command, Bytes data = {}, std::uint8_t transaction = 7) {
  return protocol::MakeFrame({0x10, from, transaction, command, 0x0102}, data);
}

// With only `to` set, a rule takes any command and data at that address, and its good reply
// repeats the request's command, extension and data.
sim::AnswerRule Rule(std::uint8_t to, sim::Fault fault = {}) {
  sim::AnswerRule r;
  r.to = to;
  r.fault = fault;
  return r;
}

struct FaultCase {
  std::string name;
  sim::Fault fault;
  bool sendBreak;
  Bytes bytes;
};

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, PutTheirBytesOnTheLineInPlaceOfTheReply) {
  const FaultCase& c = GetParam();
  sim::DeviceModel model({Rule(3, c.fault)});
  const sim::Answer a = model.Respond(Request(3, 5, {0xAA}));
  // A matched rule counts as answered even when its fault leaves nothing to send, as NoReply does.
  EXPECT_EQ(a.outcome, sim::Answer::Outcome::Answered);
  EXPECT_EQ(a.fault, c.fault);
  EXPECT_EQ(a.sendBreak, c.sendBreak);
  EXPECT_EQ(a.bytes, c.bytes);
}

Bytes WithBadChecksum(Bytes b) {
  b.back() ^= 0x01;
  return b;
}
// n must not exceed the size, or resize would pad the frame with zeros.
Bytes FirstOf(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// The good reply has 11 bytes, so Partial 4 leaves A5 0B 10 03 and a Partial of 200 is cut to 10.
// WrongTransaction (8 for 7) and WrongFrom (4 for 3) are built as whole frames, so their checksums
// hold and only the changed field gives them away. Late alters no bytes here. The break is left
// out just where no reply frame starts: NoReply, Noise and EchoOnly.
INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    testing::Values(FaultCase{"None", {}, true, Reply(3, 5, {0xAA})},
                    FaultCase{"NoReply", {FaultKind::NoReply, 0}, false, {}},
                    FaultCase{"BadChecksum", {FaultKind::BadChecksum, 0}, true, WithBadChecksum(Reply(3, 5, {0xAA}))},
                    FaultCase{"Partial", {FaultKind::Partial, 4}, true, FirstOf(Reply(3, 5, {0xAA}), 4)},
                    // A partial reply is never whole, however long it was asked to be.
                    FaultCase{"PartialLongerThanTheReply", {FaultKind::Partial, 200}, true, FirstOf(Reply(3, 5, {0xAA}), 10)},
                    FaultCase{"Late", {FaultKind::Late, 30}, true, Reply(3, 5, {0xAA})},
                    FaultCase{"Noise", {FaultKind::Noise, 3}, false, {sim::NoiseByte, sim::NoiseByte, sim::NoiseByte}},
                    FaultCase{"WrongTransaction", {FaultKind::WrongTransaction, 0}, true, Reply(3, 5, {0xAA}, 8)},
                    FaultCase{"WrongFrom", {FaultKind::WrongFrom, 0}, true, Reply(4, 5, {0xAA})},
                    FaultCase{"EchoOnly", {FaultKind::EchoOnly, 0}, false, Request(3, 5, {0xAA})}),
    [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

TEST(DeviceModel, TheFirstMatchingRuleAnswersAndTheRestAreNotLookedAt) {
  // Wants command 3 and data beginning 01 02. `exact` takes any command but only the data 01,
  // `any` takes whatever else is sent to device 1, and so the fourth rule cannot be reached.
  sim::AnswerRule prefix = Rule(1);
  prefix.command = 3;
  prefix.data = {sim::DataMatch::Kind::Prefix, {0x01, 0x02}};
  prefix.replyData = Bytes{0xEE};
  sim::AnswerRule exact = Rule(1);
  exact.data = {sim::DataMatch::Kind::Exact, {0x01}};
  exact.replyCommand = 0x40;
  exact.replyExtension = 0x0500;
  const sim::AnswerRule any = Rule(1, {FaultKind::NoReply, 0});
  sim::DeviceModel model({prefix, exact, any, Rule(1)});

  struct Case {
    Bytes request;
    std::size_t rule;
    Bytes bytes;
  };
  // Command 4 with 01 02 fails rule 0 on its command and rule 1 on its data, so rule 2 takes it
  // and sends nothing. Command 9 with 01 gets rule 1's command 0x40 and extension 0x0500, with the
  // request's own data because no replyData is set.
  const std::vector<Case> cases = {
      {Request(1, 3, {0x01, 0x02, 0x03}), 0, Reply(1, 3, {0xEE})},
      {Request(1, 3, {0x01, 0x02}), 0, Reply(1, 3, {0xEE})},
      {Request(1, 4, {0x01, 0x02}), 2, {}},
      {Request(1, 9, {0x01}), 1, protocol::MakeFrame({0x10, 1, 7, 0x40, 0x0500}, Bytes{0x01})},
      {Request(1, 3, {0x01, 0x03}), 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    const sim::Answer a = model.Respond(c.request);
    EXPECT_EQ(a.rule, c.rule);
    EXPECT_EQ(a.bytes, c.bytes);
  }
  EXPECT_EQ(model.Matches(), (std::vector<std::uint64_t>{2, 1, 2, 0}));
}

TEST(DeviceModel, AFaultEveryNthMatchLeavesTheOthersGood) {
  sim::AnswerRule r = Rule(2, {FaultKind::BadChecksum, 0});
  // Matches 1 and 2 get the good reply, match 3 the fault, and the count goes on so that match 6
  // is the next one.
  r.every = 3;
  sim::DeviceModel model({r});
  std::vector<FaultKind> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(model.Respond(Request(2, 1)).fault.kind);
  EXPECT_EQ(seen, (std::vector<FaultKind>{FaultKind::None, FaultKind::None, FaultKind::BadChecksum, FaultKind::None,
                                          FaultKind::None, FaultKind::BadChecksum}));
}

TEST(DeviceModel, WhatNoDeviceHearsGetsNoAnswer) {
  sim::DeviceModel model({Rule(1)});
  Bytes bad = Request(1, 1);
  bad.back() ^= 0xFF;
  EXPECT_EQ(model.Respond(Request(2, 1)).outcome, sim::Answer::Outcome::NotServed);
  EXPECT_EQ(model.Respond(bad).outcome, sim::Answer::Outcome::NotServed);
  EXPECT_EQ(model.Respond(FirstOf(Request(1, 1), 6)).outcome, sim::Answer::Outcome::NotServed);
  // NotServed above covers an address without rules and frames that are damaged or cut short.
  // NoRule is different: a good frame reaches a served address but nothing matches, here command 1
  // against a rule for 4.
  sim::AnswerRule only = Rule(1);
  only.command = 4;
  sim::DeviceModel narrow({only});
  EXPECT_EQ(narrow.Respond(Request(1, 1)).outcome, sim::Answer::Outcome::NoRule);
}

TEST(DeviceModel, FaultsAreReadAsTablesWriteThem) {
  struct Case {
    std::string text;
    std::optional<sim::Fault> fault;
  };
  // A partial needs a number of at least 1, late falls back to DefaultLateMs, noise goes up to 255
  // but not 256, and no-reply takes no number.
  const std::vector<Case> cases = {
      {"none", sim::Fault{}},
      {"partial:3", sim::Fault{FaultKind::Partial, 3}},
      {"late", sim::Fault{FaultKind::Late, sim::DefaultLateMs}},
      {"late:5", sim::Fault{FaultKind::Late, 5}},
      {"noise:255", sim::Fault{FaultKind::Noise, 255}},
      {"echo-only", sim::Fault{FaultKind::EchoOnly, 0}},
      {"partial", std::nullopt},
      {"partial:0", std::nullopt},
      {"noise:256", std::nullopt},
      {"late:-1", std::nullopt},
      {"no-reply:2", std::nullopt},
      {"silent", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(sim::ParseFault(c.text, error), c.fault);
    // Exactly one of error text and value is set. A fault that was read must also survive being
    // written and read again, so FaultText and ParseFault have to change together.
    EXPECT_EQ(error.empty(), c.fault.has_value());
    if (c.fault) {
      EXPECT_EQ(sim::ParseFault(sim::FaultText(*c.fault), error), c.fault);
    }
  }
}

TEST(BusWithLateDevice, OnlyTheLateDeviceIsLate) {
  sim::Bus bus(std::vector<std::uint8_t>{1, 2});
  ASSERT_TRUE(bus.SetFaults(1, {.delay = 50ms}));
  const sim::TimePoint t0{};
  const Bytes toLate = Request(1, 1);
  const Bytes toPrompt = Request(2, 1);
  bus.Feed(toLate, t0);
  bus.Feed(toPrompt, t0 + 1ms);
  // Device 2's whole answer is in long before device 1 says anything.
  const auto promptDone = t0 + 1ms + sim::ByteTime * (toPrompt.size() + 1 + Reply(2, 1).size()) + sim::Turnaround;
  Bytes expected = {sim::BreakByte};
  const Bytes reply2 = Reply(2, 1);
  expected.insert(expected.end(), reply2.begin(), reply2.end());
  // Device 2 is done at 1 ms + 21 bytes of 44 µs + 100 µs = 2.024 ms. Device 1's break byte is due
  // only at 50.584 ms, so a delayed answer must not hold up another device's.
  EXPECT_EQ(bus.TakeReady(promptDone + 1us), expected);
  EXPECT_EQ(bus.TakeReady(t0 + 49ms), Bytes{});
  const Bytes late = bus.TakeReady(t0 + 60ms);
  ASSERT_FALSE(late.empty());
  EXPECT_EQ(Bytes(late.begin() + 1, late.end()), Reply(1, 1));
}

TEST(BusWithTable, AnswersByItsRulesAndCountsThem) {
  sim::Bus bus(std::vector<std::uint8_t>{1, 2, 3});
  sim::AnswerRule r = Rule(7, {FaultKind::Noise, 2});
  // The rules replace the devices given at construction: 1, 2 and 3 go, and only 7 is served.
  bus.SetRules({r});
  EXPECT_EQ(bus.Addresses(), std::vector<std::uint8_t>{7});
  // Device 1 no longer exists here, so this request is neither answered nor counted; the single
  // match comes from the next one.
  bus.Feed(Request(1, 1), {});
  bus.Feed(Request(7, 1), {});
  EXPECT_EQ(bus.TakeReady(sim::TimePoint{} + 10ms), (Bytes{sim::NoiseByte, sim::NoiseByte}));
  EXPECT_EQ(bus.RuleMatches(), std::vector<std::uint64_t>{1});
}

}  // namespace
