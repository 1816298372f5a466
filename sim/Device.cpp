/*
 * Turns a device's faults into the single rule of its own DeviceModel, which then works out the
 * answers.
 */
#include "sim/Device.h"

namespace sim {

AnswerRule RuleOf(std::uint8_t address, const DeviceFaults& faults) {
  AnswerRule rule;
  rule.to = address;
  rule.delay = DefaultTurnaround + faults.delay;
  // Silence wins over a bad checksum when both are set.
  if (faults.silent) rule.fault.kind = FaultKind::NoReply;
  else if (faults.badChecksum) rule.fault.kind = FaultKind::BadChecksum;
  return rule;
}

Device::Device(std::uint8_t address, DeviceFaults faults)
    : address_(address), faults_(faults), model_({RuleOf(address, faults)}) {}

void Device::SetFaults(const DeviceFaults& faults) {
  faults_ = faults;
  // A fresh model also restarts the match count at zero.
  model_ = DeviceModel({RuleOf(address_, faults)});
}

std::vector<std::uint8_t> Device::Answer(std::span<const std::uint8_t> frame) {
  sim::Answer answer = model_.Respond(frame);
  // A silent device's answer carries no break either.
  if (!answer.sendBreak) return {};
  return std::move(answer.bytes);
}

}  // namespace sim
