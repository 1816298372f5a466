// Arbitrary receive-buffer contents: the reply line never reads past InBuffer
// and always shows exactly as many bytes as the reply's length field says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  return 0;
}
