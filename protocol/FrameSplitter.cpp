#include "protocol/FrameSplitter.h"

#include <algorithm>

namespace protocol {
namespace {

// What a line that cannot mark a break reads for one.
constexpr std::uint8_t BreakByte = 0x00;

}  // namespace

std::string_view SplitEventName(SplitKind kind, FrameVerdict verdict) {
  switch (kind) {
    case SplitKind::Noise: return "noise";
    case SplitKind::Break: return "break";
    case SplitKind::Frame: break;
  }
  switch (verdict) {
    case FrameVerdict::Ok: return "ok";
    case FrameVerdict::BadChecksum: return "bad-checksum";
    case FrameVerdict::Partial: return "partial";
  }
  return "partial";
}

// The idle gap is a number of character times: 100 us per byte and 5 characters make 500 us. A gap
// of zero turns off splitting by silence, both in AddByte and in Flush.
FrameSplitter::FrameSplitter(SplitterSettings settings)
    : settings_(settings),
      idleGap_(std::max(settings.byteTime, CaptureTime{0}) * settings.idleCharacters) {
  settings_.byteTime = std::max(settings_.byteTime, CaptureTime{0});
  // Two undecided frames and a noise run at most; see Resolve.
  pending_.reserve(2 * MaxFrameLength + MaxNoiseRun);
}

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes, std::span<const StreamMark> marks, CaptureTime arrival,
                         std::vector<SplitEvent>& out) {
  std::vector<StreamMark> sorted;
  if (!std::is_sorted(marks.begin(), marks.end(), [](const StreamMark& a, const StreamMark& b) { return a.at < b.at; })) {
    sorted.assign(marks.begin(), marks.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const StreamMark& a, const StreamMark& b) { return a.at < b.at; });
    marks = sorted;
  }

  const std::size_t n = bytes.size();
  const CaptureTime byteTime = settings_.byteTime;
  // When byte k ended (the read returned when the last one was in), never
  // before what was heard last.
  const auto placed = [&](std::size_t bytesAfter) {
    const CaptureTime t = arrival - byteTime * static_cast<std::int64_t>(bytesAfter);
    return lastHeard_ ? std::max(t, *lastHeard_) : t;
  };

  std::size_t m = 0;
  for (std::size_t k = 0; k <= n; ++k) {
    bool framingError = false;
    bool parityError = false;
    for (; m < marks.size() && (marks[m].at <= k || k == n); ++m) {
      switch (marks[m].kind) {
        case MarkKind::Break: AddBreak(placed(n - std::min(marks[m].at, n)), out); break;
        case MarkKind::FramingError: framingError |= marks[m].at == k && k < n; break;
        case MarkKind::ParityError: parityError |= marks[m].at == k && k < n; break;
      }
    }
    if (k == n) break;
    AddByte(bytes[k], framingError, parityError, placed(n - 1 - k), out);
    // The rest of a frame whose length is known, up to the next mark, is
    // taken whole: within a read no idle gap can fall between its bytes.
    const std::size_t nextMark = m < marks.size() ? std::min(marks[m].at, n) : n;
    if (wanted_ > pending_.size() && k + 1 < nextMark) {
      const std::size_t take = std::min(wanted_ - pending_.size(), nextMark - (k + 1));
      for (std::size_t j = k + 1; j <= k + take; ++j) {
        const CaptureTime end = placed(n - 1 - j);
        pending_.push_back({bytes[j], false, false, end});
        lastHeard_ = end;
      }
      lastByteEnd_ = lastHeard_;
      bytesIn_ += take;
      k += take;
      if (pending_.size() >= wanted_) Resolve(Boundary::No, out);
    }
  }
}

void FrameSplitter::AddByte(std::uint8_t value, bool framingError, bool parityError, CaptureTime end,
                            std::vector<SplitEvent>& out) {
  EndPendingBreak(out);
  if (!pending_.empty() && idleGap_ > CaptureTime{0} && lastByteEnd_ && end - settings_.byteTime - *lastByteEnd_ >= idleGap_) {
    Resolve(Boundary::Yes, out);
  }
  pending_.push_back({value, framingError, parityError, end});
  ++bytesIn_;
  lastByteEnd_ = end;
  lastHeard_ = end;
  // A frame whose length is known decides nothing until its last byte.
  if (pending_.size() < wanted_) return;
  Resolve(Boundary::No, out);
}

