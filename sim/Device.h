#pragma once
// One simulated device on the RS-485 bus. It answers a frame addressed to it,
// whose checksum is right, with a frame of its own: from its address back to the
// request's source, with the request's transaction, command, extension and data.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/DeviceModel.h"

namespace sim {

// Ways a device can misbehave, for tests and for trying a run's verdicts.
struct DeviceFaults {
  // Answers this much later than the turnaround.
  std::chrono::microseconds delay{0};
  // Answers with the checksum's low byte wrong.
  bool badChecksum = false;
  // Hears its frames and never answers.
  bool silent = false;

  friend bool operator==(const DeviceFaults&, const DeviceFaults&) = default;
};

// The answer rules these faults make for the device at `address`.
AnswerRule RuleOf(std::uint8_t address, const DeviceFaults& faults);

class Device {
 public:
  explicit Device(std::uint8_t address, DeviceFaults faults = {});

  std::uint8_t Address() const { return address_; }
  const DeviceFaults& Faults() const { return faults_; }
  void SetFaults(const DeviceFaults& faults);

  // What the device puts on the line after `frame`.
  sim::Answer Respond(std::span<const std::uint8_t> frame) { return model_.Respond(frame); }

  // `frame` is one whole frame as received, from the start byte through the
  // checksum. Returns the reply frame (without the break that precedes it on
  // the line), or nothing when the frame is malformed, addressed elsewhere or
  // fails its checksum, or the device is silent.
  std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> frame);

 private:
  std::uint8_t address_;
  DeviceFaults faults_;
  DeviceModel model_;
};

}  // namespace sim
