#include "exchange/capture/Pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"

namespace {

using exchange::HeardExchange;
using exchange::Pairing;
using protocol::FrameVerdict;
using protocol::SplitEvent;
using protocol::SplitKind;
using std::chrono::microseconds;

// One event heard: a frame from `from` to `to` that starts and ends at the
// times given (microseconds), or noise / a break.
struct Heard {
  int from = 0;
  int to = 0;
  int transaction = 0;
  std::int64_t startUs = 0;
  std::int64_t endUs = 0;
  SplitKind kind = SplitKind::Frame;
  FrameVerdict verdict = FrameVerdict::Ok;
};

SplitEvent EventOf(const Heard& h) {
  SplitEvent e;
  e.kind = h.kind;
  e.verdict = h.verdict;
  e.start = microseconds(h.startUs);
  e.end = microseconds(h.endUs);
  if (h.kind == SplitKind::Noise) e.bytes = {0x00, 0x13};
  if (h.kind != SplitKind::Frame) return e;
  e.bytes = protocol::MakeFrame({static_cast<std::uint8_t>(h.to), static_cast<std::uint8_t>(h.from),
                                 static_cast<std::uint8_t>(h.transaction), 3, 0},
                                {});
  if (h.verdict == FrameVerdict::BadChecksum) e.bytes.back() ^= 0x01;
  if (h.verdict == FrameVerdict::Partial) e.bytes.resize(5);
  return e;
}

// "ok:0>1 no-reply:2 orphan:5": each exchange's name and the sequence numbers
// of its request and reply (the events' places in the list).
std::string Summary(const std::vector<HeardExchange>& exchanges) {
  std::string out;
  for (const HeardExchange& x : exchanges) {
    if (!out.empty()) out += ' ';
    out += std::string(exchange::ExchangeName(x)) + ':';
    switch (x.kind) {
      case exchange::ExchangeKind::Answered:
        out += std::to_string(x.request.sequence) + '>' + std::to_string(x.reply.sequence);
        break;
      case exchange::ExchangeKind::NoReply: out += std::to_string(x.request.sequence); break;
      case exchange::ExchangeKind::Orphan: out += std::to_string(x.reply.sequence); break;
    }
  }
  return out;
}

std::vector<HeardExchange> PairAll(const std::vector<Heard>& heard, Pairing& pairing) {
  std::vector<HeardExchange> out;
  for (std::size_t i = 0; i < heard.size(); ++i) pairing.Add(EventOf(heard[i]), i, out);
  pairing.Finish(out);
  return out;
}

struct PairCase {
  const char* name;
  std::vector<Heard> heard;
  std::string expected;
};

class Pairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(Pairs, RequestsMeetTheirReplies) {
  Pairing pairing;
  EXPECT_EQ(Summary(PairAll(GetParam().heard, pairing)), GetParam().expected);
  EXPECT_EQ(pairing.OpenRequests(), 0u);
}

// The window is 20 ms (20,000 us).
INSTANTIATE_TEST_SUITE_P(
    Exchanges, Pairs,
    ::testing::Values(
        PairCase{"Answered", {{16, 1, 7, 0, 440}, {1, 16, 7, 640, 1212}}, "ok:0>1"},
        PairCase{"AtTheWindowsEdge", {{16, 1, 7, 0, 440}, {1, 16, 7, 20440, 20880}}, "ok:0>1"},
        PairCase{"LateReplyIsAnOrphan", {{16, 1, 7, 0, 440}, {1, 16, 7, 20441, 20880}}, "no-reply:0 orphan:1"},
        PairCase{"NoReply", {{16, 1, 7, 0, 440}}, "no-reply:0"},
        PairCase{"OtherTransactionIsNoReply", {{16, 1, 7, 0, 440}, {1, 16, 8, 640, 1080}},
                 "no-reply:0 no-reply:1"},
        PairCase{"FromAnotherDevice", {{16, 1, 7, 0, 440}, {2, 16, 7, 640, 1080}}, "no-reply:0 no-reply:1"},
        // Once 16 is known as a master, a frame to it from a device that
        // answers no request is an orphan, not a request.
        PairCase{"OrphanToAKnownMaster",
                 {{16, 1, 7, 0, 440}, {1, 16, 7, 640, 1080}, {2, 16, 9, 5000, 5440}}, "ok:0>1 orphan:2"},
        PairCase{"BadChecksumReply",
                 {{16, 1, 7, 0, 440}, {1, 16, 7, 640, 1080, SplitKind::Frame, FrameVerdict::BadChecksum}},
                 "bad-checksum:0>1"},
        // A frame whose checksum fails opens no request.
        PairCase{"BadChecksumAlone", {{16, 1, 7, 0, 440, SplitKind::Frame, FrameVerdict::BadChecksum}}, ""},
        PairCase{"PartialIsNotPaired",
                 {{16, 1, 7, 0, 440}, {1, 16, 7, 640, 860, SplitKind::Frame, FrameVerdict::Partial}},
                 "no-reply:0"},
        // A master's retry: the first request went unanswered.
        PairCase{"Retry", {{16, 1, 7, 0, 440}, {16, 1, 7, 5000, 5440}, {1, 16, 7, 5640, 6080}},
                 "no-reply:0 ok:1>2"},
        // Two masters at once: each reply finds its own request; the
        // exchanges come in the order their requests began.
        PairCase{"Interleaved",
                 {{16, 1, 7, 0, 440}, {17, 2, 7, 500, 940}, {2, 17, 7, 1000, 1440}, {1, 16, 7, 1500, 1940}},
                 "ok:0>3 ok:1>2"},
        // An unanswered request settles 20 ms after an exchange that began
        // later: it still comes first.
        PairCase{"NoReplyBeforeALaterExchange",
                 {{16, 1, 7, 0, 440}, {16, 2, 8, 5000, 5440}, {2, 16, 8, 5640, 6080}}, "no-reply:0 ok:1>2"},
        // A reply 30 ms late, after another frame closed its request: an
        // orphan, never a request of its own (16 is no known master yet).
        PairCase{"ReplyAfterItsRequestWasClosed",
                 {{16, 1, 7, 0, 440}, {16, 2, 8, 21000, 21440}, {1, 16, 7, 30000, 30440}},
                 "no-reply:0 no-reply:1 orphan:2"},
        // The same request asked again and answered: the old no-reply is not
        // what the answer answers.
        PairCase{"RetryAfterTheWindowIsAnswered",
                 {{16, 1, 7, 0, 440}, {16, 1, 7, 30000, 30440}, {1, 16, 7, 30640, 31080}}, "no-reply:0 ok:1>2"},
        // Requests wait their window whatever noise and breaks come between.
        PairCase{"NoiseBetween",
                 {{16, 1, 7, 0, 440}, {0, 0, 0, 500, 588, SplitKind::Noise}, {0, 0, 0, 600, 600, SplitKind::Break},
                  {1, 16, 7, 700, 1140}},
                 "ok:0>3"},
        // A frame long after the window closes the request first.
        PairCase{"ExpiredByALaterFrame", {{16, 1, 7, 0, 440}, {16, 2, 8, 50000, 50440}, {2, 16, 8, 50640, 51080}},
                 "no-reply:0 ok:1>2"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Pairing, TurnaroundAndReplyTime) {
  Pairing pairing;
  const std::vector<HeardExchange> out = PairAll({{16, 1, 7, 0, 440}, {1, 16, 7, 640, 1212}}, pairing);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].turnaround, microseconds(200));
  EXPECT_EQ(out[0].replyTime, microseconds(772));
  EXPECT_EQ(out[0].request.header.destination, 1);
  EXPECT_EQ(out[0].reply.header.source, 1);
  EXPECT_TRUE(pairing.KnownMaster(16));
  EXPECT_FALSE(pairing.KnownMaster(1));
}

TEST(Pairing, FlushClosesOnlyWhatsWindowHasPassed) {
  Pairing pairing;
  std::vector<HeardExchange> out;
  pairing.Add(EventOf({16, 1, 7, 0, 440}), 0, out);
  pairing.Flush(microseconds(20440), out);
  EXPECT_EQ(Summary(out), "");
  pairing.Flush(microseconds(20441), out);
  EXPECT_EQ(Summary(out), "no-reply:0");
}

// On a quiet line the capture flushes the pairing between reads: a reply
// that comes after that is still an orphan reply.
TEST(Pairing, LateReplyAfterAQuietLineIsAnOrphan) {
  Pairing pairing;
  std::vector<HeardExchange> out;
  pairing.Add(EventOf({16, 1, 7, 0, 440}), 0, out);
  pairing.Flush(microseconds(25000), out);
  pairing.Add(EventOf({1, 16, 7, 30440, 30880}), 1, out);
  pairing.Finish(out);
  EXPECT_EQ(Summary(out), "no-reply:0 orphan:1");
  EXPECT_EQ(pairing.Counts().orphans, 1u);
  EXPECT_EQ(pairing.Counts().noReply, 1u);
}

TEST(Pairing, HeldExchangesStayBounded) {
  // A request that is never answered, with a window long enough to hold a
  // great many exchanges behind it.
  Pairing pairing(exchange::PairingSettings{std::chrono::seconds(60)});
  std::vector<HeardExchange> out;
  pairing.Add(EventOf({16, 9, 0, 0, 440}), 0, out);
  const int exchanges = static_cast<int>(exchange::MaxHeldExchanges) + 10;
  for (int i = 1; i <= exchanges; ++i) {
    const std::int64_t t = i * 1000;
    pairing.Add(EventOf({16, 1, i % 256, t, t + 440}), static_cast<std::uint64_t>(2 * i), out);
    pairing.Add(EventOf({1, 16, i % 256, t + 500, t + 940}), static_cast<std::uint64_t>(2 * i + 1), out);
  }
  EXPECT_LE(pairing.HeldExchanges(), exchange::MaxHeldExchanges);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().kind, exchange::ExchangeKind::NoReply);
  pairing.Finish(out);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(exchanges) + 1);
}

