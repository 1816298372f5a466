// Arbitrary data texts: ParseDataText must either give bytes or a conversion
// error, never read outside the text or write outside the room it is given;
// what it gives makes a frame whose sent line shows exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/HexText.h"
#include "protocol/InputError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Room for fewer values than the text may hold, exactly sized so ASan sees
  // any write past it.
  std::vector<std::uint8_t> room(size % 7);
  std::vector<std::uint8_t> all;
  try {
    const std::size_t count = protocol::ParseDataText(text, room);
    all = protocol::ParseDataText(text);
    if (all.size() != count) __builtin_trap();
    for (std::size_t i = 0; i < room.size() && i < count; ++i)
      if (room[i] != all[i]) __builtin_trap();
  } catch (const protocol::ConversionError&) {
    return 0;
  }

  const protocol::FrameHeader header{1, 2, 3, 4, 0x1234};
  try {
    const std::vector<std::uint8_t> frame = protocol::MakeFrame(header, all);
    if (all.size() > protocol::MaxDataBytes) __builtin_trap();
    if (frame.size() != protocol::FrameSize(all.size()) || !protocol::ChecksumMatches(frame)) __builtin_trap();
    if (protocol::FormatSentLine(frame) != protocol::HexLine(frame)) __builtin_trap();
  } catch (const protocol::DataTooLongError&) {
    if (all.size() <= protocol::MaxDataBytes) __builtin_trap();
  }
  return 0;
}
