#pragma once
// Frames out of a byte stream heard on the line: what a passive capture sees.
//
// The capture read hands over chunks: the bytes of one read, the marks the
// driver saw among them (a break, a byte received with a framing or a parity
// error) and the monotonic time the read returned. The splitter cuts the
// stream into events, in stream order:
//
//   Frame   a start byte 0xA5 and as many bytes as its length field counts:
//           Ok or BadChecksum; Partial when a break, an idle gap or the end of
//           the capture cut it before its length was reached
//   Noise   bytes that belong to no frame (at most MaxNoiseRun in one event;
//           a longer run is several events)
//   Break   a break on the line (marks with no byte between them are one);
//           on a line that cannot mark one (`breakBytes`), the 0x00 byte
//           right before a frame's start, which the Break then holds
//
// Every byte of the stream is in exactly one event (Frame, Noise, or a Break
// read as its byte), and
// `firstByte` numbers it, so consecutive events' bytes follow each other
// without a hole. No frame is longer than MaxFrameLength. What the splitter
// keeps between calls is bounded (a few frames' worth) whatever comes in.
//
// Boundaries: a break, and an idle gap of `idleCharacters` byte times between
// two bytes. A start byte whose length field no frame can have (below 10) is
// noise, and the search for a frame goes on at the next byte. A frame whose
// checksum fails, or a partial one, gives way to a frame with a right
// checksum that starts inside it: the bytes before that are noise (a stray
// 0xA5 before a real frame is the common case).
//
// Times: byte k of a chunk of n bytes that arrived at t ended on the line at
// t - (n-1-k) * byteTime (the read returned when the last byte was in). Times
// never run backwards: a byte is never placed before the one before it. Within
// one chunk the bytes stand byteTime apart, so a gap is only seen between
// chunks; the adapter's latency timer (how long it holds bytes before it hands
// them over) bounds how exactly gaps and times are known.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"