// Whatever comes, exchanges come out in the order of their first byte.
TEST(Pairing, ExchangesComeInTheOrderOfTheirFirstByte) {
  Pairing pairing;
  std::vector<HeardExchange> out;
  std::uint64_t sequence = 0;
  std::int64_t t = 0;
  for (int i = 0; i < 2000; ++i) {
    const int device = 1 + i % 5;
    pairing.Add(EventOf({16, device, i % 256, t, t + 440}), sequence++, out);
    t += 500 + (i * 7919) % 3000;
    // Devices 4 and 5 never answer; 3 answers late now and then.
    if (device <= 2 || (device == 3 && i % 3 != 0)) {
      pairing.Add(EventOf({device, 16, i % 256, t, t + 440}), sequence++, out);
    } else if (device == 3) {
      pairing.Flush(microseconds(t + 21000), out);
      t += 21000;
      pairing.Add(EventOf({device, 16, i % 256, t, t + 440}), sequence++, out);
    }
    t += 600;
  }
  pairing.Finish(out);
  const auto first = [](const HeardExchange& x) {
    return x.kind == exchange::ExchangeKind::Orphan ? x.reply.start : x.request.start;
  };
  for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LT(first(out[i - 1]), first(out[i])) << "at " << i;
  EXPECT_GT(pairing.Counts().orphans, 0u);
  EXPECT_GT(pairing.Counts().noReply, 0u);
}

