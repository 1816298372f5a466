#include "exchange/capture/CaptureFields.h"

#include <array>

#include "exchange/records/Escape.h"
#include "exchange/records/NumberText.h"

namespace exchange {
namespace {

using Out = FieldOut;
using protocol::SplitEvent;
using protocol::SplitKind;

std::int64_t Us(CaptureTime t) { return std::chrono::duration_cast<std::chrono::microseconds>(t).count(); }

bool IsWholeFrame(const SplitEvent& e) {
  return e.kind == SplitKind::Frame && e.verdict != protocol::FrameVerdict::Partial;
}

// A header value of a whole frame; null for the other records.
template <typename Get>
void HeaderValue(const CaptureRecord& r, Out& o, Get get) {
  if (!IsWholeFrame(r.event)) return o.Null();
  o.Number(get(r.event.Frame().header));
}

std::string_view DirectionName(PcapDirection d) {
  switch (d) {
    case PcapDirection::MasterToDevice: return "master-to-device";
    case PcapDirection::DeviceToMaster: return "device-to-master";
    case PcapDirection::Unknown: break;
  }
  return "unknown";
}

const std::array<Field<CaptureRecord>, 17> CaptureTable = {{
    {"record", [](const CaptureRecord&, Out& o) { o.Text("frame"); }},
    {"sequence", [](const CaptureRecord& r, Out& o) { o.Number(static_cast<std::int64_t>(r.sequence)); }},
    {"time", [](const CaptureRecord& r, Out& o) { o.Text(IsoTimeUs(r.wallNsAtZero + r.event.start.count())); }},
    {"start_us", [](const CaptureRecord& r, Out& o) { o.Number(Us(r.event.start)); }},
    {"end_us", [](const CaptureRecord& r, Out& o) { o.Number(Us(r.event.end)); }},
    {"gap_us", [](const CaptureRecord& r, Out& o) {
       if (r.event.gap) o.Number(Us(*r.event.gap));
       else o.Null();
     }},
    {"from", [](const CaptureRecord& r, Out& o) { HeaderValue(r, o, [](const auto& h) { return h.source; }); }},
    {"to", [](const CaptureRecord& r, Out& o) { HeaderValue(r, o, [](const auto& h) { return h.destination; }); }},
    {"transaction",
     [](const CaptureRecord& r, Out& o) { HeaderValue(r, o, [](const auto& h) { return h.transaction; }); }},
    {"command", [](const CaptureRecord& r, Out& o) { HeaderValue(r, o, [](const auto& h) { return h.command; }); }},
    {"extension",
     [](const CaptureRecord& r, Out& o) { HeaderValue(r, o, [](const auto& h) { return h.extension; }); }},
    {"data", [](const CaptureRecord& r, Out& o) {
       if (IsWholeFrame(r.event)) o.Hex(r.event.Frame().data);
       else o.Null();
     }},
    {"bytes", [](const CaptureRecord& r, Out& o) { o.Hex(r.event.bytes); }},
    {"verdict", [](const CaptureRecord& r, Out& o) { o.Text(protocol::SplitEventName(r.event)); }},
    {"flags", [](const CaptureRecord& r, Out& o) { o.Text(CaptureFlagsText(r.event)); }},
    {"direction", [](const CaptureRecord& r, Out& o) { o.Text(DirectionName(r.direction)); }},
    {"breaks_seen", [](const CaptureRecord& r, Out& o) { o.Bool(r.breaksSeen); }},
}};

bool HasRequest(const ExchangeRecord& r) { return r.exchange.kind != ExchangeKind::Orphan; }
bool HasReply(const ExchangeRecord& r) { return r.exchange.kind != ExchangeKind::NoReply; }
const HeardFrame& FirstFrame(const ExchangeRecord& r) { return HasRequest(r) ? r.exchange.request : r.exchange.reply; }

// The device and the master of the exchange: the request's destination and
// source, or an orphan reply's source and destination.
std::uint8_t DeviceOf(const ExchangeRecord& r) {
  return HasRequest(r) ? r.exchange.request.header.destination : r.exchange.reply.header.source;
}
std::uint8_t MasterOf(const ExchangeRecord& r) {
  return HasRequest(r) ? r.exchange.request.header.source : r.exchange.reply.header.destination;
}

const std::array<Field<ExchangeRecord>, 12> ExchangeTable = {{
    {"record", [](const ExchangeRecord&, Out& o) { o.Text("exchange"); }},
    {"time", [](const ExchangeRecord& r, Out& o) { o.Text(IsoTimeUs(r.wallNsAtZero + FirstFrame(r).start.count())); }},
    {"verdict", [](const ExchangeRecord& r, Out& o) { o.Text(ExchangeName(r.exchange)); }},
    {"master", [](const ExchangeRecord& r, Out& o) { o.Number(MasterOf(r)); }},
    {"device", [](const ExchangeRecord& r, Out& o) { o.Number(DeviceOf(r)); }},
    {"transaction", [](const ExchangeRecord& r, Out& o) { o.Number(FirstFrame(r).header.transaction); }},
    {"command", [](const ExchangeRecord& r, Out& o) { o.Number(FirstFrame(r).header.command); }},
    {"request_sequence", [](const ExchangeRecord& r, Out& o) {
       if (HasRequest(r)) o.Number(static_cast<std::int64_t>(r.exchange.request.sequence));
       else o.Null();
     }},
    {"reply_sequence", [](const ExchangeRecord& r, Out& o) {
       if (HasReply(r)) o.Number(static_cast<std::int64_t>(r.exchange.reply.sequence));
       else o.Null();
     }},
    {"request_start_us", [](const ExchangeRecord& r, Out& o) {
       if (HasRequest(r)) o.Number(Us(r.exchange.request.start));
       else o.Null();
     }},
    {"turnaround_us", [](const ExchangeRecord& r, Out& o) {
       if (r.exchange.kind == ExchangeKind::Answered) o.Number(Us(r.exchange.turnaround));
       else o.Null();
     }},
    {"reply_us", [](const ExchangeRecord& r, Out& o) {
       if (r.exchange.kind == ExchangeKind::Answered) o.Number(Us(r.exchange.replyTime));
       else o.Null();
     }},
}};

// "%12.6f" of the time in seconds.
void AppendSeconds(std::string& line, CaptureTime t) { AppendFixed(line, t.count(), 1'000'000'000, 6, 12); }

}  // namespace

std::span<const Field<CaptureRecord>> CaptureRecordFields() { return CaptureTable; }
std::span<const Field<ExchangeRecord>> ExchangeRecordFields() { return ExchangeTable; }

std::string IsoTimeUs(std::int64_t wallNs) {
  using namespace std::chrono;
  const sys_time<microseconds> t{microseconds{wallNs / 1000}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  // "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ"
  std::string text;
  text.reserve(28);
  const int year = static_cast<int>(ymd.year());
  if (year < 0) text += '-';
  AppendZeroPadded(text, static_cast<std::uint64_t>(year < 0 ? -year : year), year < 0 ? 3 : 4);
  text += '-';
  AppendZeroPadded(text, static_cast<unsigned>(ymd.month()), 2);
  text += '-';
  AppendZeroPadded(text, static_cast<unsigned>(ymd.day()), 2);
  text += 'T';
  AppendZeroPadded(text, static_cast<std::uint64_t>(hms.hours().count()), 2);
  text += ':';
  AppendZeroPadded(text, static_cast<std::uint64_t>(hms.minutes().count()), 2);
  text += ':';
  AppendZeroPadded(text, static_cast<std::uint64_t>(hms.seconds().count()), 2);
  text += '.';
  AppendZeroPadded(text, static_cast<std::uint64_t>(hms.subseconds().count()), 6);
  text += 'Z';
  return text;
}

std::string CaptureFlagsText(const SplitEvent& e) {
  std::string text;
  const auto add = [&](bool on, std::string_view word) {
    if (!on) return;
    if (!text.empty()) text += ' ';
    text += word;
  };
  add(e.breakBefore, "break-before");
  add(e.framingError, "framing-error");
  add(e.parityError, "parity-error");
  return text;
}

std::string CaptureRecordText(const CaptureRecord& r) {
  const SplitEvent& e = r.event;
  std::string line;
  line.reserve(128 + 3 * e.bytes.size());
  AppendSeconds(line, e.start);
  if (e.gap) {
    // " +%9.3f ms"
    line += " +";
    AppendFixed(line, e.gap->count(), 1'000'000, 3, 9);
    line += " ms";
  } else {
    line += "             ";
  }
  line += "  ";
  AppendLeftAligned(line, protocol::SplitEventName(e), 12);
  if (IsWholeFrame(e)) {
    const protocol::FrameView f = e.Frame();
    // "%3u -> %-3u  tr %-3u  cmd %-3u  ext %-5u"
    AppendPadded(line, f.header.source, 3);
    line += " -> ";
    AppendPadded(line, f.header.destination, 3, true);
    line += "  tr ";
    AppendPadded(line, f.header.transaction, 3, true);
    line += "  cmd ";
    AppendPadded(line, f.header.command, 3, true);
    line += "  ext ";
    AppendPadded(line, f.header.extension, 5, true);
    if (!f.data.empty()) {
      line += "  data ";
      protocol::AppendHexBytes(line, f.data);
    }
  } else if (e.kind == SplitKind::Break) {
    if (e.breaks > 1) {
      AppendNumber(line, e.breaks);
      line += " marks";
    }
  } else {
    AppendNumber(line, static_cast<std::int64_t>(e.bytes.size()));
    line += e.bytes.size() == 1 ? " byte: " : " bytes: ";
    protocol::AppendHexBytes(line, e.bytes);
  }
  if (e.breakBefore || e.framingError || e.parityError) (line += "  [") += CaptureFlagsText(e) += ']';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line += '\n';
}

std::string ExchangeRecordText(const ExchangeRecord& r) {
  const HeardExchange& x = r.exchange;
  const HeardFrame& first = FirstFrame(r);
  std::string line;
  line.reserve(128);
  AppendSeconds(line, first.start);
  (line += "  exchange ") += ExchangeName(x);
  line += "  master ";
  AppendNumber(line, MasterOf(r));
  line += "  device ";
  AppendNumber(line, DeviceOf(r));
  line += "  tr ";
  AppendNumber(line, first.header.transaction);
  line += "  cmd ";
  AppendNumber(line, first.header.command);
  if (x.kind == ExchangeKind::Answered) {
    line += "  turnaround ";
    AppendNumber(line, Us(x.turnaround));
    line += " us  reply ";
    AppendNumber(line, Us(x.replyTime));
    line += " us";
  }
  return line += '\n';
}

}  // namespace exchange