namespace protocol {

// Monotonic time of the capture (the caller's steady clock, any epoch).
using CaptureTime = std::chrono::nanoseconds;

// The longest noise event; a longer run of noise is cut into several.
inline constexpr std::size_t MaxNoiseRun = 256;
// A broken line that keeps reporting breaks gives one Break event at most
// this often.
inline constexpr CaptureTime MaxBreakSpan = std::chrono::seconds(1);
// The idle gap, in byte times, when the caller does not choose one: longer than
// a 1 ms latency timer at 250,000 baud, shorter than any turnaround worth
// waiting for.
inline constexpr unsigned DefaultIdleCharacters = 32;

enum class MarkKind : std::uint8_t {
  Break,         // the line was held low: between bytes, before byte `at` (`at` may be the chunk's size)
  FramingError,  // byte `at` arrived without its stop bit
  ParityError,   // byte `at` arrived with a wrong parity bit
};

// A mark at a position of its chunk. Marks should come in position order;
// out-of-order or out-of-range marks are tolerated (put in order, and error
// marks past the chunk dropped).
struct StreamMark {
  std::size_t at = 0;
  MarkKind kind = MarkKind::Break;
};

// One character's time on the line: its start, data, parity and stop bits at
// `baud` (11 bits at 250,000 baud, 8N2: 44 us).
constexpr CaptureTime CharacterTime(unsigned baud, unsigned bitsPerCharacter) {
  return baud == 0 ? CaptureTime{0}
                   : CaptureTime{static_cast<std::int64_t>(1'000'000'000ULL * bitsPerCharacter / baud)};
}

struct SplitterSettings {
  // One character on the line (CharacterTime).
  CaptureTime byteTime = CharacterTime(250000, 11);
  // An idle line this many byte times long ends what was pending (0: no gap
  // boundary, only breaks and the frame's own structure).
  unsigned idleCharacters = DefaultIdleCharacters;
  // The line cannot mark a break and carries each as a 0x00 byte: the 0x00
  // right before a frame's start is that frame's break, not noise.
  bool breakBytes = false;
};

enum class SplitKind : std::uint8_t { Frame, Noise, Break };
enum class FrameVerdict : std::uint8_t { Ok, BadChecksum, Partial };

struct SplitEvent {
  SplitKind kind = SplitKind::Noise;
  FrameVerdict verdict = FrameVerdict::Ok;  // Frame only
  // The event's bytes (for a Break, the 0x00 it was read as, if any).
  std::vector<std::uint8_t> bytes;
  // Position of the first byte in the whole stream, from 0 (for a Break, of
  // the byte that follows it).
  std::uint64_t firstByte = 0;
  // From the start of the first byte to the end of the last (a Break: from the
  // first of its marks to the last).
  CaptureTime start{0};
  CaptureTime end{0};
  // From the end of the previous event to this one's start; none for the
  // first event of the capture.
  std::optional<CaptureTime> gap;
  // A Break stood right before this event's first byte.
  bool breakBefore = false;
  // One of the bytes arrived with a framing error, a parity error.
  bool framingError = false;
  bool parityError = false;
  // Break: how many break marks it stands for.
  std::uint32_t breaks = 0;

  // The frame's header (to, from, transaction, ...) and its data: Ok and
  // BadChecksum frames only.
  FrameView Frame() const { return ReadJudgedFrame(bytes, kind == SplitKind::Frame && verdict == FrameVerdict::Ok); }
};

// "ok", "bad-checksum", "partial", "noise", "break": the names records use,
// for an event or for what a record kept of one (its kind and verdict).
std::string_view SplitEventName(SplitKind kind, FrameVerdict verdict);
inline std::string_view SplitEventName(const SplitEvent& event) { return SplitEventName(event.kind, event.verdict); }

class FrameSplitter {
 public:
  explicit FrameSplitter(SplitterSettings settings = {});

  // One read: its bytes, the marks among them, and when the read returned.
  // Appends the events it completed to `out` (nothing is taken out of it).
  void Feed(std::span<const std::uint8_t> bytes, std::span<const StreamMark> marks, CaptureTime arrival,
            std::vector<SplitEvent>& out);
  // Call when a read brought nothing: ends what is pending once the line has
  // been idle for the idle gap at `now`, so the last frame before a pause is
  // not held back until the next byte. Never cuts earlier than a byte would.
  void Flush(CaptureTime now, std::vector<SplitEvent>& out);
  // The end of the capture: ends everything pending (a frame still short of
  // its length is Partial).
  void Finish(std::vector<SplitEvent>& out);

  CaptureTime IdleGap() const { return idleGap_; }
  const SplitterSettings& Settings() const { return settings_; }
  // Bytes fed so far, and bytes waiting for a decision (never more than a few
  // frames' worth).
  std::uint64_t BytesIn() const { return bytesIn_; }
  std::size_t PendingBytes() const { return pending_.size(); }

 private:
  struct PendingByte {
    std::uint8_t value;
    bool framingError;
    bool parityError;
    CaptureTime end;
  };
  enum class Boundary : bool { No, Yes };

  void AddByte(std::uint8_t value, bool framingError, bool parityError, CaptureTime end,
               std::vector<SplitEvent>& out);
  void AddBreak(CaptureTime at, std::vector<SplitEvent>& out);
  // Decides what can be decided; at a boundary, everything.
  void Resolve(Boundary boundary, std::vector<SplitEvent>& out);
  void EndPendingBreak(std::vector<SplitEvent>& out);
  // Whether a whole frame with a right checksum starts in [from, to) of the
  // pending bytes: its position; `undecided` is set when one might still
  // (a start whose frame has not fully arrived).
  std::optional<std::size_t> ValidFrameWithin(std::size_t from, std::size_t to, Boundary boundary, bool& undecided);
  bool ValidFrameAt(std::size_t at) const;
  void Emit(SplitKind kind, FrameVerdict verdict, std::size_t count, std::vector<SplitEvent>& out);

  SplitterSettings settings_;
  CaptureTime idleGap_;
  std::vector<PendingByte> pending_;
  // The first `noise_` pending bytes are decided to be noise; the candidate
  // frame starts after them. How far inside it a right frame has been looked
  // for, and whether its own checksum has been found wrong.
  std::size_t noise_ = 0;
  std::size_t scan_ = 1;
  bool candidateBad_ = false;
  // Pending bytes needed before a byte can decide anything (0: any byte may).
  std::size_t wanted_ = 0;
  std::uint64_t bytesIn_ = 0;
  std::uint64_t emitted_ = 0;  // stream position of pending_[0]
  // The last time anything was heard (byte end or break), for gaps and Flush.
  std::optional<CaptureTime> lastHeard_;
  std::optional<CaptureTime> lastByteEnd_;
  std::optional<CaptureTime> lastEventEnd_;
  // A break not yet handed out, and whether the next event follows one.
  std::optional<SplitEvent> break_;
  bool breakBefore_ = false;
};

}  // namespace protocol
