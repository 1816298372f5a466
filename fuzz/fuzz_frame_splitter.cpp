// Byte streams with break and error marks, read in chunks of any size at any
// pace: every byte lands in exactly one frame or noise run, in order; no frame
// is longer than its length field allows; what the splitter holds stays
// bounded; times never run backwards.
//
// Input: one byte for the idle gap, then chunks, each a control byte (bits
// 0..5 its length, bit 6 a break mark, bit 7 an error mark), the marks'
// positions, a pause before it, and its bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"

namespace {

struct Check {
  std::vector<std::uint8_t> stream;
  std::uint64_t accounted = 0;
  protocol::CaptureTime lastEnd = protocol::CaptureTime::min();

  void Events(std::vector<protocol::SplitEvent>& events) {
    for (const protocol::SplitEvent& e : events) {
      if (e.start > e.end || e.start < lastEnd) __builtin_trap();
      lastEnd = e.end;
      if (e.firstByte != accounted) __builtin_trap();
      if (e.kind == protocol::SplitKind::Break) {
        if (!e.bytes.empty() || e.breaks == 0) __builtin_trap();
        continue;
      }
      if (e.bytes.empty() || accounted + e.bytes.size() > stream.size()) __builtin_trap();
      for (std::size_t i = 0; i < e.bytes.size(); ++i) {
        if (e.bytes[i] != stream[accounted + i]) __builtin_trap();
      }
      accounted += e.bytes.size();
      if (e.kind == protocol::SplitKind::Noise) {
        if (e.bytes.size() > protocol::MaxNoiseRun) __builtin_trap();
        continue;
      }
      if (e.bytes.size() > protocol::MaxFrameLength || e.bytes[0] != protocol::FrameStart) __builtin_trap();
      const protocol::FrameView view = e.Frame();
      switch (e.verdict) {
        case protocol::FrameVerdict::Ok:
          if (view.state != protocol::FrameState::Whole || !view.checksumOk) __builtin_trap();
          break;
        case protocol::FrameVerdict::BadChecksum:
          if (view.state != protocol::FrameState::Whole || view.checksumOk) __builtin_trap();
          break;
        case protocol::FrameVerdict::Partial:
          if (view.state != protocol::FrameState::Partial) __builtin_trap();
          break;
      }
    }
    events.clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  protocol::SplitterSettings settings;
  settings.idleCharacters = data[0] % 64;
  protocol::FrameSplitter splitter(settings);
  std::vector<protocol::SplitEvent> events;
  Check check;
  protocol::CaptureTime now{0};

  std::size_t at = 1;
  const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const std::uint8_t control = next();
    const std::size_t n = control & 0x3F;
    std::vector<protocol::StreamMark> marks;
    if (control & 0x40) marks.push_back({next() % (n + 1), protocol::MarkKind::Break});
    if (control & 0x80) {
      const std::uint8_t m = next();
      marks.push_back({m % (n + 1), (m & 0x80) ? protocol::MarkKind::ParityError : protocol::MarkKind::FramingError});
    }
    const std::uint8_t pause = next();
    now += settings.byteTime * static_cast<std::int64_t>(n) + std::chrono::microseconds(pause * 20);
    const std::size_t take = std::min(n, size - std::min(at, size));
    const std::span<const std::uint8_t> bytes(data + at, take);
    at += take;
    check.stream.insert(check.stream.end(), bytes.begin(), bytes.end());
    splitter.Feed(bytes, marks, now, events);
    // An odd pause also asks the splitter to end what waits.
    if (pause & 1) splitter.Flush(now + std::chrono::microseconds(pause * 20), events);
    check.Events(events);
    if (splitter.PendingBytes() > 2 * protocol::MaxFrameLength + protocol::MaxNoiseRun) __builtin_trap();
    if (check.accounted + splitter.PendingBytes() != splitter.BytesIn()) __builtin_trap();
  }
  splitter.Finish(events);
  check.Events(events);
  if (splitter.PendingBytes() != 0 || check.accounted != check.stream.size()) __builtin_trap();
  return 0;
}
