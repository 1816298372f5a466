/*
 * Turns --corrupt into a Corruption and hands it to the requests of a run plan. ReadCorruptOption
 * parses through CorruptOptionOf first, so a bad value throws UsageError before a request is
 * touched.
 */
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

std::optional<protocol::Corruption> CorruptOptionOf(const Options& o) {
  if (!o.IsSet("corrupt")) return std::nullopt;
  std::string error;
  std::optional<protocol::Corruption> c = protocol::ParseCorruption(o.Value("corrupt"), error);
  if (!c) throw UsageError("--corrupt: " + error + ", not '" + o.Value("corrupt") + "'");
  return c;
}

void ReadCorruptOption(const Options& o, exchange::RunPlan& plan) {
  const std::optional<protocol::Corruption> c = CorruptOptionOf(o);
  if (!c) return;
  for (exchange::RunRequest& r : plan.requests) {
    // With one request that has no corruption and one with truncate:3, --corrupt no-break changes
    // the first and leaves the second at truncate:3.
    if (!r.corrupt) r.corrupt = c;
  }
}

}  // namespace app
