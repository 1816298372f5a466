#pragma once
// Frames for the device tests: a request laid into OutBuffer, what landed in
// InBuffer, and what a simulated device puts on the line in answer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Lays a request frame into OutBuffer (FrameLength set) and returns its bytes.
std::vector<std::uint8_t> PutRequest(std::uint8_t destination, std::uint8_t source, std::uint8_t transaction,
                                     std::uint8_t command, std::uint16_t extension,
                                     std::vector<std::uint8_t> data);

// The bytes of InBuffer from offset 0.
std::vector<std::uint8_t> InBufferBytes(std::size_t count);

// What the simulated device at `address` sends back for `request`: its break
// (read as one 0x00 byte) and its reply frame; the break alone when it does
// not answer.
std::vector<std::uint8_t> DeviceAnswer(std::uint8_t address, const std::vector<std::uint8_t>& request);

}  // namespace testsupport
