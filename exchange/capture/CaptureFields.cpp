#include "exchange/capture/CaptureFields.h"

#include <array>
#include <cstdio>

#include "exchange/records/Escape.h"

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

std::string Seconds(CaptureTime t) {
  char text[32];
  std::snprintf(text, sizeof text, "%12.6f", static_cast<double>(t.count()) / 1e9);
  return text;
}

}  // namespace

std::span<const Field<CaptureRecord>> CaptureRecordFields() { return CaptureTable; }
std::span<const Field<ExchangeRecord>> ExchangeRecordFields() { return ExchangeTable; }

std::string IsoTimeUs(std::int64_t wallNs) {
  using namespace std::chrono;
  const sys_time<microseconds> t{microseconds{wallNs / 1000}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()));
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
  std::string line = Seconds(e.start);
  if (e.gap) {
    char gap[32];
    std::snprintf(gap, sizeof gap, " +%9.3f ms", static_cast<double>(e.gap->count()) / 1e6);
    line += gap;
  } else {
    line += "             ";
  }
  char verdict[16];
  std::snprintf(verdict, sizeof verdict, "  %-12s", std::string(protocol::SplitEventName(e)).c_str());
  line += verdict;
  if (IsWholeFrame(e)) {
    const protocol::FrameView f = e.Frame();
    char head[96];
    std::snprintf(head, sizeof head, "%3u -> %-3u  tr %-3u  cmd %-3u  ext %-5u", f.header.source,
                  f.header.destination, f.header.transaction, f.header.command, f.header.extension);
    line += head;
    if (!f.data.empty()) line += "  data " + HexBytes(f.data);
  } else if (e.kind == SplitKind::Break) {
    if (e.breaks > 1) line += std::to_string(e.breaks) + " marks";
  } else {
    line += std::to_string(e.bytes.size()) + (e.bytes.size() == 1 ? " byte: " : " bytes: ") + HexBytes(e.bytes);
  }
  if (const std::string flags = CaptureFlagsText(e); !flags.empty()) line += "  [" + flags + "]";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line += '\n';
}

std::string ExchangeRecordText(const ExchangeRecord& r) {
  const HeardExchange& x = r.exchange;
  std::string line = Seconds(FirstFrame(r).start) + "  exchange " + std::string(ExchangeName(x));
  char text[128];
  std::snprintf(text, sizeof text, "  master %u  device %u  tr %u  cmd %u", MasterOf(r), DeviceOf(r),
                FirstFrame(r).header.transaction, FirstFrame(r).header.command);
  line += text;
  if (x.kind == ExchangeKind::Answered) {
    std::snprintf(text, sizeof text, "  turnaround %lld us  reply %lld us", static_cast<long long>(Us(x.turnaround)),
                  static_cast<long long>(Us(x.replyTime)));
    line += text;
  }
  return line += '\n';
}

}  // namespace exchange