void FrameSplitter::AddBreak(CaptureTime at, std::vector<SplitEvent>& out) {
  // No frame continues across a break, so everything waiting is decided and emitted first. That
  // empties pending_, which makes bytesIn_ the right position for the break below.
  Resolve(Boundary::Yes, out);
  lastHeard_ = at;
  // Marks with no byte between them are one break, up to MaxBreakSpan long.
  if (break_ && at - break_->start < MaxBreakSpan) {
    // The span is measured from the first mark, not the latest, so a long series of marks is split
    // into several breaks.
    break_->end = at;
    ++break_->breaks;
    return;
  }
  EndPendingBreak(out);
  SplitEvent event;
  event.kind = SplitKind::Break;
  event.firstByte = bytesIn_;
  event.start = at;
  event.end = at;
  event.breaks = 1;
  break_ = std::move(event);
}

void FrameSplitter::EndPendingBreak(std::vector<SplitEvent>& out) {
  if (!break_) return;
  SplitEvent event = std::move(*break_);
  break_.reset();
  // Moves the break up to the end of the last event where needed, so that events don't overlap and
  // the gap isn't negative.
  if (lastEventEnd_) {
    event.start = std::max(event.start, *lastEventEnd_);
    event.end = std::max(event.end, event.start);
    event.gap = event.start - *lastEventEnd_;
  }
  lastEventEnd_ = event.end;
  // Picked up and cleared by the next Emit, whether that is a frame or noise.
  breakBefore_ = true;
  out.push_back(std::move(event));
}

void FrameSplitter::Flush(CaptureTime now, std::vector<SplitEvent>& out) {
  // Silence counts from the last byte or break, whichever was later. Without an idle gap this does
  // nothing, and the last bytes wait for a break, more bytes or Finish.
  if (idleGap_ <= CaptureTime{0} || !lastHeard_ || now - *lastHeard_ < idleGap_) return;
  Resolve(Boundary::Yes, out);
  EndPendingBreak(out);
}

void FrameSplitter::Finish(std::vector<SplitEvent>& out) {
  Resolve(Boundary::Yes, out);
  EndPendingBreak(out);
}

// The caller must have made sure that the whole frame is in pending_ and its length is at least
// MinFrameLength; otherwise the indexes run outside. The sum has to match FrameChecksum, which
// can't be used directly as the values here sit inside PendingByte records.
bool FrameSplitter::ValidFrameAt(std::size_t at) const {
  const std::size_t length = pending_[at + LengthOffset].value;
  std::uint16_t crc = 0;
  for (std::size_t i = at; i < at + length - ChecksumBytes; ++i) {
    const std::uint16_t b = pending_[i].value;
    crc = static_cast<std::uint16_t>(crc + b * 211);
    crc ^= b;
  }
  return pending_[at + length - 2].value == (crc >> 8) && pending_[at + length - 1].value == (crc & 0xFF);
}

std::optional<std::size_t> FrameSplitter::ValidFrameWithin(std::size_t from, std::size_t to, Boundary boundary,
                                                           bool& undecided) {
  // scan_ remembers how far the candidate at `from` has been searched, so
  // that each start is judged once however often this is asked.
  undecided = false;
  for (; from + scan_ < to; ++scan_) {
    const std::size_t at = from + scan_;
    if (pending_[at].value != FrameStart) continue;
    // A frame that has not fully arrived may still be right, unless nothing
    // more can arrive for it.
    const bool whole = at + LengthOffset < pending_.size() && at + pending_[at + LengthOffset].value <= pending_.size();
    // Returns without advancing scan_, so the next call takes up the same start again once more
    // bytes are in. At a boundary nothing more can come, and the start is passed over.
    if (!whole) {
      if (boundary == Boundary::Yes) continue;
      undecided = true;
      return std::nullopt;
    }
    if (pending_[at + LengthOffset].value < MinFrameLength) continue;
    if (ValidFrameAt(at)) return at;
  }
  return std::nullopt;
}

