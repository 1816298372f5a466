/*
 * Builds the byte sequences that device tests send and compare: requests go through the protocol's
 * own frame builder into the shared OutBuffer, and expected answers come from a sim::Device made
 * afresh for each call.
 */
#include "tests/support/Frames.h"

#include "device/D2XXUnit.h"
#include "protocol/Frame.h"
#include "sim/Device.h"

namespace testsupport {

std::vector<std::uint8_t> PutRequest(std::uint8_t destination, std::uint8_t source, std::uint8_t transaction,
                                     std::uint8_t command, std::uint16_t extension,
                                     std::vector<std::uint8_t> data) {
  protocol::BuildFrame(destination, source, transaction, command, extension, data);
  // Needs the finished frame, so it follows BuildFrame and comes before the copy.
  protocol::ComputeFrameChecksum();
  const auto n = static_cast<std::size_t>(protocol::FrameLength);
  return {D2XXUnit::OutBuffer.begin(), D2XXUnit::OutBuffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::uint8_t> InBufferBytes(std::size_t count) {
  // The count must not exceed the size of InBuffer.
  return {D2XXUnit::InBuffer.begin(), D2XXUnit::InBuffer.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<std::uint8_t> DeviceAnswer(std::uint8_t address, const std::vector<std::uint8_t>& request) {
  std::vector<std::uint8_t> answer{0x00};
  const std::vector<std::uint8_t> reply = sim::Device(address).Answer(request);
  answer.insert(answer.end(), reply.begin(), reply.end());
  return answer;
}

}  // namespace testsupport
