#include "protocol/Frame.h"

#include <cstring>

#include "device/Buffers.h"
#include "protocol/InputError.h"

namespace protocol {

using D2XXUnit::OutBuffer;

int FrameLength = 0;

int BuildFrame(int destination, int source, int transaction, int command, int extension,
               std::span<const std::uint8_t> data) {
  if (data.size() > MaxDataBytes) throw DataTooLongError(data.size());
  OutBuffer[0] = FrameStart;
  OutBuffer[2] = static_cast<std::uint8_t>(destination);
  OutBuffer[3] = static_cast<std::uint8_t>(source);
  OutBuffer[4] = static_cast<std::uint8_t>(transaction);
  OutBuffer[5] = static_cast<std::uint8_t>(command);
  OutBuffer[6] = static_cast<std::uint8_t>(extension & 0xFF);
  OutBuffer[7] = static_cast<std::uint8_t>((extension >> 8) & 0xFF);
  // The data may already stand in place (the Send command parses straight into
  // the buffer), so the ranges may overlap.
  if (!data.empty()) std::memmove(OutBuffer.data() + DataOffset, data.data(), data.size());
  FrameLength = FrameOverhead + static_cast<int>(data.size());
  OutBuffer[1] = static_cast<std::uint8_t>(FrameLength % 256);
  ComputeFrameChecksum();
  return FrameLength;
}

void ComputeFrameChecksum() {
  const unsigned length = OutBuffer[1];
  // Below 3 the length leaves no room for a checksum; BuildFrame never lets
  // that happen.
  if (length < 3) return;
  std::uint16_t crc = 0;
  for (unsigned i = 0; i + 2 < length; ++i) {
    const std::uint16_t b = OutBuffer[i];
    crc = static_cast<std::uint16_t>(crc + b * 211);
    crc ^= b;
  }
  OutBuffer[length - 2] = static_cast<std::uint8_t>(crc >> 8);
  OutBuffer[length - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

}  // namespace protocol
