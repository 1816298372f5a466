// Received streams of any content, with our request echoed or cut: the
// decoder never reads outside the stream, and what it reports holds together.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Verdict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the request: its data length, and whether (and
  // how much of) it stands echoed at the start of the stream.
  const std::size_t dataBytes = data[0] % (protocol::MaxDataBytes + 1);
  const std::uint8_t echo = data[1];
  const std::span<const std::uint8_t> rest(data + 2, size - 2);

  std::vector<std::uint8_t> requestData(dataBytes);
  for (std::size_t i = 0; i < dataBytes && i < rest.size(); ++i) requestData[i] = rest[i];
  const protocol::FrameHeader header{rest.empty() ? std::uint8_t{1} : rest[0], 0x10, 0, 3, 0};
  const std::vector<std::uint8_t> request = protocol::MakeFrame(header, requestData);

  std::vector<std::uint8_t> stream;
  if (echo & 0x80) {
    if (echo & 0x40) stream.push_back(0x00);
    // Whole, or cut after a number of bytes.
    const std::size_t echoed = (echo & 0x20) ? request.size() : (echo & 0x1F) % request.size();
    stream.insert(stream.end(), request.begin(), request.begin() + static_cast<std::ptrdiff_t>(echoed));
  }
  stream.insert(stream.end(), rest.begin(), rest.end());

  const protocol::DecodedReply reply = protocol::DecodeReply(stream, request);
  const std::size_t looked = std::min(stream.size(), protocol::MaxReplyStream);
  if (reply.state == protocol::ReplyState::Frame) {
    const auto frame = protocol::ReplyFrameBytes(reply, stream);
    if (frame.size() != reply.frameLength || frame.size() < protocol::MinFrameLength) __builtin_trap();
    if (frame[protocol::StartOffset] != protocol::FrameStart) __builtin_trap();
    if (reply.frameAt + reply.frameLength + reply.after != looked) __builtin_trap();
    if (protocol::ChecksumMatches(frame) != reply.checksumOk) __builtin_trap();
  } else if (reply.before > looked) {
    __builtin_trap();
  }
  if ((stream.empty()) != (reply.state == protocol::ReplyState::Nothing)) __builtin_trap();
  const protocol::Judgement j = protocol::Judge(header, reply, stream, {});
  if (j.verdict == protocol::Verdict::DeviceError) __builtin_trap();
  return 0;
}
