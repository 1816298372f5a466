// Device tables of any content: every text is either read into rules whose
// answers a frame can carry, or refused with a position inside the text; and
// the rules then answer any frame without harm.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exchange/lists/DeviceTable.h"
#include "protocol/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  try {
    exchange::DeviceTable table = exchange::ParseDeviceTable(text, "devices.csv");
    for (const sim::AnswerRule& r : table.rules) {
      if (r.line == 0 || r.line > lines || r.every == 0) __builtin_trap();
      if (r.replyData && r.replyData->size() > protocol::MaxDataBytes) __builtin_trap();
    }
    sim::DeviceModel model(table.rules);
    for (const sim::AnswerRule& r : table.rules) {
      const sim::Answer a = model.Respond(protocol::MakeFrame({r.to, 0, 0, r.command.value_or(0), 0}, r.data.bytes));
      if (a.bytes.size() > protocol::MaxFrameLength) __builtin_trap();
    }
  } catch (const exchange::TableError& e) {
    if (e.Line() == 0 || e.Line() > lines || e.Column() == 0 || e.Column() > size + 1) __builtin_trap();
  }
  return 0;
}
