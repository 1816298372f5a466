#pragma once
// Reading a device's reply out of the bytes that came back after a request.
//
// What an adapter hears after it sent a frame: the device's break (read as one
// or more 0x00 bytes), then its reply frame. A 2-wire adapter also hears itself,
// so the stream may start with our own request, possibly after a 0x00. Noise
// may stand before the frame, and more bytes may follow it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/Frame.h"

namespace protocol {

// Streams longer than this are read only up to it (the receive buffer's size).
inline constexpr std::size_t MaxReplyStream = 65536;

enum class ReplyState : std::uint8_t {
  Nothing,   // no byte at all
  EchoOnly,  // our own request came back, and nothing else but break bytes
  Noise,     // bytes, but no frame start among them
  Partial,   // a frame started and fewer bytes arrived than its length field says
  Frame,     // a whole frame arrived (its checksum may still be wrong)
};

// What a received stream holds. Positions count from the start of the stream,
// so a decoded reply can be stored beside the bytes without copying them.
struct DecodedReply {
  ReplyState state = ReplyState::Nothing;
  bool echo = false;        // the stream held our request (2-wire adapters)
  bool checksumOk = false;  // Frame only
  std::uint8_t frameLength = 0;
  std::uint32_t echoEnd = 0;      // where the bytes after our echo begin (0 without one)
  std::uint32_t frameAt = 0;      // where the frame's start byte stands (Frame, and a Partial one's)
  std::uint32_t before = 0;       // bytes between the break/echo and the frame
  std::uint32_t after = 0;        // bytes after the frame
  FrameHeader header;             // Frame only

  friend bool operator==(const DecodedReply&, const DecodedReply&) = default;
};

// Decodes `received`, the bytes read after `request` (a whole frame as sent;
// empty when there was none). Skips the leading break bytes and an echo of the
// request, then takes the first frame that has fully arrived, preferring one
// whose checksum is right; a frame start with no whole frame after it is
// Partial. Only the first MaxReplyStream bytes are looked at.
DecodedReply DecodeReply(std::span<const std::uint8_t> received, std::span<const std::uint8_t> request);

// The reply frame's bytes and its data within the stream it was decoded from;
// empty unless the state is Frame.
std::span<const std::uint8_t> ReplyFrameBytes(const DecodedReply& reply, std::span<const std::uint8_t> received);
std::span<const std::uint8_t> ReplyData(const DecodedReply& reply, std::span<const std::uint8_t> received);

}  // namespace protocol
