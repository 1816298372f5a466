#include "protocol/FrameSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/Frame.h"

namespace {

using protocol::CaptureTime;
using protocol::FrameSplitter;
using protocol::MarkKind;
using protocol::SplitEvent;
using protocol::SplitKind;
using protocol::StreamMark;
using std::chrono::microseconds;

using Bytes = std::vector<std::uint8_t>;

// Eleven bits at 250,000 baud take 44 us. It equals the splitter's default byte time, so the times
// worked out here agree with a splitter made without settings.
constexpr CaptureTime ByteTime = microseconds(44);

// Command and extension are fixed, so a frame is 10 bytes plus its data: the sizes in the expected
// texts follow from that, such as ok:13 for three data bytes.
Bytes Frame(std::uint8_t to, std::uint8_t from, std::uint8_t transaction, Bytes data = {}) {
  return protocol::MakeFrame({to, from, transaction, 3, 0x1234}, data);
}

// Flips one bit in the last checksum byte. Start and length stay right, so the frame still reads
// as whole and only its checksum fails.
Bytes BadChecksum(Bytes frame) {
  if (!frame.empty()) frame[frame.size() - 1] ^= 0x01;
  return frame;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Keep must not exceed the size, or resize would add zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// "noise:1 ok:10 break partial:5": each event's name and byte count.
std::string Summary(const std::vector<SplitEvent>& events) {
  std::string out;
  for (const SplitEvent& e : events) {
    if (!out.empty()) out += ' ';
    out += protocol::SplitEventName(e);
    // A break carries no bytes, so it is shown by name alone.
    if (e.kind != SplitKind::Break) out += ':' + std::to_string(e.bytes.size());
  }
  return out;
}

// What every split must hold: the events' bytes, in order, are the stream;
// no frame is longer than its length field allows; verdicts are true.
void ExpectAccountedFor(const Bytes& stream, const std::vector<SplitEvent>& events) {
  Bytes joined;
  for (const SplitEvent& e : events) {
    if (e.kind == SplitKind::Break) {
      // A break holds nothing, or the 0x00 a line without breaks read for it.
      EXPECT_TRUE(e.bytes.empty() || e.bytes == Bytes{0x00}) << Summary(events);
      EXPECT_EQ(e.firstByte, joined.size());
      joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
      continue;
    }
    ASSERT_EQ(e.firstByte, joined.size()) << Summary(events);
    ASSERT_FALSE(e.bytes.empty());
    EXPECT_LE(e.start, e.end);
    joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
    if (e.kind == SplitKind::Noise) {
      EXPECT_LE(e.bytes.size(), protocol::MaxNoiseRun);
      continue;
    }
    EXPECT_LE(e.bytes.size(), protocol::MaxFrameLength);
    EXPECT_EQ(e.bytes[0], protocol::FrameStart);
    const protocol::FrameView view = e.Frame();
    switch (e.verdict) {
      case protocol::FrameVerdict::Ok:
        EXPECT_EQ(view.state, protocol::FrameState::Whole);
        EXPECT_TRUE(view.checksumOk);
        break;
      case protocol::FrameVerdict::BadChecksum:
        EXPECT_EQ(view.state, protocol::FrameState::Whole);
        EXPECT_FALSE(view.checksumOk);
        break;
      case protocol::FrameVerdict::Partial: EXPECT_EQ(view.state, protocol::FrameState::Partial); break;
    }
  }
  EXPECT_EQ(joined, stream);
}

// The arrival time is that of the last byte, so a stream of n bytes is dated n byte times after
// zero and its first byte starts at zero. Finish hands out what still waits for more bytes, such
// as a lone start byte.
std::vector<SplitEvent> SplitAll(const Bytes& stream, protocol::SplitterSettings settings = {}) {
  FrameSplitter splitter(settings);
  std::vector<SplitEvent> events;
  splitter.Feed(stream, {}, CaptureTime{0} + ByteTime * static_cast<std::int64_t>(stream.size()), events);
  splitter.Finish(events);
  return events;
}

// The name becomes part of the test's name, so it must be made of letters and digits and differ
// from the others in its list. The expected text is in the form Summary writes.
struct StreamCase {
  const char* name;
  Bytes stream;
  std::string expected;
};

class SplitterResync : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SplitterResync, EveryByteInOneEvent) {
  const StreamCase& c = GetParam();
  const std::vector<SplitEvent> events = SplitAll(c.stream);
  EXPECT_EQ(Summary(events), c.expected);
  ExpectAccountedFor(c.stream, events);
}

// The two frames used throughout: Poll has no data and is 10 bytes, Answer goes the other way with
// three data bytes and is 13.
const Bytes Poll = Frame(1, 16, 7);
const Bytes Answer = Frame(16, 1, 7, {0x01, 0x02, 0x03});
// A frame whose data holds a start byte with a length byte that counts past
// the frame's end.
const Bytes StartInData = Frame(2, 16, 8, {0xA5, 0xF0, 0x00});

// In FrameInsideBadFrame the outer length 0x14 is 20, which the 4 + 10 + 6 bytes fill exactly; its
// checksum fails, so the frame at offset 4 wins and the rest is noise. In FrameAfterCutOne the cut
// frame claims 13 bytes and so reaches 8 bytes into Poll, but gives way in the same manner.
// LongNoiseIsCut shows the limit on a run: 600 is 256 + 256 + 88.
INSTANTIATE_TEST_SUITE_P(
    Streams, SplitterResync,
    ::testing::Values(
        StreamCase{"Empty", {}, ""},
        StreamCase{"OneFrame", Poll, "ok:10"},
        StreamCase{"BackToBack", Cat({Poll, Answer, Poll}), "ok:10 ok:13 ok:10"},
        StreamCase{"NoiseBetween", Cat({{0x00, 0x13}, Poll, {0x77}, Answer}), "noise:2 ok:10 noise:1 ok:13"},
        // A stray start byte takes the real start as its length (0xA5 = 165)
        // and gives way to the frame inside it.
        StreamCase{"StrayStartBeforeFrame", Cat({{0xA5}, Poll, Answer}), "noise:1 ok:10 ok:13"},
        StreamCase{"StartWithShortLength", Cat({{0xA5, 0x03, 0x00}, Poll}), "noise:3 ok:10"},
        StreamCase{"StartWithZeroLength", Cat({{0xA5, 0x00}, Poll}), "noise:2 ok:10"},
        StreamCase{"BadChecksum", Cat({BadChecksum(Poll), Answer}), "bad-checksum:10 ok:13"},
        // A right frame inside a frame whose checksum fails is the frame.
        StreamCase{"FrameInsideBadFrame", Cat({{0xA5, 0x14, 0x01, 0x02}, Poll, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
                   "noise:4 ok:10 noise:6"},
        StreamCase{"StartByteInData", Cat({StartInData, Poll}), "ok:13 ok:10"},
        StreamCase{"CutAtTheEnd", Cut(Answer, 6), "partial:6"},
        StreamCase{"LoneStart", {0xA5}, "partial:1"},
        StreamCase{"FrameAfterCutOne", Cat({Cut(Answer, 5), Poll}), "noise:5 ok:10"},
        // 0xFF is a byte like any other (the driver layer has undone the
        // kernel's marking).
        StreamCase{"FfBytes", Cat({{0xFF, 0xFF}, Frame(0xFF, 0xFF, 0xFF, {0xFF, 0xFF}), {0xFF}}),
                   "noise:2 ok:12 noise:1"},
        StreamCase{"LongestFrame", Frame(1, 2, 3, Bytes(protocol::MaxDataBytes, 0x55)), "ok:255"},
        StreamCase{"LongNoiseIsCut", Bytes(600, 0x11), "noise:256 noise:256 noise:88"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A chunk as the capture read gives it: bytes, marks and the time it returned.
struct Chunk {
  // May be empty: a read can bring a break mark and no bytes.
  Bytes bytes;
  // Each mark's offset counts from the start of its own chunk and names the byte it comes before.
  // An offset equal to the size means after the last byte, and a larger one is treated the same
  // way.
  std::vector<StreamMark> marks;
  // The moment the chunk's last byte ended; earlier bytes are dated back from it.
  CaptureTime arrival;
};

// One splitter takes all the chunks, so a frame begun in one read can end in the next. When stream
// is given, it collects the bytes fed, for the check that nothing is lost.
std::vector<SplitEvent> SplitChunks(const std::vector<Chunk>& chunks, Bytes* stream = nullptr,
                                    protocol::SplitterSettings settings = {}) {
  FrameSplitter splitter(settings);
  std::vector<SplitEvent> events;
  for (const Chunk& c : chunks) {
    splitter.Feed(c.bytes, c.marks, c.arrival, events);
    if (stream) stream->insert(stream->end(), c.bytes.begin(), c.bytes.end());
  }
  splitter.Finish(events);
  return events;
}

CaptureTime Us(std::int64_t us) { return microseconds(us); }

struct ChunkCase {
  const char* name;
  std::vector<Chunk> chunks;
  std::string expected;
};

class SplitterBoundaries : public ::testing::TestWithParam<ChunkCase> {};

// The pause is measured to the estimated start of the later read, not to its arrival. In
// ShortPauseIsNoGap the arrivals are 1700 us apart, but the nine later bytes take 396 us, so the
// line was quiet for 1304 us, under the 1408 us gap, and the pieces join. In GapCutsFrame Poll
// starts at 4560 us, 3560 after the cut piece, so the two stay apart.
TEST_P(SplitterBoundaries, BreaksAndGapsEndFrames) {
  const ChunkCase& c = GetParam();
  Bytes stream;
  const std::vector<SplitEvent> events = SplitChunks(c.chunks, &stream);
  EXPECT_EQ(Summary(events), c.expected);
  ExpectAccountedFor(stream, events);
}

// The default idle gap is 32 byte times: 1408 us.
INSTANTIATE_TEST_SUITE_P(
    Chunks, SplitterBoundaries,
    ::testing::Values(
        ChunkCase{"SplitReadsJoin", {{Cut(Answer, 4), {}, Us(1000)}, {Bytes(Answer.begin() + 4, Answer.end()), {}, Us(1400)}},
                  "ok:13"},
        ChunkCase{"GapCutsFrame", {{Cut(Answer, 4), {}, Us(1000)}, {Poll, {}, Us(5000)}}, "partial:4 ok:10"},
        // The rest of the frame came after a pause: the two pieces are not
        // joined (the second one has no start, so it is noise).
        ChunkCase{"GapCutsFrameThenRest",
                  {{Cut(Answer, 4), {}, Us(1000)}, {Bytes(Answer.begin() + 4, Answer.end()), {}, Us(9000)}},
                  "partial:4 noise:9"},
        ChunkCase{"ShortPauseIsNoGap", {{Cut(Answer, 4), {}, Us(1000)}, {Bytes(Answer.begin() + 4, Answer.end()), {}, Us(2700)}},
                  "ok:13"},
        ChunkCase{"BreakBeforeFrame", {{Poll, {{0, MarkKind::Break}}, Us(1000)}}, "break ok:10"},
        ChunkCase{"BreakCutsFrame", {{Cat({Cut(Answer, 6), Poll}), {{6, MarkKind::Break}}, Us(1000)}},
                  "partial:6 break ok:10"},
        ChunkCase{"BreakAfterLastByte", {{Poll, {{10, MarkKind::Break}}, Us(1000)}}, "ok:10 break"},
        ChunkCase{"BreakMarksInARowAreOne",
                  {{{}, {{0, MarkKind::Break}}, Us(100)}, {{}, {{0, MarkKind::Break}}, Us(200)}, {Poll, {{0, MarkKind::Break}}, Us(800)}},
                  "break ok:10"},
        ChunkCase{"BreakOnly", {{{}, {{0, MarkKind::Break}}, Us(100)}}, "break"},
        ChunkCase{"MarksOutOfOrder", {{Cat({Poll, Poll}), {{10, MarkKind::Break}, {0, MarkKind::Break}}, Us(1000)}},
                  "break ok:10 break ok:10"},
        ChunkCase{"MarksPastTheChunk", {{Poll, {{99, MarkKind::FramingError}, {50, MarkKind::Break}}, Us(1000)}},
                  "ok:10 break"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Offsets 0 to 9 are Poll and 10 to 22 are Answer, so the mark at 3 belongs to the first frame and
// the one at 12 to the second. Error marks set flags but don't cut a frame or change its verdict.
// Only the frame right after the break has breakBefore.
TEST(FrameSplitter, FlagsTellWhatTheLineSaid) {
  const std::vector<SplitEvent> events = SplitChunks({
      {Cat({Poll, Answer}), {{0, MarkKind::Break}, {3, MarkKind::FramingError}, {12, MarkKind::ParityError}}, Us(1000)},
      {{0x00}, {{0, MarkKind::FramingError}}, Us(9000)},
  });
  ASSERT_EQ(Summary(events), "break ok:10 ok:13 noise:1");
  EXPECT_EQ(events[0].breaks, 1u);
  EXPECT_TRUE(events[1].breakBefore);
  EXPECT_TRUE(events[1].framingError);
  EXPECT_FALSE(events[1].parityError);
  EXPECT_FALSE(events[2].breakBefore);
  EXPECT_FALSE(events[2].framingError);
  EXPECT_TRUE(events[2].parityError);
  EXPECT_TRUE(events[3].framingError);
}

struct TimeCase {
  const char* name;
  std::vector<Chunk> chunks;
  // Start and end of each event, and its gap (-1: none), in microseconds.
  std::vector<std::array<std::int64_t, 3>> times;
};

class SplitterTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SplitterTimes, CorrectedForBytesReadTogether) {
  const TimeCase& c = GetParam();
  const std::vector<SplitEvent> events = SplitChunks(c.chunks);
  // Stops here on a difference, since the loop uses the same index for both lists.
  ASSERT_EQ(events.size(), c.times.size()) << Summary(events);
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].start, Us(c.times[i][0]));
    EXPECT_EQ(events[i].end, Us(c.times[i][1]));
    if (c.times[i][2] < 0) {
      EXPECT_FALSE(events[i].gap.has_value());
    } else {
      ASSERT_TRUE(events[i].gap.has_value());
      EXPECT_EQ(*events[i].gap, Us(c.times[i][2]));
    }
  }
}

// TwoFramesOneRead dates 23 bytes back from 10,000 us: Answer starts 13 byte times before the end,
// at 9428, and Poll ten more before that, at 8988, with no gap between. In GapBetweenFrames the
// gap is 3000 - 572 - 1000 = 1428 us. In NeverBackwards the sum would put Answer's start at 528
// us, before Poll's end, so it is held at 1000.
INSTANTIATE_TEST_SUITE_P(
    Chunks, SplitterTimes,
    ::testing::Values(
        // Ten bytes that arrived at 10,000 us: the last ended then, the first
        // started ten byte times before.
        TimeCase{"OneRead", {{Poll, {}, Us(10000)}}, {{{10000 - 440, 10000, -1}}}},
        TimeCase{"TwoFramesOneRead", {{Cat({Poll, Answer}), {}, Us(10000)}},
                 {{{10000 - 23 * 44, 10000 - 13 * 44, -1}}, {{10000 - 13 * 44, 10000, 0}}}},
        TimeCase{"FrameInTwoReads", {{Cut(Poll, 3), {}, Us(1000)}, {Bytes(Poll.begin() + 3, Poll.end()), {}, Us(1400)}},
                 {{{1000 - 3 * 44, 1400, -1}}}},
        TimeCase{"GapBetweenFrames", {{Poll, {}, Us(1000)}, {Answer, {}, Us(3000)}},
                 {{{1000 - 440, 1000, -1}}, {{3000 - 13 * 44, 3000, 3000 - 13 * 44 - 1000}}}},
        // A read that returned early by the clock's reckoning: its bytes are
        // never put before those already heard.
        TimeCase{"NeverBackwards", {{Poll, {}, Us(1000)}, {Answer, {}, Us(1100)}},
                 {{{1000 - 440, 1000, -1}}, {{1000, 1100, 0}}}},
        TimeCase{"BreakTimeIsBeforeTheByteAfterIt", {{Poll, {{0, MarkKind::Break}}, Us(5000)}},
                 {{{5000 - 440, 5000 - 440, -1}}, {{5000 - 440, 5000, 0}}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(FrameSplitter, CharacterTimeOfCommonLines) {
  EXPECT_EQ(protocol::CharacterTime(250000, 11), microseconds(44));  // 8N2
  EXPECT_EQ(protocol::CharacterTime(9600, 10), CaptureTime{1041666});  // 8N1
  EXPECT_EQ(protocol::CharacterTime(115200, 11), CaptureTime{95486});  // 8E1
  EXPECT_EQ(protocol::CharacterTime(0, 11), CaptureTime{0});
  EXPECT_EQ(protocol::SplitterSettings{}.byteTime, microseconds(44));
}

TEST(FrameSplitter, FlushEndsWhatWaitsOnceTheLineIsIdle) {
  FrameSplitter splitter;
  std::vector<SplitEvent> events;
  splitter.Feed(Cut(Answer, 7), {}, Us(1000), events);
  // One microsecond short of the gap nothing may come out; at exactly the gap, the frame is given
  // up. The limit itself counts as idle.
  splitter.Flush(Us(1000) + splitter.IdleGap() - Us(1), events);
  EXPECT_EQ(Summary(events), "");
  splitter.Flush(Us(1000) + splitter.IdleGap(), events);
  EXPECT_EQ(Summary(events), "partial:7");
  EXPECT_EQ(splitter.PendingBytes(), 0u);

  // A frame that may still give way to one inside it waits for the gap too.
  events.clear();
  // All 13 bytes are here and the checksum is known to be wrong, but the data holds A5 F0, a
  // possible frame of 240 bytes. Until the gap rules that out, no event may come.
  splitter.Feed(BadChecksum(StartInData), {}, Us(50000), events);
  EXPECT_EQ(Summary(events), "");
  splitter.Flush(Us(50000) + splitter.IdleGap(), events);
  EXPECT_EQ(Summary(events), "bad-checksum:13");

  // A break is handed out once nothing followed it for the gap.
  events.clear();
  splitter.Feed({}, std::vector<StreamMark>{{0, MarkKind::Break}}, Us(90000), events);
  splitter.Flush(Us(90000) + splitter.IdleGap(), events);
  EXPECT_EQ(Summary(events), "break");
}

// The second setting is the idle gap in byte times, and 0 turns it off: the two halves join though
// they arrive 899 ms apart.
TEST(FrameSplitter, NoIdleGapMeansStructureAndBreaksOnly) {
  const std::vector<SplitEvent> events = SplitChunks(
      {{Cut(Answer, 4), {}, Us(1000)}, {Bytes(Answer.begin() + 4, Answer.end()), {}, Us(900000)}}, nullptr,
      {ByteTime, 0});
  EXPECT_EQ(Summary(events), "ok:13");
}

// Marks in a row are merged into one event that counts them, but for no more than a second, so a
// stuck line still gives signs of life. Ten events of 1000 marks make up all 10,000.
TEST(FrameSplitter, LineStuckInBreakGivesOneEventASecond) {
  FrameSplitter splitter;
  std::vector<SplitEvent> events;
  // A mark every millisecond for ten seconds.
  for (int ms = 0; ms < 10000; ++ms) {
    splitter.Feed({}, std::vector<StreamMark>{{0, MarkKind::Break}}, std::chrono::milliseconds(ms), events);
  }
  splitter.Finish(events);
  ASSERT_EQ(events.size(), 10u);
  for (const SplitEvent& e : events) EXPECT_EQ(e.breaks, 1000u);
}

// Random streams made of frames, damaged frames, stray starts and noise, fed
// in random reads with random marks: every byte is accounted for, and what
// waits stays bounded.
TEST(FrameSplitter, RandomStreamsAreAccountedFor) {
  std::mt19937 random(20261222);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 200; ++round) {
    Bytes stream;
    while (stream.size() < 4000) {
      Bytes data(static_cast<std::size_t>(pick(20)));
      for (auto& b : data) b = static_cast<std::uint8_t>(pick(256));
      Bytes piece = Frame(static_cast<std::uint8_t>(pick(4)), 16, static_cast<std::uint8_t>(pick(256)), data);
      switch (pick(7)) {
        case 0: piece = BadChecksum(piece); break;
        case 1: piece = Cut(piece, static_cast<std::size_t>(pick(static_cast<int>(piece.size())))); break;
        case 2: piece = {0xA5, static_cast<std::uint8_t>(pick(256))}; break;
        case 3: piece.insert(piece.begin(), static_cast<std::uint8_t>(pick(256))); break;
        case 4: piece.insert(piece.begin(), std::uint8_t{0x00}); break;
        default: break;
      }
      stream.insert(stream.end(), piece.begin(), piece.end());
    }
    // Every other round on a line that carries its breaks as 0x00 bytes.
    protocol::SplitterSettings settings;
    settings.breakBytes = round % 2 == 1;
    FrameSplitter splitter(settings);
    std::vector<SplitEvent> events;
    CaptureTime now{0};
    std::size_t maxPending = 0;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(stream.size() - at, static_cast<std::size_t>(pick(64)));
      std::vector<StreamMark> marks;
      marks.reserve(2);
      if (pick(8) == 0) marks.push_back({static_cast<std::size_t>(pick(static_cast<int>(n) + 1)), MarkKind::Break});
      if (n > 0 && pick(8) == 0) marks.push_back({static_cast<std::size_t>(pick(static_cast<int>(n))), MarkKind::FramingError});
      now += ByteTime * static_cast<std::int64_t>(n) + Us(pick(3) == 0 ? pick(5000) : 0);
      splitter.Feed(std::span(stream).subspan(at, n), marks, now, events);
      if (pick(4) == 0) splitter.Flush(now + Us(pick(3000)), events);
      maxPending = std::max(maxPending, splitter.PendingBytes());
      at += n;
    }
    splitter.Finish(events);
    ExpectAccountedFor(stream, events);
    // A 0x00 may wait one byte more, for what follows it.
    EXPECT_LE(maxPending, 2 * protocol::MaxFrameLength + protocol::MaxNoiseRun + 1);
    if (HasFailure()) return;
  }
}

// "break ok:10+" : as Summary, with a '+' on each event that follows a break.
std::string FlaggedSummary(const std::vector<SplitEvent>& events) {
  std::string out;
  for (const SplitEvent& e : events) {
    if (!out.empty()) out += ' ';
    out += protocol::SplitEventName(e);
    if (e.kind != SplitKind::Break) out += ':' + std::to_string(e.bytes.size());
    if (e.breakBefore) out += '+';
  }
  return out;
}

class BreakBytes : public ::testing::TestWithParam<StreamCase> {};

// A line that cannot mark a break (a pseudo-terminal) carries each as one
// 0x00 byte: the 0x00 right before a frame's start is that frame's break,
// never noise; any other 0x00 is noise as before.
TEST_P(BreakBytes, TheZeroBeforeAFrameIsItsBreak) {
  const StreamCase& c = GetParam();
  protocol::SplitterSettings settings;
  settings.breakBytes = true;
  const std::vector<SplitEvent> events = SplitAll(c.stream, settings);
  EXPECT_EQ(FlaggedSummary(events), c.expected);
  ExpectAccountedFor(c.stream, events);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, BreakBytes,
    ::testing::Values(StreamCase{"BeforeEachFrame", Cat({{0x00}, Poll, {0x00}, Answer}), "break ok:10+ break ok:13+"},
                      StreamCase{"AfterNoise", Cat({{0x13, 0x00}, Poll}), "noise:1 break ok:10+"},
                      StreamCase{"TwoZeros", Cat({{0x00, 0x00}, Poll}), "noise:1 break ok:10+"},
                      StreamCase{"BeforeABadFrame", Cat({{0x00}, BadChecksum(Poll)}), "break bad-checksum:10+"},
                      StreamCase{"BeforeACutFrame", Cat({{0x00}, Cut(Answer, 6)}), "break partial:6+"},
                      StreamCase{"AtTheEnd", Cat({Poll, {0x00}}), "ok:10 noise:1"},
                      StreamCase{"BeforeAStrayStart", Cat({{0x00, 0xA5}, Poll}), "noise:2 ok:10"},
                      StreamCase{"InAFrame", Frame(1, 16, 0, {0x00, 0xA5}), "ok:12"},
                      StreamCase{"AfterALongNoiseRun", Cat({Bytes(255, 0x11), {0x00}, Poll}),
                                 "noise:255 break ok:10+"},
                      StreamCase{"AfterAFullNoiseRun", Cat({Bytes(256, 0x11), {0x00}, Poll}),
                                 "noise:256 break ok:10+"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(FrameSplitter, ZeroBeforeAFrameIsNoiseWhereBreaksAreMarked) {
  EXPECT_EQ(FlaggedSummary(SplitAll(Cat({{0x00}, Poll}))), "noise:1 ok:10");
}

// Every other byte is a start followed by a random length, so possible frames begin inside one
// another all along the stream.
TEST(FrameSplitter, StartBytesWithRandomLengthsStayBounded) {
  std::mt19937 random(7);
  FrameSplitter splitter;
  std::vector<SplitEvent> events;
  Bytes chunk(4096);
  std::size_t maxPending = 0;
  std::uint64_t accounted = 0;
  for (int read = 0; read < 200; ++read) {
    for (std::size_t i = 0; i < chunk.size(); i += 2) {
      chunk[i] = protocol::FrameStart;
      chunk[i + 1] = static_cast<std::uint8_t>(random());
    }
    events.clear();
    // Each read is dated exactly as long after the last as its bytes take, so no idle gap ever
    // helps to empty the splitter.
    splitter.Feed(chunk, {}, ByteTime * (read + 1) * static_cast<std::int64_t>(chunk.size()), events);
    for (const SplitEvent& e : events) {
      // Events are cleared at each read, but firstByte counts from the start of the whole stream,
      // as accounted does.
      EXPECT_EQ(e.firstByte, accounted);
      accounted += e.bytes.size();
    }
    maxPending = std::max(maxPending, splitter.PendingBytes());
  }
  EXPECT_LE(maxPending, 2 * protocol::MaxFrameLength + protocol::MaxNoiseRun);
  // Finish isn't called, so the bytes handed out and those still waiting must together be all that
  // went in.
  EXPECT_EQ(accounted + splitter.PendingBytes(), splitter.BytesIn());
}

}  // namespace
