#include "sim/Device.h"

#include "protocol/Frame.h"

namespace sim {

std::vector<std::uint8_t> Device::Answer(std::span<const std::uint8_t> frame) const {
  const protocol::FrameView request = protocol::ReadFrame(frame);
  // One whole frame and nothing more, to this device, with its checksum right.
  if (request.state != protocol::FrameState::Whole || request.bytes.size() != frame.size()) return {};
  if (!request.checksumOk || request.header.destination != address_ || faults_.silent) return {};

  protocol::FrameHeader header = request.header;
  header.destination = request.header.source;
  header.source = address_;
  std::vector<std::uint8_t> reply = protocol::MakeFrame(header, request.data);
  if (faults_.badChecksum) reply.back() ^= 0x01;
  return reply;
}

}  // namespace sim
