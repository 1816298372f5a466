// Frame lists of any content: every text is either read into requests that a
// frame can carry, or refused with a position inside the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/lists/FrameList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  try {
    for (const exchange::RunRequest& r : exchange::ParseFrameList(text, "list.csv")) {
      if (r.data.size() > protocol::MaxDataBytes || r.line == 0 || r.line > lines) __builtin_trap();
    }
  } catch (const exchange::FrameListError& e) {
    if (e.Line() == 0 || e.Line() > lines || e.Column() == 0 || e.Column() > size + 1) __builtin_trap();
  }
  return 0;
}
