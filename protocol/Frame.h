#pragma once
// The RS-485 frame, laid out in OutBuffer from offset 0:
//
//   0      start byte 0xA5
//   1      length: the whole frame's byte count, start and checksum included
//   2..5   destination, source, transaction, command
//   6..7   extension, low byte first
//   8..    data
//   n-2    checksum, high byte first
//
// The extension is little-endian and the checksum big-endian; both orders are
// part of the wire format.

#include <cstddef>
#include <cstdint>
#include <span>

namespace protocol {

inline constexpr std::uint8_t FrameStart = 0xA5;
inline constexpr int FrameOverhead = 10;  // start, length, six header bytes, checksum
inline constexpr std::size_t DataOffset = 8;
// The length field is one byte, so 255 is the longest frame it can describe.
inline constexpr std::size_t MaxFrameLength = 255;
inline constexpr std::size_t MaxDataBytes = MaxFrameLength - FrameOverhead;

// Byte count of the frame last built; the transmit step writes this many bytes.
extern int FrameLength;

// Lays the frame out in OutBuffer and returns FrameLength. Each 8-bit field
// takes the low 8 bits of its value, the extension bits 0..15. `data` may
// already stand at its place in OutBuffer. Throws DataTooLongError for more
// than MaxDataBytes data bytes, before anything is written.
int BuildFrame(int destination, int source, int transaction, int command, int extension,
               std::span<const std::uint8_t> data);

// Checksum over the frame in OutBuffer, stored in its last two bytes. Reads the
// length from offset 1, which must be filled in first. Per byte b, modulo 2^16:
//   C = C + b * 211;  C = C XOR b
void ComputeFrameChecksum();

}  // namespace protocol
