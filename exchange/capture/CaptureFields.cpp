/*
 * Turns capture records and exchanges into named fields and into readable lines. Each table entry
 * pairs a column name with a function that writes one value, or null where the record has none, so
 * table order is column order. The text forms share AppendLine, which hands a writer raw room
 * inside the string and cuts off what is left. The Put functions return the new end of the text,
 * and each call has to start from the one before. Times are nanosecond counts on the capture's
 * clock, and become dates by adding the record's wallNsAtZero.
 */
#include "exchange/capture/CaptureFields.h"

#include <array>

#include "exchange/records/Escape.h"
#include "exchange/records/NumberText.h"

namespace exchange {
namespace {

using Out = FieldOut;
using protocol::SplitEvent;
using protocol::SplitKind;

// Fractions are dropped toward zero: 1999 ns gives 1.
std::int64_t Us(CaptureTime t) { return std::chrono::duration_cast<std::chrono::microseconds>(t).count(); }

// Guards each use of Frame() here. Whole does not mean correct: a frame with a bad checksum
// passes, and its header and data are shown.
bool IsWholeFrame(const SplitEvent& e) {
  return e.kind == SplitKind::Frame && e.verdict != protocol::FrameVerdict::Partial;
}

// A header value of a whole frame; null for the other records.
template <typename Get>
void HeaderValue(const CaptureRecord& r, Out& o, Get get) {
  // Noise, breaks and partial frames have no header to read, so the column stays in place with a
  // null.
  if (!IsWholeFrame(r.event)) return o.Null();
  o.Number(get(r.event.Frame().header));
}

std::string_view DirectionName(PcapDirection d) {
  switch (d) {
    case PcapDirection::MasterToDevice: return "master-to-device";
    case PcapDirection::DeviceToMaster: return "device-to-master";
    case PcapDirection::Unknown: break;
  }
  // Reached for Unknown and for a value outside the enum; leaving out a default lets compilers
  // warn when an enumerator is added.
  return "unknown";
}

// The size has to follow the entries: an eighteenth one does not compile until 17 is raised.
// Reordering or renaming entries changes the columns that readers of the output see.
const std::array<Field<CaptureRecord>, 17> CaptureTable = {{
    {"record", [](const CaptureRecord&, Out& o) { o.Text("frame"); }},
    {"sequence", [](const CaptureRecord& r, Out& o) { o.Number(static_cast<std::int64_t>(r.sequence)); }},
    {"time", [](const CaptureRecord& r, Out& o) { o.Text(IsoTimeUs(r.wallNsAtZero + r.event.start.count())); }},
    {"start_us", [](const CaptureRecord& r, Out& o) { o.Number(Us(r.event.start)); }},
    {"end_us", [](const CaptureRecord& r, Out& o) { o.Number(Us(r.event.end)); }},
    {"gap_us", [](const CaptureRecord& r, Out& o) {
       // The gap is optional, and a missing one is written as null rather than 0, which would
       // claim that the record followed without a pause.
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
       // Null means that there is no frame to take data from; a whole frame without data still
       // writes its empty hex value.
       if (IsWholeFrame(r.event)) o.Hex(r.event.Frame().data);
       else o.Null();
     }},
    {"bytes", [](const CaptureRecord& r, Out& o) { o.Hex(r.event.bytes); }},
    {"verdict", [](const CaptureRecord& r, Out& o) { o.Text(protocol::SplitEventName(r.event)); }},
    {"flags", [](const CaptureRecord& r, Out& o) { o.Text(CaptureFlagsText(r.event)); }},
    {"direction", [](const CaptureRecord& r, Out& o) { o.Text(DirectionName(r.direction)); }},
    {"breaks_seen", [](const CaptureRecord& r, Out& o) { o.Bool(r.breaksSeen); }},
}};

// An exchange is answered, unanswered or an orphan reply. Only the orphan lacks a request, so its
// request member must not be read.
bool HasRequest(const ExchangeRecord& r) { return r.exchange.kind != ExchangeKind::Orphan; }
bool HasReply(const ExchangeRecord& r) { return r.exchange.kind != ExchangeKind::NoReply; }
// The frame that dates and names the exchange. The result refers into r, so r has to outlive it.
const HeardFrame& FirstFrame(const ExchangeRecord& r) { return HasRequest(r) ? r.exchange.request : r.exchange.reply; }

// The device and the master of the exchange: the request's destination and
// source, or an orphan reply's source and destination.
std::uint8_t DeviceOf(const ExchangeRecord& r) {
  // A request from 1 to 7 and an orphan reply from 7 to 1 both give device 7 and master 1.
  return HasRequest(r) ? r.exchange.request.header.destination : r.exchange.reply.header.source;
}
std::uint8_t MasterOf(const ExchangeRecord& r) {
  return HasRequest(r) ? r.exchange.request.header.source : r.exchange.reply.header.destination;
}

// Columns that need a frame the exchange lacks write null, and the two durations need both frames.
// The size must follow the entries here too.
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
char* PutSeconds(char* at, CaptureTime t) { return PutFixed(at, t.count(), 1'000'000'000, 6, 12); }

// A line appended to `out`: written in place into room for the most it can
// take (`room`), then cut to what was written.
template <typename Write>
void AppendLine(std::string& out, std::size_t room, Write write) {
  // Kept as an offset because the resize may move the string's storage; the pointer is taken only
  // afterwards.
  const std::size_t at = out.size();
  out.resize(at + room);
  char* const begin = out.data() + at;
  // Nothing checks the room, so a writer that needs more than it asked for overruns the string.
  // With 10 characters there, a room of 100 and 30 written, the size goes to 110 and then to 40.
  out.resize(at + static_cast<std::size_t>(write(begin) - begin));
}

template <typename Write>
std::string LineOf(std::size_t room, Write write) {
  std::string line;
  AppendLine(line, room, write);
  return line;
}

// Room for the numbers and the words of a line, beside its hex bytes: seven
// numbers at most, the rest short words and flags.
constexpr std::size_t LineRoom = 7 * NumberTextMax + 128;
// The verdict's column in a text line.
constexpr std::size_t VerdictColumn = 12;
// The same for a record of the capture, tighter (its room is cleared for
// each of tens of thousands a second): its two times at their longest, the
// header's small numbers, the flags, and a number's room after the last.
constexpr std::size_t CaptureLineRoom = 4 * NumberTextMax + 64;

// The flags as words: "break-before framing-error parity-error".
char* PutFlags(char* at, const SplitEvent& e) {
  // Marks where the flags start, so a space is put only between words: a break before and a parity
  // error give "break-before parity-error", no flags give nothing.
  const char* const begin = at;
  const auto add = [&](bool on, std::string_view word) {
    if (!on) return;
    if (at != begin) *at++ = ' ';
    at = PutText(at, word);
  };
  add(e.breakBefore, "break-before");
  add(e.framingError, "framing-error");
  add(e.parityError, "parity-error");
  return at;
}

}  // namespace

// The tables have static storage, so the spans may be kept as long as the program runs.
std::span<const Field<CaptureRecord>> CaptureRecordFields() { return CaptureTable; }
std::span<const Field<ExchangeRecord>> ExchangeRecordFields() { return ExchangeTable; }

std::string IsoTimeUs(std::int64_t wallNs) {
  using namespace std::chrono;
  // Whole microseconds, cut toward zero: 1'500'999 ns becomes 1500 us and ends in ".001500Z".
  const sys_time<microseconds> t{microseconds{wallNs / 1000}};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  // The day was rounded down, not toward zero, so the time of day is never negative. For 1000 us
  // before 1970 the day is 1969-12-31 and the time 23:59:59.999000.
  const hh_mm_ss<microseconds> hms{t - day};
  // "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ"
  return LineOf(LineRoom, [&](char* at) {
    const int year = static_cast<int>(ymd.year());
    if (year < 0) *at++ = '-';
    // A minus sign takes one of the four places, as in "%04d": year -5 gives "-005".
    at = PutZeroPadded(at, static_cast<std::uint64_t>(year < 0 ? -year : year), year < 0 ? 3 : 4);
    *at++ = '-';
    at = PutZeroPadded(at, static_cast<unsigned>(ymd.month()), 2);
    *at++ = '-';
    at = PutZeroPadded(at, static_cast<unsigned>(ymd.day()), 2);
    *at++ = 'T';
    at = PutZeroPadded(at, static_cast<std::uint64_t>(hms.hours().count()), 2);
    *at++ = ':';
    at = PutZeroPadded(at, static_cast<std::uint64_t>(hms.minutes().count()), 2);
    *at++ = ':';
    at = PutZeroPadded(at, static_cast<std::uint64_t>(hms.seconds().count()), 2);
    *at++ = '.';
    at = PutZeroPadded(at, static_cast<std::uint64_t>(hms.subseconds().count()), 6);
    *at++ = 'Z';
    return at;
  });
}

std::string CaptureFlagsText(const SplitEvent& e) { return LineOf(LineRoom, [&](char* at) { return PutFlags(at, e); }); }

void AppendCaptureRecordText(std::string& out, const CaptureRecord& r) {
  const SplitEvent& e = r.event;
  // Three characters a byte cover two hex digits and a space. The data of a frame is part of its
  // bytes, so this is enough for either branch that writes hex.
  AppendLine(out, CaptureLineRoom + 3 * e.bytes.size(), [&](char* const begin) {
    char* at = PutSeconds(begin, e.start);
    if (e.gap) {
      // " +%9.3f ms"
      at = PutText(at, " +");
      // Nanoseconds over a million give milliseconds: 1'500'000 ns is written as "    1.500", nine
      // characters wide.
      at = PutFixed(at, e.gap->count(), 1'000'000, 3, 9);
      at = PutText(at, " ms");
    } else {
      at = PutText(at, "             ");
    }
    at = PutText(at, "  ");
    const std::string_view verdict = protocol::SplitEventName(e);
    at = PutLeftAligned(at, verdict, VerdictColumn);
    // A name that fills its column ("bad-checksum") still stands apart
    // from a three-digit address after it.
    if (verdict.size() >= VerdictColumn) at = PutText(at, " ");
    // The three branches match what can be read: header and data of a whole frame, a count for a
    // break, and raw bytes for noise and partial frames.
    if (IsWholeFrame(e)) {
      const protocol::FrameView f = e.Frame();
      // "%3u -> %-3u  tr %-3u  cmd %-3u  ext %-5u"
      at = PutPadded(at, f.header.source, 3);
      at = PutText(at, " -> ");
      // The last argument aligns to the left, so the padding follows the number and the next label
      // keeps its column.
      at = PutPadded(at, f.header.destination, 3, true);
      at = PutText(at, "  tr ");
      at = PutPadded(at, f.header.transaction, 3, true);
      at = PutText(at, "  cmd ");
      at = PutPadded(at, f.header.command, 3, true);
      at = PutText(at, "  ext ");
      at = PutPadded(at, f.header.extension, 5, true);
      if (!f.data.empty()) at = protocol::PutHexBytes(PutText(at, "  data "), f.data);
    } else if (e.kind == SplitKind::Break) {
      // A single break adds nothing after its name. The padding left at the end is trimmed below,
      // down to this record's own start, so earlier lines in `out` stay untouched.
      if (e.breaks > 1) at = PutText(PutNumber(at, e.breaks), " marks");
    } else {
      at = PutNumber(at, static_cast<std::int64_t>(e.bytes.size()));
      at = PutText(at, e.bytes.size() == 1 ? " byte: " : " bytes: ");
      at = protocol::PutHexBytes(at, e.bytes);
    }
    // The brackets appear only when a flag is set, so a plain line never ends in an empty pair.
    if (e.breakBefore || e.framingError || e.parityError) at = PutText(PutFlags(PutText(at, "  ["), e), "]");
    while (at != begin && at[-1] == ' ') --at;
    *at++ = '\n';
    return at;
  });
}

std::string CaptureRecordText(const CaptureRecord& record) {
  std::string line;
  AppendCaptureRecordText(line, record);
  return line;
}

void AppendExchangeRecordText(std::string& out, const ExchangeRecord& r) {
  const HeardExchange& x = r.exchange;
  const HeardFrame& first = FirstFrame(r);
  // No hex bytes are written here, so the fixed room is enough: time, master, device, transaction,
  // command and the two durations are its seven numbers.
  AppendLine(out, LineRoom, [&](char* at) {
    at = PutSeconds(at, first.start);
    at = PutText(PutText(at, "  exchange "), ExchangeName(x));
    at = PutNumber(PutText(at, "  master "), MasterOf(r));
    at = PutNumber(PutText(at, "  device "), DeviceOf(r));
    at = PutNumber(PutText(at, "  tr "), first.header.transaction);
    at = PutNumber(PutText(at, "  cmd "), first.header.command);
    // Turnaround and reply time are measured between two frames, so an unanswered request or an
    // orphan ends after the command.
    if (x.kind == ExchangeKind::Answered) {
      at = PutNumber(PutText(at, "  turnaround "), Us(x.turnaround));
      at = PutNumber(PutText(at, " us  reply "), Us(x.replyTime));
      at = PutText(at, " us");
    }
    *at++ = '\n';
    return at;
  });
}

std::string ExchangeRecordText(const ExchangeRecord& record) {
  std::string line;
  AppendExchangeRecordText(line, record);
  return line;
}

}  // namespace exchange
