/*
 * Feeds received byte streams to DecodeReply and its result to Judge, and checks both steps.
 * DecodeReply finds the frame among break bytes, an echo of the request and noise, and counts what
 * else arrived; Judge compares that frame with the request's header and the caller's expectations.
 * The shared constants are one request and its matching reply, and cases are built by joining,
 * cutting or damaging them. They are initialized from top to bottom, so a constant must stand
 * below those it is made from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Verdict.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::ExpectField;
using protocol::ReplyState;
using protocol::Verdict;

// Our source 0x10 asks device 3.
const protocol::FrameHeader Asked{3, 0x10, 7, 0x42, 0x1234};
const Bytes RequestData = {0x01, 0x02};
// Two data bytes make a frame of twelve bytes, which the counts of 11, 12 and 13 in the cases
// below rest on.
const Bytes Request = protocol::MakeFrame(Asked, RequestData);

// Destination and source change places; transaction, command and extension come back as they were
// sent.
protocol::FrameHeader Answered() { return {0x10, 3, 7, 0x42, 0x1234}; }
const Bytes Reply = protocol::MakeFrame(Answered(), RequestData);

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Works on its own copy. Flipping one bit of the last byte leaves start and length intact, so the
// frame is still found but its checksum fails.
Bytes Corrupted(Bytes frame) {
  frame.back() ^= 0x01;
  return frame;
}

Bytes ReplyWith(protocol::FrameHeader h, const Bytes& data = RequestData) { return protocol::MakeFrame(h, data); }

struct StreamCase {
  const char* what;
  Bytes received;
  ReplyState state;
  Verdict verdict;
  bool echo = false;
  // Bytes ahead of the frame that are neither leading break zeros nor echo; without a whole frame,
  // the stray bytes received.
  std::uint32_t before = 0;
  // Bytes behind the chosen frame, the break of a following frame included.
  std::uint32_t after = 0;
};

class DecodeStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(DecodeStreams, StateVerdictAndWhatElseArrived) {
  const StreamCase& c = GetParam();
  const protocol::DecodedReply reply = protocol::DecodeReply(c.received, Request);
  EXPECT_EQ(reply.state, c.state);
  EXPECT_EQ(reply.echo, c.echo);
  EXPECT_EQ(reply.before, c.before);
  EXPECT_EQ(reply.after, c.after);
  // Empty expectations still leave the checks of checksum, addresses and transaction in force.
  EXPECT_EQ(protocol::Judge(Asked, reply, c.received, {}).verdict, c.verdict);
  // A damaged frame also has the state Frame, so the checksum is asked before ReadFrame gets the
  // bytes.
  if (c.state == ReplyState::Frame && reply.checksumOk) {
    const auto frame = protocol::ReplyFrameBytes(reply, c.received);
    EXPECT_EQ(protocol::ReadFrame(frame).header, reply.header);
  }
}

const Bytes Brk = {0x00};

// A frame with a bad checksum gives way to a good one behind it, and its twelve bytes then count
// as before; alone, it is kept and judged BadChecksum. In ImpossibleLength the length 3 is below
// the ten bytes of a frame without data, so 0xA5 starts nothing and three bytes are noise.
// TwoFramesTakeTheFirst leaves a break and a frame behind: 1 + 12 = 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeStreams,
    testing::Values(
        StreamCase{"Nothing", {}, ReplyState::Nothing, Verdict::NoReply},
        StreamCase{"BreakThenReply", Cat({Brk, Reply}), ReplyState::Frame, Verdict::Ok},
        StreamCase{"ReplyWithoutBreak", Reply, ReplyState::Frame, Verdict::Ok},
        StreamCase{"SeveralBreakBytes", Cat({Bytes{0, 0, 0}, Reply}), ReplyState::Frame, Verdict::Ok},
        StreamCase{"EchoThenReply", Cat({Request, Brk, Reply}), ReplyState::Frame, Verdict::Ok, true},
        StreamCase{"BreakEchoReply", Cat({Brk, Request, Brk, Reply}), ReplyState::Frame, Verdict::Ok, true},
        StreamCase{"EchoOnly", Cat({Brk, Request}), ReplyState::EchoOnly, Verdict::EchoOnly, true},
        StreamCase{"EchoAndBreakOnly", Cat({Request, Brk}), ReplyState::EchoOnly, Verdict::EchoOnly, true},
        StreamCase{"LeadingGarbage", Cat({Brk, Bytes{0x13, 0xFF}, Reply}), ReplyState::Frame, Verdict::Ok, false, 2},
        StreamCase{"StartByteInGarbage", Cat({Bytes{0xA5, 0x02, 0x11}, Reply}), ReplyState::Frame, Verdict::Ok,
                   false, 3},
        StreamCase{"BytesAfter", Cat({Brk, Reply, Bytes{0x77, 0x88}}), ReplyState::Frame, Verdict::Ok, false, 0, 2},
        StreamCase{"TwoFramesTakeTheFirst", Cat({Brk, Reply, Brk, ReplyWith({0x10, 3, 9, 1, 0})}), ReplyState::Frame,
                   Verdict::Ok, false, 0, 13},
        StreamCase{"BadChecksum", Cat({Brk, Corrupted(Reply)}), ReplyState::Frame, Verdict::BadChecksum},
        StreamCase{"BadThenGoodFrame", Cat({Corrupted(Reply), Reply}), ReplyState::Frame, Verdict::Ok, false, 12},
        StreamCase{"NotToOurSource", Cat({Brk, ReplyWith({0x11, 3, 7, 0x42, 0x1234})}), ReplyState::Frame,
                   Verdict::NotForUs},
        StreamCase{"NotFromTheDevice", Cat({Brk, ReplyWith({0x10, 4, 7, 0x42, 0x1234})}), ReplyState::Frame,
                   Verdict::NotForUs},
        StreamCase{"Noise", Bytes{0x13, 0x37}, ReplyState::Noise, Verdict::Noise, false, 2},
        StreamCase{"BreakOnly", Brk, ReplyState::Noise, Verdict::Noise},
        StreamCase{"EchoThenNoise", Cat({Request, Bytes{0x13}}), ReplyState::Noise, Verdict::Noise, true, 1},
        StreamCase{"ImpossibleLength", Bytes{0x00, 0xA5, 0x03, 0x01}, ReplyState::Noise, Verdict::Noise, false, 3},
        StreamCase{"CutEcho", Bytes(Request.begin(), Request.end() - 1), ReplyState::Partial, Verdict::Partial, false,
                   11}),
    [](const testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.what); });

TEST(DecodeReply, AFrameCutAtEveryLengthIsPartial) {
  const Bytes full = Cat({Brk, Reply});
  // Starts at two bytes, the break and the start byte, because the break alone is Noise, as in
  // BreakOnly. The cuts run from 2 to 12 of the 13 bytes.
  for (std::size_t n = 2; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    const protocol::DecodedReply reply = protocol::DecodeReply(cut, Request);
    EXPECT_EQ(reply.state, ReplyState::Partial) << n;
    EXPECT_EQ(protocol::Judge(Asked, reply, cut, {}).verdict, Verdict::Partial) << n;
  }
  EXPECT_EQ(protocol::DecodeReply(full, Request).state, ReplyState::Frame);
}

TEST(DecodeReply, LooksAtTheFirstSixtyFourKibibytesOnly) {
  // The filler has no start byte, so the only frame lies wholly past the limit, where it must not
  // be found.
  Bytes stream(protocol::MaxReplyStream, 0x13);
  stream.insert(stream.end(), Reply.begin(), Reply.end());
  EXPECT_EQ(protocol::DecodeReply(stream, Request).state, ReplyState::Noise);
}

struct ExpectCase {
  const char* what;
  protocol::Expectations expect;
  Bytes received;
  Verdict verdict;
  // Names the expectation that failed; stays None when the verdict was reached without one.
  ExpectField field = ExpectField::None;
  // Reported apart from the verdict: with the stale check off a reply can be Ok while this is
  // true.
  bool transactionDiffers = false;
};

// Starts from the defaults, so a case names just what it changes. The lambdas capture nothing,
// which lets them pass as a plain function pointer.
protocol::Expectations With(void (*set)(protocol::Expectations&)) {
  protocol::Expectations e;
  set(e);
  return e;
}

// Transaction 8 where the request had 7; the rest matches.
const Bytes OtherTransaction = Cat({Brk, ReplyWith({0x10, 3, 8, 0x42, 0x1234})});

class Expectations : public testing::TestWithParam<ExpectCase> {};

TEST_P(Expectations, Judged) {
  const ExpectCase& c = GetParam();
  const protocol::Judgement j =
      protocol::Judge(Asked, protocol::DecodeReply(c.received, Request), c.received, c.expect);
  EXPECT_EQ(j.verdict, c.verdict);
  EXPECT_EQ(j.field, c.field);
  EXPECT_EQ(j.transactionDiffers, c.transactionDiffers);
}

// The cases also fix which verdict wins when several apply. A bad checksum is named before a wrong
// command, and a foreign address or a stale transaction before none is applied; sameTransaction
// turns the stale reply into a failed expectation. With none, silence or the bare echo is Ok, but
// noise stays Noise.
INSTANTIATE_TEST_SUITE_P(
    Cases, Expectations,
    testing::Values(
        ExpectCase{"AllMet",
                   With([](auto& e) {
                     e.sameTransaction = true;
                     e.command = 0x42;
                     e.extension = 0x1234;
                     // The whole data must match: Bytes{1} fails here, though it passes as a
                     // prefix.
                     e.data = Bytes{1, 2};
                     e.dataPrefix = Bytes{1};
                     // Counts the whole frame, not the data alone: ten bytes around two data
                     // bytes.
                     e.length = 12;
                   }),
                   Cat({Brk, Reply}), Verdict::Ok},
        // Another transaction than the request's is a late answer to an earlier request.
        ExpectCase{"OtherTransactionIsStale", {}, OtherTransaction, Verdict::StaleReply, ExpectField::None, true},
        ExpectCase{"OtherTransactionPassesWhereDevicesDoNotEchoIt", With([](auto& e) { e.staleCheck = false; }),
                   OtherTransaction, Verdict::Ok, ExpectField::None, true},
        ExpectCase{"SameTransactionFails", With([](auto& e) { e.sameTransaction = true; }), OtherTransaction,
                   Verdict::UnexpectedReply, ExpectField::Transaction, true},
        ExpectCase{"TransactionNumber", With([](auto& e) { e.transaction = 9; }), Cat({Brk, Reply}),
                   Verdict::UnexpectedReply, ExpectField::Transaction},
        ExpectCase{"Command", With([](auto& e) { e.command = 0x43; }), Cat({Brk, Reply}), Verdict::UnexpectedReply,
                   ExpectField::Command},
        ExpectCase{"Extension", With([](auto& e) { e.extension = 0; }), Cat({Brk, Reply}), Verdict::UnexpectedReply,
                   ExpectField::Extension},
        ExpectCase{"Data", With([](auto& e) { e.data = Bytes{1}; }), Cat({Brk, Reply}), Verdict::UnexpectedReply,
                   ExpectField::Data},
        ExpectCase{"DataPrefixLongerThanData", With([](auto& e) { e.dataPrefix = Bytes{1, 2, 3}; }),
                   Cat({Brk, Reply}), Verdict::UnexpectedReply, ExpectField::DataPrefix},
        ExpectCase{"DataPrefix", With([](auto& e) { e.dataPrefix = Bytes{2}; }), Cat({Brk, Reply}),
                   Verdict::UnexpectedReply, ExpectField::DataPrefix},
        ExpectCase{"Length", With([](auto& e) { e.length = 10; }), Cat({Brk, Reply}), Verdict::UnexpectedReply,
                   ExpectField::Length},
        ExpectCase{"NoneAndSilent", With([](auto& e) { e.none = true; }), {}, Verdict::Ok},
        ExpectCase{"NoneAndOnlyTheEcho", With([](auto& e) { e.none = true; }), Request, Verdict::Ok},
        ExpectCase{"NoneButAnswered", With([](auto& e) { e.none = true; }), Cat({Brk, Reply}),
                   Verdict::UnexpectedReply, ExpectField::Expect},
        ExpectCase{"NoneButNoise", With([](auto& e) { e.none = true; }), Bytes{0x13}, Verdict::Noise},
        ExpectCase{"NoneButAnsweredAfterTheEcho", With([](auto& e) { e.none = true; }), Cat({Request, Brk, Reply}),
                   Verdict::UnexpectedReply, ExpectField::Expect},
        // A silent address is judged on frames meant for this exchange only:
        // someone else's frame or a late answer to an earlier request is named
        // for what it is.
        ExpectCase{"NoneButNotToOurSource", With([](auto& e) { e.none = true; }),
                   Cat({Brk, ReplyWith({0x11, 3, 7, 0x42, 0x1234})}), Verdict::NotForUs},
        ExpectCase{"NoneButNotFromTheDevice", With([](auto& e) { e.none = true; }),
                   Cat({Brk, ReplyWith({0x10, 4, 7, 0x42, 0x1234})}), Verdict::NotForUs},
        ExpectCase{"NoneButStale", With([](auto& e) { e.none = true; }), OtherTransaction, Verdict::StaleReply,
                   ExpectField::None, true},
        ExpectCase{"NoneButAnsweredWhereDevicesDoNotEchoTheTransaction",
                   With([](auto& e) {
                     e.none = true;
                     // With the stale check off, transaction 8 counts as an answer to this
                     // request, which none forbids.
                     e.staleCheck = false;
                   }),
                   OtherTransaction, Verdict::UnexpectedReply, ExpectField::Expect, true},
        // Expectations judge only a valid reply.
        ExpectCase{"BadChecksumBeforeExpectations", With([](auto& e) { e.command = 1; }),
                   Cat({Brk, Corrupted(Reply)}), Verdict::BadChecksum}),
    [](const testing::TestParamInfo<ExpectCase>& p) { return std::string(p.param.what); });

TEST(VerdictName, EveryVerdictHasItsName) {
  const char* names[] = {"ok",    "no-reply",  "partial",      "bad-checksum",    "not-for-us",
                         "noise", "echo-only", "device-error", "unexpected-reply", "stale-reply",
                         "adapter-gone", "adapter-back"};
  // Once VerdictCount grows, the build stops here until the list has the new name too.
  static_assert(std::size(names) == protocol::VerdictCount);
  // The position in the list is the verdict's number, so the list must follow the order of the
  // enum.
  for (std::size_t i = 0; i < protocol::VerdictCount; ++i) {
    EXPECT_EQ(protocol::VerdictName(static_cast<Verdict>(i)), names[i]);
  }
}

}  // namespace