TEST(Pairing, OpenRequestsStayBounded) {
  Pairing pairing;
  std::vector<HeardExchange> out;
  // Distinct requests, faster than any window closes them.
  for (int i = 0; i < 3000; ++i) pairing.Add(EventOf({16, i % 200, i / 200, i, i}), static_cast<std::uint64_t>(i), out);
  EXPECT_LE(pairing.OpenRequests(), exchange::MaxOpenRequests);
  EXPECT_EQ(out.size() + pairing.OpenRequests(), 3000u);
}

TEST(Pairing, CountsByAddressAndVerdict) {
  Pairing pairing;
  PairAll({{16, 1, 7, 0, 440},
           {1, 16, 7, 640, 1080},
           {16, 2, 8, 30000, 30440},
           {16, 3, 9, 60000, 60440},
           {3, 16, 9, 60640, 61080, SplitKind::Frame, FrameVerdict::BadChecksum},
           {0, 0, 0, 70000, 70088, SplitKind::Noise},
           {0, 0, 0, 71000, 71000, SplitKind::Break},
           {2, 16, 1, 80000, 80220, SplitKind::Frame, FrameVerdict::Partial},
           {5, 16, 4, 90000, 90440}},
          pairing);
  const exchange::PairingCounts& c = pairing.Counts();
  EXPECT_EQ(c.ok, 5u);
  EXPECT_EQ(c.badChecksum, 1u);
  EXPECT_EQ(c.partial, 1u);
  EXPECT_EQ(c.noise, 1u);
  EXPECT_EQ(c.noiseBytes, 2u);
  EXPECT_EQ(c.breaks, 1u);
  EXPECT_EQ(c.answered, 1u);
  EXPECT_EQ(c.badReplies, 1u);
  EXPECT_EQ(c.noReply, 1u);
  EXPECT_EQ(c.orphans, 1u);
  EXPECT_EQ(c.byAddress[16].framesFrom, 3u);
  EXPECT_EQ(c.byAddress[16].framesTo, 2u);
  EXPECT_EQ(c.byAddress[1].answered, 1u);
  EXPECT_EQ(c.byAddress[2].noReply, 1u);
  EXPECT_EQ(c.byAddress[3].answered, 1u);
  EXPECT_EQ(c.byAddress[5].orphans, 1u);
  EXPECT_DOUBLE_EQ(c.ValidShare(), 5.0 / 8.0);
}

struct HintCase {
  const char* name;
  std::uint64_t ok, bad, noise;
  std::int64_t heardMs;
  bool hint;
};

class LineHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(LineHint, SaysTheSettingIsWrongOnlyWhenItIs) {
  const HintCase& c = GetParam();
  exchange::PairingCounts counts;
  counts.ok = c.ok;
  counts.badChecksum = c.bad;
  counts.noise = c.noise;
  const std::string hint = exchange::LineSettingHint(counts, std::chrono::milliseconds(c.heardMs), 250000);
  if (!c.hint) {
    EXPECT_EQ(hint, "");
    return;
  }
  EXPECT_NE(hint.find("the line setting is probably wrong"), std::string::npos) << hint;
  EXPECT_NE(hint.find("9600, 19200, 38400, 57600, 115200, 230400, 500000, 1000000"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("250000,"), std::string::npos) << hint;
}

INSTANTIATE_TEST_SUITE_P(Counts, LineHint,
                         ::testing::Values(HintCase{"AllNoise", 0, 0, 400, 2000, true},
                                           HintCase{"MostlyBad", 10, 90, 20, 2000, true},
                                           HintCase{"Healthy", 95, 5, 2, 2000, false},
                                           HintCase{"TooEarly", 0, 0, 400, 999, false},
                                           HintCase{"TooLittleHeard", 0, 2, 5, 60000, false},
                                           HintCase{"Silent", 0, 0, 0, 60000, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
