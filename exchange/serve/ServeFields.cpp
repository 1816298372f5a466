#include "exchange/serve/ServeFields.h"

#include <array>

#include "exchange/records/Escape.h"
#include "exchange/records/Record.h"
#include "protocol/Frame.h"

namespace exchange {
namespace {

using Out = FieldOut;

bool IsRequest(const ServeRecord& r) {
  const protocol::FrameView f = protocol::ReadFrame(r.request);
  return r.kind == protocol::SplitKind::Frame && f.state == protocol::FrameState::Whole;
}
protocol::FrameView RequestOf(const ServeRecord& r) { return protocol::ReadFrame(r.request); }
// Breaks are never records of a serve: what was heard is a frame or noise.
std::string_view HeardName(const ServeRecord& r) { return protocol::SplitEventName(r.kind, r.verdict); }
template <typename T>
void Optional(bool present, T value, Out& o) {
  if (present) o.Number(static_cast<std::int64_t>(value));
  else o.Null();
}

const std::array<Field<ServeRecord>, 18> Table = {{
    {"time", [](const ServeRecord& r, Out& o) { o.Text(IsoTime(r.timeMs)); }},
    {"heard", [](const ServeRecord& r, Out& o) { o.Text(HeardName(r)); }},
    {"request", [](const ServeRecord& r, Out& o) { o.Hex(r.request); }},
    {"to", [](const ServeRecord& r, Out& o) { Optional(IsRequest(r), RequestOf(r).header.destination, o); }},
    {"from", [](const ServeRecord& r, Out& o) { Optional(IsRequest(r), RequestOf(r).header.source, o); }},
    {"transaction", [](const ServeRecord& r, Out& o) { Optional(IsRequest(r), RequestOf(r).header.transaction, o); }},
    {"command", [](const ServeRecord& r, Out& o) { Optional(IsRequest(r), RequestOf(r).header.command, o); }},
    {"extension", [](const ServeRecord& r, Out& o) { Optional(IsRequest(r), RequestOf(r).header.extension, o); }},
    {"data", [](const ServeRecord& r, Out& o) {
       if (IsRequest(r)) o.Hex(RequestOf(r).data);
       else o.Null();
     }},
    {"outcome", [](const ServeRecord& r, Out& o) { o.Text(ServeOutcomeName(r.outcome)); }},
    {"rule", [](const ServeRecord& r, Out& o) { Optional(r.rule.has_value(), r.rule.value_or(0), o); }},
    {"rule_line", [](const ServeRecord& r, Out& o) { Optional(r.ruleLine > 0, r.ruleLine, o); }},
    {"fault", [](const ServeRecord& r, Out& o) { o.Text(sim::FaultText(r.fault)); }},
    {"break", [](const ServeRecord& r, Out& o) { o.Bool(r.breakSent); }},
    {"reply", [](const ServeRecord& r, Out& o) { o.Hex(r.reply); }},
    {"delay_us", [](const ServeRecord& r, Out& o) { o.Number(r.delayUs); }},
    {"turnaround_us", [](const ServeRecord& r, Out& o) {
       Optional(r.turnaroundUs.has_value(), r.turnaroundUs.value_or(0), o);
     }},
    {"detail", [](const ServeRecord& r, Out& o) { o.Text(r.comment.empty() ? r.detail : r.detail.empty() ? r.comment : r.comment + "; " + r.detail); }},
}};

}  // namespace

std::span<const Field<ServeRecord>> ServeRecordFields() { return Table; }

std::string ServeRecordText(const ServeRecord& r) {
  std::string line = IsoTime(r.timeMs) + " " + std::string(HeardName(r)) + " " + HexBytes(r.request) + " -> " +
                     std::string(ServeOutcomeName(r.outcome));
  if (r.rule) line += " rule " + std::to_string(*r.rule);
  if (r.fault.kind != sim::FaultKind::None) line += " " + sim::FaultText(r.fault);
  if (!r.reply.empty()) line += ": " + std::string(r.breakSent ? "break, " : "") + HexBytes(r.reply);
  if (r.turnaroundUs) line += " after " + std::to_string(*r.turnaroundUs) + " us";
  if (!r.comment.empty()) line += " (" + r.comment + ")";
  if (!r.detail.empty()) line += ": " + r.detail;
  return line + "\n";
}

}  // namespace exchange