void FrameSplitter::Resolve(Boundary boundary, std::vector<SplitEvent>& out) {
  wanted_ = 0;
  const auto newCandidate = [this] {
    scan_ = 1;
    candidateBad_ = false;
  };
  const auto endNoise = [&] {
    if (noise_ > 0) Emit(SplitKind::Noise, FrameVerdict::Ok, noise_, out);
  };
  // A 0x00 as the last noise byte may be the break of a frame after it.
  const auto breakByteLast = [&] { return settings_.breakBytes && noise_ > 0 && pending_[noise_ - 1].value == BreakByte; };
  // The noise before a frame, its break byte apart.
  const auto endNoiseBeforeFrame = [&] {
    if (!breakByteLast()) return endNoise();
    if (noise_ > 1) Emit(SplitKind::Noise, FrameVerdict::Ok, noise_ - 1, out);
    Emit(SplitKind::Break, FrameVerdict::Ok, 1, out);
    breakBefore_ = true;
  };
  for (;;) {
    while (noise_ > MaxNoiseRun || (noise_ == MaxNoiseRun && !breakByteLast())) {
      Emit(SplitKind::Noise, FrameVerdict::Ok, MaxNoiseRun, out);
    }
    const std::size_t at = noise_;
    if (at == pending_.size()) {
      if (boundary == Boundary::Yes) endNoise();
      return;
    }
    if (pending_[at].value != FrameStart) {
      ++noise_;
      newCandidate();
      continue;
    }
    const std::size_t have = pending_.size() - at;
    if (have <= LengthOffset) {
      if (boundary == Boundary::No) return;
      endNoiseBeforeFrame();
      Emit(SplitKind::Frame, FrameVerdict::Partial, have, out);
      newCandidate();
      continue;
    }
    const std::size_t length = pending_[at + LengthOffset].value;
    if (length < MinFrameLength) {
      ++noise_;
      newCandidate();
      continue;
    }

    bool undecided = false;
    if (have >= length) {
      if (!candidateBad_ && ValidFrameAt(at)) {
        endNoiseBeforeFrame();
        Emit(SplitKind::Frame, FrameVerdict::Ok, length, out);
        newCandidate();
        continue;
      }
      candidateBad_ = true;
      // A right frame that starts inside this one wins over it.
      const std::optional<std::size_t> inner = ValidFrameWithin(at, at + length, boundary, undecided);
      if (inner) {
        noise_ = *inner;
        newCandidate();
        continue;
      }
      if (undecided) return;
      endNoiseBeforeFrame();
      Emit(SplitKind::Frame, FrameVerdict::BadChecksum, length, out);
      newCandidate();
      continue;
    }

    if (boundary == Boundary::No) {
      // Nothing inside a frame still short of its length is looked at
      // before its last byte (a right frame starting inside it is found then).
      wanted_ = at + length;
      return;
    }
    const std::optional<std::size_t> inner = ValidFrameWithin(at, pending_.size(), boundary, undecided);
    if (inner) {
      noise_ = *inner;
      newCandidate();
      continue;
    }
    endNoiseBeforeFrame();
    Emit(SplitKind::Frame, FrameVerdict::Partial, have, out);
    newCandidate();
  }
}

void FrameSplitter::Emit(SplitKind kind, FrameVerdict verdict, std::size_t count, std::vector<SplitEvent>& out) {
  SplitEvent event;
  event.kind = kind;
  event.verdict = verdict;
  event.firstByte = emitted_;
  event.bytes.resize(count);
  std::uint8_t* to = event.bytes.data();
  bool framingError = false;
  bool parityError = false;
  for (std::size_t i = 0; i < count; ++i) {
    const PendingByte& b = pending_[i];
    to[i] = b.value;
    framingError |= b.framingError;
    parityError |= b.parityError;
  }
  event.framingError = framingError;
  event.parityError = parityError;
  event.end = pending_[count - 1].end;
  event.start = std::max(pending_[0].end - settings_.byteTime, lastEventEnd_.value_or(CaptureTime::min()));
  if (lastEventEnd_) event.gap = event.start - *lastEventEnd_;
  event.breakBefore = breakBefore_;
  if (kind == SplitKind::Break) event.breaks = 1;
  breakBefore_ = false;
  lastEventEnd_ = event.end;

  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  emitted_ += count;
  noise_ -= std::min(noise_, count);
  out.push_back(std::move(event));
}

}  // namespace protocol
