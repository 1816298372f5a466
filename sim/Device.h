#pragma once
// One simulated device on the RS-485 bus. It answers a frame addressed to it,
// whose checksum is right, with a frame of its own: from its address back to the
// request's source, with the request's transaction, command, extension and data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class Device {
 public:
  explicit Device(std::uint8_t address) : address_(address) {}

  std::uint8_t Address() const { return address_; }

  // `frame` is one whole frame as received, from the start byte through the
  // checksum. Returns the reply frame (without the break that precedes it on
  // the line), or nothing when the frame is malformed, addressed elsewhere or
  // fails its checksum.
  std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> frame) const;

 private:
  std::uint8_t address_;
};

}  // namespace sim
