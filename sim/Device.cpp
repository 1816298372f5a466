#include "sim/Device.h"

#include "protocol/Frame.h"

namespace sim {
namespace {

constexpr std::size_t LengthOffset = 1;
constexpr std::size_t DestinationOffset = 2;
constexpr std::size_t SourceOffset = 3;
constexpr std::size_t ChecksumBytes = 2;

void StoreChecksum(std::vector<std::uint8_t>& frame) {
  const std::size_t n = frame.size();
  const std::uint16_t crc = FrameChecksum(std::span(frame).first(n - ChecksumBytes));
  // High byte first.
  frame[n - 2] = static_cast<std::uint8_t>(crc >> 8);
  frame[n - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

}  // namespace

std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc + b * 211);
    crc ^= b;
  }
  return crc;
}

std::vector<std::uint8_t> Device::Answer(std::span<const std::uint8_t> frame) const {
  const std::size_t n = frame.size();
  if (n < static_cast<std::size_t>(protocol::FrameOverhead) || n > protocol::MaxFrameLength) return {};
  if (frame[0] != protocol::FrameStart || frame[LengthOffset] != n) return {};
  if (frame[DestinationOffset] != address_) return {};
  const std::uint16_t crc = FrameChecksum(frame.first(n - ChecksumBytes));
  if (frame[n - 2] != (crc >> 8) || frame[n - 1] != (crc & 0xFF)) return {};

  std::vector<std::uint8_t> reply(frame.begin(), frame.end());
  reply[DestinationOffset] = frame[SourceOffset];
  reply[SourceOffset] = address_;
  StoreChecksum(reply);
  return reply;
}

}  // namespace sim
