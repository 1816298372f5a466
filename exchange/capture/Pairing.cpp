/*
 * Turns splitter events into exchanges by moving frames between queues. AddEvent counts an event,
 * then files a whole frame as the reply to a request in open_, as an orphan or as a new request; a
 * request that runs out of time goes through Close, which also notes it in unanswered_. Settled
 * exchanges wait in held_ until Release finds no open request that began as early. Events must
 * arrive in time order, because expiry and release look only at the front of open_.
 */
#include "exchange/capture/Pairing.h"

#include <algorithm>
#include <cmath>

namespace exchange {

std::string_view ExchangeName(const HeardExchange& exchange) {
  switch (exchange.kind) {
    case ExchangeKind::Answered:
      return exchange.reply.verdict == protocol::FrameVerdict::Ok ? "ok" : "bad-checksum";
    case ExchangeKind::NoReply: return "no-reply";
    case ExchangeKind::Orphan: return "orphan";
  }
  return "orphan";
}

// Noise counts as runs, not bytes, and breaks are left out: 6 good frames, 2 bad ones and 4 noise
// runs give 6 / 12 = 0.5.
double PairingCounts::ValidShare() const {
  const std::uint64_t heard = Frames() + noise;
  return heard == 0 ? 0.0 : static_cast<double>(ok) / static_cast<double>(heard);
}

std::string LineSettingHint(const PairingCounts& counts, CaptureTime heard, int baud) {
  const std::uint64_t total = counts.Frames() + counts.noise;
  if (heard < LineCheckAfter || total < LineCheckMinHeard || counts.ValidShare() >= LineSettingValidShare) return {};
  const int percent = static_cast<int>(std::floor(counts.ValidShare() * 100.0));
  std::string text = "only " + std::to_string(percent) + "% of " + std::to_string(total) +
                     " frames and noise runs heard at " + std::to_string(baud) +
                     " baud had a valid checksum: the line setting is probably wrong; common rates to try:";
  const char* separator = " ";
  for (const int rate : CommonBaudRates) {
    if (rate == baud) continue;
    text += separator + std::to_string(rate);
    separator = ", ";
  }
  return text;
}

Pairing::Pairing(PairingSettings settings) : settings_(settings) {}

namespace {

bool SameRequest(const protocol::FrameHeader& a, const protocol::FrameHeader& b) {
  return a.destination == b.destination && a.source == b.source && a.transaction == b.transaction;
}

bool Answers(const protocol::FrameHeader& reply, const protocol::FrameHeader& request) {
  return reply.source == request.destination && reply.destination == request.source &&
         reply.transaction == request.transaction;
}

// An exchange's first byte: its request's, or an orphan reply's own.
CaptureTime FirstStart(const HeardExchange& exchange) {
  return exchange.kind == ExchangeKind::Orphan ? exchange.reply.start : exchange.request.start;
}

}  // namespace

// Equal starts keep the order they were settled in, since upper_bound lands after them.
void Pairing::Settle(const HeardExchange& exchange) {
  // Mostly the newest; a no-reply goes back before what was answered since.
  const auto at = std::upper_bound(held_.begin(), held_.end(), FirstStart(exchange),
                                   [](CaptureTime t, const HeardExchange& x) { return t < FirstStart(x); });
  held_.insert(at, exchange);
}

void Pairing::Release(std::vector<HeardExchange>& out) {
  for (;;) {
    while (!held_.empty() && (open_.empty() || FirstStart(held_.front()) < open_.front().start)) {
      out.push_back(std::move(held_.front()));
      held_.pop_front();
    }
    // Over the limit, the oldest open request is given up and the loop runs again; open_ shrinks
    // each time, so it ends.
    if (held_.size() <= MaxHeldExchanges || open_.empty()) return;
    Close(open_.begin());
  }
}

// Leaves the exchange in held_, so Release has to run afterwards to hand it out. The iterator is
// dead once erased, hence the copies taken first.
void Pairing::Close(std::deque<HeardFrame>::iterator request) {
  HeardExchange exchange;
  exchange.kind = ExchangeKind::NoReply;
  exchange.request = *request;
  ++counts_.noReply;
  ++counts_.byAddress[request->header.destination].noReply;
  if (unanswered_.size() >= MaxUnansweredKept) unanswered_.pop_front();
  unanswered_.push_back(*request);
  open_.erase(request);
  Settle(exchange);
}

// A reply starting exactly at the window's edge is in time, matching the <= in AddEvent: with a 20
// ms window and a request that ended at 100 ms, 120 ms keeps it open and anything later closes it.
void Pairing::Expire(CaptureTime now) {
  // Requests open in the order they ended.
  while (!open_.empty() && now - open_.front().end > settings_.window) Close(open_.begin());
}

bool Pairing::AnswersUnanswered(const HeardFrame& frame) {
  const auto request = std::find_if(unanswered_.begin(), unanswered_.end(),
                                    [&](const HeardFrame& r) { return Answers(frame.header, r.header); });
  if (request == unanswered_.end()) return false;
  unanswered_.erase(request);
  return true;
}

void Pairing::Add(const protocol::SplitEvent& event, std::uint64_t sequence, std::vector<HeardExchange>& out) {
  AddEvent(event, sequence);
  Release(out);
}

void Pairing::AddEvent(const protocol::SplitEvent& event, std::uint64_t sequence) {
  switch (event.kind) {
    case protocol::SplitKind::Break:
      ++counts_.breaks;
      Expire(event.start);
      return;
    case protocol::SplitKind::Noise:
      ++counts_.noise;
      counts_.noiseBytes += event.bytes.size();
      Expire(event.start);
      return;
    case protocol::SplitKind::Frame: break;
  }
  switch (event.verdict) {
    case protocol::FrameVerdict::Ok: ++counts_.ok; break;
    case protocol::FrameVerdict::BadChecksum: ++counts_.badChecksum; break;
    case protocol::FrameVerdict::Partial:
      ++counts_.partial;
      Expire(event.start);
      return;
  }

  // Only whole frames get here; a partial one has returned before its header is read.
  const protocol::FrameView view = event.Frame();
  const HeardFrame frame{sequence, view.header, event.verdict, event.start, event.end};
  const bool ok = event.verdict == protocol::FrameVerdict::Ok;
  // With a failed checksum the addresses themselves may be wrong, so they are not tallied.
  if (ok) {
    ++counts_.byAddress[frame.header.source].framesFrom;
    ++counts_.byAddress[frame.header.destination].framesTo;
  }

  // At most one open request can match, because a repeat closes the earlier copy before it is
  // added.
  const auto request = std::find_if(open_.begin(), open_.end(),
                                    [&](const HeardFrame& r) { return Answers(frame.header, r.header); });
  if (request != open_.end() && frame.start - request->end <= settings_.window) {
    HeardExchange exchange;
    exchange.kind = ExchangeKind::Answered;
    exchange.request = *request;
    exchange.reply = frame;
    // A request ending at 10 ms with a reply from 12 to 14 ms gives a turnaround of 2 ms and a
    // reply time of 4 ms.
    exchange.turnaround = frame.start - request->end;
    exchange.replyTime = frame.end - request->end;
    open_.erase(request);
    Expire(frame.start);
    ++(ok ? counts_.answered : counts_.badReplies);
    ++counts_.byAddress[exchange.request.header.destination].answered;
    master_[exchange.request.header.source] = true;
    Settle(exchange);
    return;
  }
  Expire(frame.start);
  // A frame whose checksum fails is no one's request.
  if (!ok) return;

  // A reply beyond its request's window: the request was told no-reply just
  // now (by Expire) or before (on a quiet line).
  if (AnswersUnanswered(frame) || (master_[frame.header.destination] && !master_[frame.header.source])) {
    // The master_ test catches strays that match no remembered request; by that test alone, a
    // frame between two known masters or two unknown addresses is still a request.
    HeardExchange exchange;
    exchange.kind = ExchangeKind::Orphan;
    exchange.reply = frame;
    ++counts_.orphans;
    ++counts_.byAddress[frame.header.source].orphans;
    Settle(exchange);
    return;
  }

  // The same request again (a master's retry): the first one went unanswered.
  const auto repeated = std::find_if(open_.begin(), open_.end(),
                                     [&](const HeardFrame& r) { return SameRequest(r.header, frame.header); });
  // Close also puts the old copy in unanswered_; the erase below takes it out again, so it has to
  // come later.
  if (repeated != open_.end()) Close(repeated);
  if (open_.size() >= MaxOpenRequests) Close(open_.begin());
  // A request told no-reply before is no longer the one a reply would answer.
  std::erase_if(unanswered_, [&](const HeardFrame& r) { return SameRequest(r.header, frame.header); });
  open_.push_back(frame);
}

void Pairing::Flush(CaptureTime now, std::vector<HeardExchange>& out) {
  Expire(now);
  Release(out);
}

void Pairing::Finish(std::vector<HeardExchange>& out) {
  while (!open_.empty()) Close(open_.begin());
  // With open_ empty nothing holds Release back, so held_ is emptied.
  Release(out);
}

}  // namespace exchange
