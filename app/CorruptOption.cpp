#include "app/CorruptOption.h"

#include "protocol/Corruption.h"

namespace app {

void AddCorruptOption(Options& o) {
  o.Add("corrupt", "Send every frame broken on purpose: bad-checksum, length:+N or length:-N (the length field off, "
                   "the checksum made to match), truncate:N (the first N bytes only), no-break, extra:HEX (bytes "
                   "after the checksum) or gap:US (a pause in the frame's middle). A row's corrupt cell wins; the "
                   "record holds the bytes sent, and the verdict follows what the row expects (expect none for a "
                   "device that must stay silent).",
        "HOW");
}

void ReadCorruptOption(const Options& o, exchange::RunPlan& plan) {
  if (!o.IsSet("corrupt")) return;
  std::string error;
  const std::optional<protocol::Corruption> c = protocol::ParseCorruption(o.Value("corrupt"), error);
  if (!c) throw UsageError("--corrupt: " + error + ", not '" + o.Value("corrupt") + "'");
  for (exchange::RunRequest& r : plan.requests) {
    if (!r.corrupt) r.corrupt = c;
  }
}

}  // namespace app
