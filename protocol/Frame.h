#pragma once
// The RS-485 frame, the one place its layout is written down:
//
//   0      start byte 0xA5
//   1      length: the whole frame's byte count, start and checksum included
//   2..5   destination, source, transaction, command
//   6..7   extension, low byte first
//   8..    data
//   n-2    checksum, high byte first
//
// The extension is little-endian and the checksum big-endian; both orders are
// part of the wire format. The checksum covers every byte before it; per byte
// b, modulo 2^16: C = C + b * 211; C = C XOR b.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace protocol {

inline constexpr std::uint8_t FrameStart = 0xA5;

inline constexpr std::size_t StartOffset = 0;
inline constexpr std::size_t LengthOffset = 1;
inline constexpr std::size_t DestinationOffset = 2;
inline constexpr std::size_t SourceOffset = 3;
inline constexpr std::size_t TransactionOffset = 4;
inline constexpr std::size_t CommandOffset = 5;
inline constexpr std::size_t ExtensionOffset = 6;  // low byte; the high byte follows
inline constexpr std::size_t DataOffset = 8;
inline constexpr std::size_t ChecksumBytes = 2;

inline constexpr int FrameOverhead = 10;  // start, length, six header bytes, checksum
// The shortest frame is one without data.
inline constexpr std::size_t MinFrameLength = FrameOverhead;
// The length field is one byte, so 255 is the longest frame it can describe.
inline constexpr std::size_t MaxFrameLength = 255;
inline constexpr std::size_t MaxDataBytes = MaxFrameLength - FrameOverhead;

// The six header values of a frame.
struct FrameHeader {
  std::uint8_t destination = 0;
  std::uint8_t source = 0;
  std::uint8_t transaction = 0;
  std::uint8_t command = 0;
  std::uint16_t extension = 0;

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// Checksum of `bytes`, the part of a frame before its checksum field.
std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes);

// Computes the checksum of a whole frame (`frame` from its start byte through
// its checksum field) over all but its last two bytes and stores it there.
// Frames of fewer than three bytes have no room for it and are left alone.
void StoreChecksum(std::span<std::uint8_t> frame);

// Whether the last two bytes of `frame` are the checksum of the rest.
bool ChecksumMatches(std::span<const std::uint8_t> frame);

// Byte count of a frame carrying `dataBytes` data bytes.
constexpr std::size_t FrameSize(std::size_t dataBytes) { return FrameOverhead + dataBytes; }

// Lays a whole frame out at the start of `out` and returns its length. `data`
// may already stand at its place in `out` (the ranges may overlap). Throws
// DataTooLongError for more than MaxDataBytes data bytes, and
// std::length_error when `out` cannot hold the frame, before anything is
// written.
std::size_t BuildFrameInto(std::span<std::uint8_t> out, const FrameHeader& header,
                           std::span<const std::uint8_t> data);
// The same frame as bytes of its own.
std::vector<std::uint8_t> MakeFrame(const FrameHeader& header, std::span<const std::uint8_t> data);

// What stands at one place of a received stream.
enum class FrameState {
  NoStart,   // the first byte is not the start byte (or there is none)
  BadLength, // a start byte whose length field no frame can have
  Partial,   // a frame has started and fewer bytes arrived than its length field says
  Whole,     // every byte the length field counts has arrived
};

// One frame read back from a stream. For a Whole frame, `bytes` is the frame
// from its start byte through its checksum and `data` its data area; both view
// the stream that was read.
struct FrameView {
  FrameState state = FrameState::NoStart;
  // The length field, once it has arrived (0 before).
  std::size_t length = 0;
  FrameHeader header;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> bytes;
  bool checksumOk = false;
};

// Reads the frame that starts at `at` in `stream`; bytes after the frame are
// not looked at. A frame that is not Whole has only `state` and `length` set.
FrameView ReadFrame(std::span<const std::uint8_t> stream, std::size_t at = 0);
// The same for a frame whose checksum has been judged already (a capture's
// splitter judged it): `checksumOk` is taken as given, not computed again.
FrameView ReadJudgedFrame(std::span<const std::uint8_t> frame, bool checksumOk);

// The window's frame, in D2XXUnit::OutBuffer.

// Byte count of the frame last built; the transmit step writes this many bytes.
extern int FrameLength;

// Lays the frame out in OutBuffer and returns FrameLength. Each 8-bit field
// takes the low 8 bits of its value, the extension bits 0..15. `data` may
// already stand at its place in OutBuffer. Throws DataTooLongError for more
// than MaxDataBytes data bytes, before anything is written.
int BuildFrame(int destination, int source, int transaction, int command, int extension,
               std::span<const std::uint8_t> data);

// Checksum over the frame in OutBuffer, stored in its last two bytes. Reads the
// length from the length field, which must be filled in first.
void ComputeFrameChecksum();

}  // namespace protocol
