#include "protocol/Frame.h"

#include <cstring>
#include <stdexcept>

#include "device/Buffers.h"
#include "protocol/InputError.h"

namespace protocol {

using D2XXUnit::OutBuffer;

// Set only after a build succeeds; when BuildFrame throws, the length of the frame before it
// stays.
int FrameLength = 0;

// The order of add and XOR matters. For A5 0A: 165 * 211 is 0x87FF, XOR A5 gives 0x875A; adding 10
// * 211 gives 0x8F98, XOR 0A gives 0x8F92.
std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint16_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc + b * 211);
    crc ^= b;
  }
  return crc;
}

void StoreChecksum(std::span<std::uint8_t> frame) {
  const std::size_t n = frame.size();
  // Also keeps the unsigned subtraction below from wrapping.
  if (n <= ChecksumBytes) return;
  const std::uint16_t crc = FrameChecksum(frame.first(n - ChecksumBytes));
  frame[n - 2] = static_cast<std::uint8_t>(crc >> 8);
  frame[n - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

bool ChecksumMatches(std::span<const std::uint8_t> frame) {
  const std::size_t n = frame.size();
  if (n <= ChecksumBytes) return false;
  const std::uint16_t crc = FrameChecksum(frame.first(n - ChecksumBytes));
  return frame[n - 2] == (crc >> 8) && frame[n - 1] == (crc & 0xFF);
}

std::size_t BuildFrameInto(std::span<std::uint8_t> out, const FrameHeader& header,
                           std::span<const std::uint8_t> data) {
  // At most 245 data bytes plus 10 of overhead make 255, so the cast into the length field loses
  // nothing.
  if (data.size() > MaxDataBytes) throw DataTooLongError(data.size());
  const std::size_t length = FrameSize(data.size());
  if (out.size() < length) throw std::length_error("frame buffer too small");
  out[StartOffset] = FrameStart;
  out[LengthOffset] = static_cast<std::uint8_t>(length);
  out[DestinationOffset] = header.destination;
  out[SourceOffset] = header.source;
  out[TransactionOffset] = header.transaction;
  out[CommandOffset] = header.command;
  out[ExtensionOffset] = static_cast<std::uint8_t>(header.extension & 0xFF);
  out[ExtensionOffset + 1] = static_cast<std::uint8_t>(header.extension >> 8);
  // The data may already stand in place (the Send command parses straight into
  // the buffer), so the ranges may overlap.
  if (!data.empty()) std::memmove(out.data() + DataOffset, data.data(), data.size());
  // Comes last because the checksum covers every field written above. Bytes of `out` past the
  // frame are left alone.
  StoreChecksum(out.first(length));
  return length;
}

std::vector<std::uint8_t> MakeFrame(const FrameHeader& header, std::span<const std::uint8_t> data) {
  if (data.size() > MaxDataBytes) throw DataTooLongError(data.size());
  std::vector<std::uint8_t> frame(FrameSize(data.size()));
  BuildFrameInto(frame, header, data);
  return frame;
}

namespace {

// The frame's layout at `at`, its checksum not looked at.
FrameView FrameLayoutAt(std::span<const std::uint8_t> stream, std::size_t at) {
  FrameView view;
  if (at >= stream.size() || stream[at] != FrameStart) return view;
  const std::span<const std::uint8_t> rest = stream.subspan(at);
  view.state = FrameState::Partial;
  if (rest.size() <= LengthOffset) return view;
  view.length = rest[LengthOffset];
  if (view.length < MinFrameLength) {
    view.state = FrameState::BadLength;
    return view;
  }
  if (rest.size() < view.length) return view;

  view.state = FrameState::Whole;
  view.bytes = rest.first(view.length);
  view.header.destination = rest[DestinationOffset];
  view.header.source = rest[SourceOffset];
  view.header.transaction = rest[TransactionOffset];
  view.header.command = rest[CommandOffset];
  view.header.extension =
      static_cast<std::uint16_t>(rest[ExtensionOffset] | (rest[ExtensionOffset + 1] << 8));
  view.data = view.bytes.subspan(DataOffset, view.length - FrameOverhead);
  return view;
}

}  // namespace

FrameView ReadFrame(std::span<const std::uint8_t> stream, std::size_t at) {
  FrameView view = FrameLayoutAt(stream, at);
  if (view.state == FrameState::Whole) view.checksumOk = ChecksumMatches(view.bytes);
  return view;
}

FrameView ReadJudgedFrame(std::span<const std::uint8_t> frame, bool checksumOk) {
  FrameView view = FrameLayoutAt(frame, 0);
  view.checksumOk = view.state == FrameState::Whole && checksumOk;
  return view;
}

int BuildFrame(int destination, int source, int transaction, int command, int extension,
               std::span<const std::uint8_t> data) {
  const FrameHeader header{static_cast<std::uint8_t>(destination), static_cast<std::uint8_t>(source),
                           static_cast<std::uint8_t>(transaction), static_cast<std::uint8_t>(command),
                           static_cast<std::uint16_t>(extension & 0xFFFF)};
  FrameLength = static_cast<int>(BuildFrameInto(OutBuffer, header, data));
  return FrameLength;
}

// Goes by the length field in the buffer, not by FrameLength. OutBuffer must hold at least as many
// bytes as that field says.
void ComputeFrameChecksum() {
  // Below 3 the length leaves no room for a checksum; BuildFrame never lets
  // that happen.
  StoreChecksum(std::span(OutBuffer).first(OutBuffer[LengthOffset]));
}

}  // namespace protocol
