#include "app/SharedOptions.h"

#include <QCommandLineOption>

#include "exchange/capture/Pairing.h"
#include "exchange/session/Reconnect.h"
#include "sim/DemoBus.h"

namespace app {
namespace {

namespace limits = exchange::limits;

QString Number(std::uint32_t n) { return QString::number(n); }

QString RateList() {
  QString list;
  for (const int rate : exchange::CommonBaudRates) list += (list.isEmpty() ? "" : ", ") + QString::number(rate);
  return list;
}

std::vector<SharedDeclaration> MakeDeclarations() {
  return {
      {Shared::Device, "device", "NAME",
       "The adapter: its description as the device box lists it, or a port name (/dev/ttyUSB0)."},
      {Shared::Timeout, "timeout", "MS",
       "How long to wait for a complete reply, in milliseconds, " + Number(limits::TimeoutMs.min) + " to " +
           Number(limits::TimeoutMs.max) + " " + DefaultHelp(limits::TimeoutMs) + "."},
      {Shared::Format, "format", "FORMAT", "How records are written on stdout: text, csv or jsonl (default text)."},
      {Shared::Log, "log", "FILE", "Also append every record to FILE as JSON Lines."},
      {Shared::Count, "count", "N", "Stop after this many records."},
      {Shared::Pcap, "pcap", "FILE",
       "Also write the frames to FILE as pcapng for Wireshark: a run's requests and replies, or all that listen "
       "hears (flushed every 100 ms; a fifo works too)."},
      {Shared::Line, "baud", "N",
       "The line's rate, " + Number(limits::Baud.min) + " to " + Number(limits::Baud.max) + " " +
           DefaultHelp(limits::Baud) +
           ". A serial port takes any rate its driver keeps; the vendor library takes the chip's nearest divisor of "
           "3 MHz (the rate it makes is told when it is not exact); a rate no adapter makes within 3 % is refused. "
           "listen also takes auto: it tries the common rates (" +
           RateList() + ") in turn and keeps the first with valid frames."},
      {Shared::Line, "framing", "FRAMING",
       "Data bits, parity and stop bits: 8N1, 8N2, 8E1, 8O1, 7E1, ... (data bits 7 or 8; parity N, E, O, M or S; "
       "stop bits 1 or 2; default " +
           QString::fromStdString(protocol::FramingText(protocol::WindowLine)) + ")."},
      {Shared::Break, "break-us", "US",
       "The break before each frame sent (a request, or serve's answer), in microseconds, 0 (none) to " +
           Number(limits::BreakUs.max) + " " + DefaultHelp(limits::BreakUs) +
           ". A pseudo-terminal carries no break: it reads as a 00 byte."},
      {Shared::Direction, "direction", "MODE",
       "How the transmitter is switched on for a frame: auto (the adapter switches by itself; the default); kernel "
       "(the kernel's RS-485 mode raises RTS for each write, on a serial port whose driver has it; refused with the "
       "driver's name otherwise); rts or rts-inverted (RTS raised, or dropped, for the break and the frame, and put "
       "back once tcdrain has returned and the transmitter reports empty; where the driver cannot tell, one "
       "character time after the frame's line time from the write). RTS comes back late by the system's wake-up, "
       "about 0.1 ms and up to a few ms on a busy machine: a device that answers sooner may be heard in part. The "
       "vendor library switches RTS by its own calls, the frame's line time and 1 ms after its write, and has no "
       "kernel mode."},
      {Shared::Direction, "direction-before-us", "US",
       "Under --direction kernel, rts or rts-inverted: the transmitter is on this long before the frame, in "
       "microseconds, 0 to " +
           Number(limits::DirectionDelayUs.max) + " " + DefaultHelp(limits::DirectionDelayUs) +
           "; the kernel's mode takes whole milliseconds."},
      {Shared::Direction, "direction-after-us", "US",
       "The same after the frame's last stop bit, before the transmitter goes off."},
      {Shared::Reconnect, "reconnect", "SECONDS",
       "When the adapter goes away, wait up to SECONDS for the same adapter (its serial number, USB path or "
       "device) to come back, and go on; 0 ends at once with exit status 2. By default send, run and scan end at "
       "once, listen and serve wait until it is back (Ctrl+C ends the wait)."},
      {Shared::SimulateTable, "simulate-table", "FILE",
       QStringLiteral("With --simulate: the devices of the simulated bus (on %1) answer by this device table (CSV, "
                      "as serve --table reads it) instead of as they are built.")
           .arg(QLatin1String(sim::DemoAdapterA))},
  };
}

exchange::RecordFormat FormatOf(const Options& o) {
  const std::string f = o.IsSet("format") ? o.Value("format") : "text";
  if (f == "text") return exchange::RecordFormat::Text;
  if (f == "csv") return exchange::RecordFormat::Csv;
  if (f == "jsonl") return exchange::RecordFormat::JsonLines;
  throw UsageError("--format: expected text, csv or jsonl, not '" + f + "'");
}

// --baud: a number within its bounds, or where the subcommand searches for
// the rate, auto.
void ReadRate(const Options& o, bool autoRate, SharedValues& v) {
  if (!autoRate || !o.IsSet("baud")) {
    v.line.baud = o.Number("baud", limits::Baud);
    return;
  }
  const std::string baud = o.Value("baud");
  if (baud == "auto") {
    v.autoRate = true;
    return;
  }
  const std::optional<std::uint32_t> rate = exchange::ParseNumber(baud, limits::Baud.max);
  if (!rate || *rate < limits::Baud.min) {
    throw UsageError("--baud: expected a rate from " + std::to_string(limits::Baud.min) + " to " +
                     std::to_string(limits::Baud.max) + " or auto, not '" + baud + "'");
  }
  v.line.baud = *rate;
}

void ReadFraming(const Options& o, protocol::LineSetting& line) {
  if (!o.IsSet("framing")) return;
  const std::optional<protocol::Framing> framing = protocol::ParseFraming(o.Value("framing"));
  if (!framing) {
    throw UsageError("--framing: expected data bits (7 or 8), parity (N, E, O, M or S) and stop bits (1 or 2), "
                     "such as 8N1, not '" + o.Value("framing") + "'");
  }
  protocol::ApplyFraming(line, *framing);
}

void ReadDirection(const Options& o, SharedValues& v) {
  if (o.IsSet("direction")) {
    const std::optional<protocol::Direction> d = protocol::ParseDirection(o.Value("direction"));
    if (!d) throw UsageError("--direction: expected auto, kernel, rts or rts-inverted, not '" + o.Value("direction") + "'");
    v.direction = *d;
  }
  v.directionBefore = std::chrono::microseconds(o.Number("direction-before-us", limits::DirectionDelayUs));
  v.directionAfter = std::chrono::microseconds(o.Number("direction-after-us", limits::DirectionDelayUs));
}

std::string PathOf(const Options& o, const QString& name) { return o.IsSet(name) ? o.ExactValue(name) : std::string(); }

}  // namespace

const std::vector<SharedDeclaration>& SharedDeclarations() {
  static const std::vector<SharedDeclaration> declarations = MakeDeclarations();
  return declarations;
}

void AddSharedOptions(Options& o, SharedSet set) {
  for (const SharedDeclaration& d : SharedDeclarations()) {
    if (set.Has(d.group)) o.Add(d.name, d.help, d.valueName);
  }
}

SharedValues ReadSharedOptions(const Options& o, SharedSet set, ReadingSet reading) {
  SharedValues v;
  if (set.Has(Shared::Device)) {
    const bool given = o.IsSet("device") && !o.Value("device").empty();
    if (!given && reading.Has(Reading::NeedsDevice)) throw UsageError("--device NAME is required");
    if (given) v.device = o.ExactValue("device");
  }
  if (set.Has(Shared::Line)) {
    ReadRate(o, reading.Has(Reading::AutoRate), v);
    ReadFraming(o, v.line);
  }
  if (set.Has(Shared::Break)) v.line.breakTime = std::chrono::microseconds(o.Number("break-us", limits::BreakUs));
  if (set.Has(Shared::Direction)) ReadDirection(o, v);
  if (set.Has(Shared::Reconnect)) {
    const bool forEver = reading.Has(Reading::WaitsForAdapter) && !o.IsSet("reconnect");
    v.reconnect = forEver ? exchange::ReconnectForEver : std::chrono::seconds(o.Number("reconnect", limits::ReconnectS));
  }
  if (set.Has(Shared::Timeout) && o.IsSet("timeout")) {
    v.timeout = std::chrono::milliseconds(o.Number("timeout", limits::TimeoutMs));
  }
  if (set.Has(Shared::Count) && o.IsSet("count")) v.count = o.Number("count", limits::RecordCount);
  if (set.Has(Shared::Format)) v.format = FormatOf(o);
  if (set.Has(Shared::Log)) v.log = PathOf(o, "log");
  if (set.Has(Shared::Pcap)) v.pcap = PathOf(o, "pcap");
  return v;
}

}  // namespace app
