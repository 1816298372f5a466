// Arbitrary receive-buffer contents: the reply line never reads past InBuffer
// and always shows exactly as many bytes as the reply's length field says;
// from a buffer of any size, the bytes it holds and 00 for those it lacks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "device/Buffers.h"
#include "protocol/HexText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& in = D2XXUnit::InBuffer;
  const std::size_t n = std::min(size, in.size());
  std::copy_n(data, n, in.begin());
  // Whatever an earlier input left past this one stays, as on a real run.
  const std::string line = protocol::FormatReplyLine();
  if (line.size() != static_cast<std::size_t>(in[2]) * 3) __builtin_trap();
  for (std::size_t i = 0; i < line.size(); i += 3)
    if (line[i + 2] != ' ') __builtin_trap();

  // The received bytes alone, exactly sized so ASan sees any read past them.
  const std::span<const std::uint8_t> received(data, size);
  const std::size_t length = size > 2 ? data[2] : 0;
  const std::string own = protocol::FormatReplyLine(received);
  if (own.size() != length * 3) __builtin_trap();
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = 1 + i;
    const std::string expected = protocol::HexLine(received.subspan(std::min(at, size), at < size ? 1 : 0));
    if (own.compare(i * 3, 3, at < size ? expected : std::string("00 ")) != 0) __builtin_trap();
  }
  return 0;
}
