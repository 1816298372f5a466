#include "protocol/Reply.h"

#include <algorithm>
#include <optional>

namespace protocol {
namespace {

// What the host reads for a device's break.
constexpr std::uint8_t BreakByte = 0x00;

std::size_t SkipBreak(std::span<const std::uint8_t> s, std::size_t at) {
  while (at < s.size() && s[at] == BreakByte) ++at;
  return at;
}

}  // namespace

DecodedReply DecodeReply(std::span<const std::uint8_t> received, std::span<const std::uint8_t> request) {
  DecodedReply reply;
  const std::span<const std::uint8_t> s = received.first(std::min(received.size(), MaxReplyStream));
  if (s.empty()) return reply;

  std::size_t at = SkipBreak(s, 0);
  // A 2-wire adapter hears its own request first, whole.
  if (!request.empty() && s.size() - at >= request.size() && std::equal(request.begin(), request.end(), s.begin() + at)) {
    reply.echo = true;
    at += request.size();
    reply.echoEnd = static_cast<std::uint32_t>(at);
    at = SkipBreak(s, at);
  }
  const std::size_t start = at;

  std::optional<FrameView> firstWhole;
  bool started = false;
  for (std::size_t i = start; i < s.size(); ++i) {
    if (s[i] != FrameStart) continue;
    const FrameView view = ReadFrame(s, i);
    if (view.state == FrameState::Partial && !started) {
      started = true;
      reply.frameAt = static_cast<std::uint32_t>(i);
    }
    if (view.state != FrameState::Whole) continue;
    if (view.checksumOk) {
      firstWhole = view;
      break;
    }
    if (!firstWhole) firstWhole = view;
  }

  if (firstWhole) {
    const auto frameAt = static_cast<std::size_t>(firstWhole->bytes.data() - s.data());
    reply.state = ReplyState::Frame;
    reply.checksumOk = firstWhole->checksumOk;
    reply.frameLength = static_cast<std::uint8_t>(firstWhole->length);
    reply.frameAt = static_cast<std::uint32_t>(frameAt);
    reply.before = static_cast<std::uint32_t>(frameAt - start);
    reply.after = static_cast<std::uint32_t>(s.size() - frameAt - firstWhole->length);
    reply.header = firstWhole->header;
    return reply;
  }
  reply.before = static_cast<std::uint32_t>(s.size() - start);
  if (started) {
    reply.state = ReplyState::Partial;
  } else if (start < s.size()) {
    reply.state = ReplyState::Noise;
  } else if (reply.echo) {
    reply.state = ReplyState::EchoOnly;
  } else {
    // Break bytes and nothing after them.
    reply.state = ReplyState::Noise;
  }
  return reply;
}

std::span<const std::uint8_t> ReplyFrameBytes(const DecodedReply& reply, std::span<const std::uint8_t> received) {
  if (reply.state != ReplyState::Frame || reply.frameAt + std::size_t{reply.frameLength} > received.size()) return {};
  return received.subspan(reply.frameAt, reply.frameLength);
}

std::span<const std::uint8_t> ReplyData(const DecodedReply& reply, std::span<const std::uint8_t> received) {
  const std::span<const std::uint8_t> frame = ReplyFrameBytes(reply, received);
  // Stops an empty span here, before the unsigned subtraction below could wrap.
  if (frame.size() < MinFrameLength) return {};
  return frame.subspan(DataOffset, frame.size() - FrameOverhead);
}

}  // namespace protocol
