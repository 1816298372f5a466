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

}  // namespace

void Pairing::Close(std::deque<HeardFrame>::iterator request, std::vector<HeardExchange>& out) {
  HeardExchange exchange;
  exchange.kind = ExchangeKind::NoReply;
  exchange.request = *request;
  ++counts_.noReply;
  ++counts_.byAddress[request->header.destination].noReply;
  open_.erase(request);
  out.push_back(exchange);
}

void Pairing::Expire(CaptureTime now, std::vector<HeardExchange>& out) {
  // Requests open in the order they ended.
  while (!open_.empty() && now - open_.front().end > settings_.window) Close(open_.begin(), out);
}

void Pairing::Add(const protocol::SplitEvent& event, std::uint64_t sequence, std::vector<HeardExchange>& out) {
  switch (event.kind) {
    case protocol::SplitKind::Break:
      ++counts_.breaks;
      Expire(event.start, out);
      return;
    case protocol::SplitKind::Noise:
      ++counts_.noise;
      counts_.noiseBytes += event.bytes.size();
      Expire(event.start, out);
      return;
    case protocol::SplitKind::Frame: break;
  }
  switch (event.verdict) {
    case protocol::FrameVerdict::Ok: ++counts_.ok; break;
    case protocol::FrameVerdict::BadChecksum: ++counts_.badChecksum; break;
    case protocol::FrameVerdict::Partial:
      ++counts_.partial;
      Expire(event.start, out);
      return;
  }

  const protocol::FrameView view = event.Frame();
  const HeardFrame frame{sequence, view.header, event.verdict, event.start, event.end};
  const bool ok = event.verdict == protocol::FrameVerdict::Ok;
  if (ok) {
    ++counts_.byAddress[frame.header.source].framesFrom;
    ++counts_.byAddress[frame.header.destination].framesTo;
  }

  const auto request = std::find_if(open_.begin(), open_.end(),
                                    [&](const HeardFrame& r) { return Answers(frame.header, r.header); });
  if (request != open_.end() && frame.start - request->end <= settings_.window) {
    HeardExchange exchange;
    exchange.kind = ExchangeKind::Answered;
    exchange.request = *request;
    exchange.reply = frame;
    exchange.turnaround = frame.start - request->end;
    exchange.replyTime = frame.end - request->end;
    open_.erase(request);
    Expire(frame.start, out);
    ++(ok ? counts_.answered : counts_.badReplies);
    ++counts_.byAddress[exchange.request.header.destination].answered;
    master_[exchange.request.header.source] = true;
    out.push_back(exchange);
    return;
  }
  const bool late = request != open_.end();
  Expire(frame.start, out);
  // A frame whose checksum fails is no one's request.
  if (!ok) return;

  if (late || (master_[frame.header.destination] && !master_[frame.header.source])) {
    HeardExchange exchange;
    exchange.kind = ExchangeKind::Orphan;
    exchange.reply = frame;
    ++counts_.orphans;
    ++counts_.byAddress[frame.header.source].orphans;
    out.push_back(exchange);
    return;
  }

  // The same request again (a master's retry): the first one went unanswered.
  const auto repeated = std::find_if(open_.begin(), open_.end(),
                                     [&](const HeardFrame& r) { return SameRequest(r.header, frame.header); });
  if (repeated != open_.end()) Close(repeated, out);
  if (open_.size() >= MaxOpenRequests) Close(open_.begin(), out);
  open_.push_back(frame);
}

void Pairing::Flush(CaptureTime now, std::vector<HeardExchange>& out) { Expire(now, out); }

void Pairing::Finish(std::vector<HeardExchange>& out) {
  while (!open_.empty()) Close(open_.begin(), out);
}

}  // namespace exchange
