// listen: a passive capture of a bus another master drives. Never writes to
// the line.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/Console.h"
#include "app/SubcommandTable.h"
#include "exchange/Capture.h"
#include "exchange/CaptureFields.h"
#include "exchange/Escape.h"
#include "exchange/FrameList.h"
#include "exchange/OutputFile.h"
#include "exchange/Pcapng.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long one read waits at most, so a stop, the end of the duration and
// the pcapng file's flush come on time.
constexpr auto ReadSlice = 50ms;
constexpr auto ProgressPeriod = 250ms;
// The longest --duration, in seconds: a week.
constexpr double MaxDurationSeconds = 7 * 24 * 3600.0;
// The idle gap's bounds, in character times.
constexpr exchange::Bound GapCharacters{0, 100'000, protocol::DefaultIdleCharacters};
constexpr exchange::Bound CountBound{1, 4'000'000'000u, 0};
// The pairing window's bounds in milliseconds.
constexpr exchange::Bound WindowMs{1, 60'000, static_cast<std::uint32_t>(exchange::DefaultPairingWindow.count() / 1'000'000)};
// How often a lost adapter is looked for: soon at first, then every second.
constexpr std::chrono::milliseconds FirstReconnectStep{50};
constexpr std::chrono::milliseconds LongestReconnectStep{1000};
// With --baud auto: how long one rate is listened to at most before the next.
constexpr auto ProbeTime = exchange::LineCheckAfter;

enum class Records { Frames, Exchanges };

struct ListenOptions {
  exchange::CaptureSettings capture;
  bool autoBaud = false;
  std::optional<double> seconds;
  std::optional<std::uint64_t> count;
  exchange::RecordFormat format = exchange::RecordFormat::Text;
  Records records = Records::Frames;
  std::string log;
  std::string pcap;
  std::chrono::seconds reconnect{0};
};

std::string RateList() {
  std::string list;
  for (const int rate : exchange::CommonBaudRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return list;
}

void ListenOptionsOf(Options& o) {
  o.parser.setApplicationDescription(
      "Listens to a bus another master drives, without ever writing to it: every frame, noise run and break "
      "heard, with times, and the exchanges paired out of them. Breaks and framing errors are seen at their byte on "
      "a serial port under Linux and on the simulated bus, at the read they came in with the vendor library "
      "(its line status); serial ports elsewhere hand over bytes only (a break reads as a 0x00 byte), and "
      "every record says which.");
  o.Add("device", "The adapter: its description as the device box lists it, or a port name (/dev/ttyUSB0).", "NAME");
  o.Add("baud", "The line's rate in baud (default 250000), or auto: try the common rates (" +
                    QString::fromStdString(RateList()) + ") in turn and keep the first with valid frames.",
        "N");
  o.Add("framing", "Character framing: data bits, parity (N, E, O, M, S), stop bits (default 8N2).", "8N2");
  o.Add("gap", "An idle line this many character times long ends a frame " + DefaultHelp(GapCharacters) +
                   "; 0: only breaks and the frame's own length.",
        "N");
  o.Add("window", "How long after a request its reply may start, in milliseconds " + DefaultHelp(WindowMs) + ".",
        "MS");
  o.Add("duration", "Stop after this many seconds (decimals allowed); default: until Ctrl+C.", "SECONDS");
  o.Add("count", "Stop after this many records.", "N");
  o.Add("records", "What stdout gets: frames (every frame, noise run and break; the default) or exchanges.",
        "KIND");
  o.Add("format", "How records are written on stdout: text, csv or jsonl (default text).", "FORMAT");
  o.Add("log", "Also append every frame and exchange record to FILE as JSON Lines.", "FILE");
  o.Add("pcap", "Write the capture to FILE as pcapng for Wireshark (flushed every 100 ms; a fifo works too).",
        "FILE");
  o.Add("reconnect", "When the adapter goes away, wait up to SECONDS for the same adapter (its serial number, USB "
                     "path or device) to come back and go on listening; 0 ends the capture at once with exit status 2 " +
                         DefaultHelp(exchange::limits::ReconnectS) + ".",
        "SECONDS");
}

ListenOptions ReadListenOptions(const Options& o) {
  ListenOptions l;
  if (!o.IsSet("device") || o.Value("device").empty()) throw UsageError("--device NAME is required");
  l.capture.device = o.ExactValue("device");
  if (o.IsSet("baud")) {
    const std::string baud = o.Value("baud");
    if (baud == "auto") {
      l.autoBaud = true;
    } else {
      using exchange::limits::Baud;
      const std::optional<std::uint32_t> rate = exchange::ParseNumber(baud, Baud.max);
      if (!rate || *rate < Baud.min) {
        throw UsageError("--baud: expected a rate from " + std::to_string(Baud.min) + " to " + std::to_string(Baud.max) +
                         " or auto, not '" + baud + "'");
      }
      l.capture.line.baud = *rate;
    }
  }
  if (o.IsSet("framing")) {
    const std::optional<protocol::Framing> framing = protocol::ParseFraming(o.Value("framing"));
    if (!framing) {
      throw UsageError("--framing: expected data bits (7 or 8), parity (N, E, O, M or S) and stop bits (1 or 2), "
                       "such as 8N2, not '" + o.Value("framing") + "'");
    }
    protocol::ApplyFraming(l.capture.line, *framing);
  }
  l.capture.idleCharacters = o.Number("gap", GapCharacters);
  l.capture.window = std::chrono::milliseconds(o.Number("window", WindowMs));
  if (o.IsSet("duration")) {
    const std::string text = o.Value("duration");
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(s) || s <= 0 || s > MaxDurationSeconds) {
      throw UsageError("--duration: expected seconds above 0, up to a week, not '" + text + "'");
    }
    l.seconds = s;
  }
  if (o.IsSet("count")) l.count = o.Number("count", CountBound);
  if (o.IsSet("records")) {
    const std::string r = o.Value("records");
    if (r == "frames") l.records = Records::Frames;
    else if (r == "exchanges") l.records = Records::Exchanges;
    else throw UsageError("--records: expected frames or exchanges, not '" + r + "'");
  }
  l.format = FormatOf(o);
  if (o.IsSet("log")) l.log = o.ExactValue("log");
  if (o.IsSet("pcap")) l.pcap = o.ExactValue("pcap");
  l.reconnect = std::chrono::seconds(o.Number("reconnect", exchange::limits::ReconnectS));
  return l;
}

// Frames, exchanges and the capture's state on one line of the terminal, and
// nowhere else.
class CaptureProgress {
 public:
  CaptureProgress() : shown_(StderrIsTerminal()) {}
  void Update(const exchange::Capture& c) {
    if (!shown_) return;
    const auto now = SteadyClock::now();
    if (now - last_ < ProgressPeriod) return;
    last_ = now;
    const exchange::PairingCounts& n = c.Counts();
    std::fprintf(stderr, "\r%.1f s, %llu frames (%llu ok), %llu noise, %llu breaks, %llu exchanges, %.0f%% valid\x1b[K",
                 std::chrono::duration<double>(c.Heard()).count(), static_cast<unsigned long long>(n.Frames()),
                 static_cast<unsigned long long>(n.ok), static_cast<unsigned long long>(n.noise),
                 static_cast<unsigned long long>(n.breaks),
                 static_cast<unsigned long long>(n.answered + n.badReplies), n.ValidShare() * 100);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Clear() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  SteadyClock::time_point last_{};
};

// A record in the chosen format: a CSV row, a JSON line, or its text line.
template <typename Row>
std::string RecordPiece(exchange::RecordFormat format, std::span<const exchange::Field<Row>> fields, const Row& row,
                        std::string (*text)(const Row&)) {
  switch (format) {
    case exchange::RecordFormat::Csv: return exchange::CsvRowOf(fields, row);
    case exchange::RecordFormat::JsonLines: return exchange::JsonRowOf(fields, row);
    case exchange::RecordFormat::Text: break;
  }
  return text(row);
}

std::string SummaryText(const exchange::PairingCounts& n) {
  const auto u = [](std::uint64_t v) { return std::to_string(v); };
  std::string text = "frames: " + u(n.Frames()) + " (ok " + u(n.ok) + ", bad-checksum " + u(n.badChecksum) +
                     ", partial " + u(n.partial) + "), noise: " + u(n.noise) + " runs (" + u(n.noiseBytes) +
                     " bytes), breaks: " + u(n.breaks) + "\n";
  text += "exchanges: " + u(n.answered) + " answered (" + u(n.badReplies) + " with a bad reply), " + u(n.noReply) +
          " no-reply, " + u(n.orphans) + " orphan\n";
  char share[64];
  std::snprintf(share, sizeof share, "valid checksums: %.1f%%\n", n.ValidShare() * 100);
  text += share;
  for (std::size_t a = 0; a < n.byAddress.size(); ++a) {
    const exchange::AddressCounts& c = n.byAddress[a];
    if (c.framesFrom + c.framesTo + c.orphans == 0) continue;
    text += "address " + u(a) + ": " + u(c.framesFrom) + " frames from, " + u(c.framesTo) + " to, " + u(c.answered) +
            " answered, " + u(c.noReply) + " no-reply, " + u(c.orphans) + " orphan\n";
  }
  return text;
}

// After the adapter went away: tries to open the same one again, at growing
// steps, until `wait` has passed. True with `detail` saying how long it took;
// false with the reason the capture ends.
bool WaitForAdapter(exchange::Capture& capture, std::chrono::seconds wait, const std::atomic<bool>& interrupted,
                    std::string& detail) {
  const std::string lostReason = detail;
  const auto lost = SteadyClock::now();
  const auto deadline = lost + wait;
  auto step = std::chrono::duration_cast<SteadyClock::duration>(FirstReconnectStep);
  while (wait.count() > 0 && !interrupted.load()) {
    std::string why;
    if (capture.Reopen(why)) {
      detail = "the adapter is back after " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - lost).count()) +
               " ms";
      return true;
    }
    const auto now = SteadyClock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(step, deadline - now));
    step = std::min<SteadyClock::duration>(step * 2, LongestReconnectStep);
  }
  detail = lostReason + (wait.count() > 0 ? " (it did not come back within " + std::to_string(wait.count()) + " s)"
                                          : std::string());
  return false;
}

// Tries the common rates in turn: the first whose frames are mostly valid.
std::optional<std::uint32_t> FindRate(const exchange::CaptureSettings& base, const std::atomic<bool>& interrupted,
                                      std::string& error) {
  for (const int rate : exchange::CommonBaudRates) {
    exchange::CaptureSettings settings = base;
    settings.line.baud = static_cast<std::uint32_t>(rate);
    exchange::Capture probe(settings);
    if (!probe.Open(error)) return std::nullopt;
    std::vector<exchange::CaptureRecord> records;
    std::vector<exchange::ExchangeRecord> exchanges;
    const auto end = SteadyClock::now() + ProbeTime;
    bool failed = false;
    while (SteadyClock::now() < end && !interrupted.load()) {
      if (!probe.Step(std::min(end, SteadyClock::now() + ReadSlice), records, exchanges, error)) {
        failed = true;
        break;
      }
      records.clear();
      exchanges.clear();
      const exchange::PairingCounts& n = probe.Counts();
      if (n.Frames() + n.noise >= exchange::LineCheckMinHeard) break;
    }
    if (failed) return std::nullopt;
    if (interrupted.load()) {
      error = "interrupted";
      return std::nullopt;
    }
    const exchange::PairingCounts& n = probe.Counts();
    std::fprintf(stderr, "%d baud: %llu heard, %.0f%% valid\n", rate,
                 static_cast<unsigned long long>(n.Frames() + n.noise), n.ValidShare() * 100);
    if (n.ok > 0 && n.ValidShare() >= exchange::LineSettingValidShare) return static_cast<std::uint32_t>(rate);
  }
  error = "none of the common rates (" + RateList() + ") gave valid frames";
  return std::nullopt;
}

int Listen(const Options& o, BusChoice) {
  ListenOptions l = ReadListenOptions(o);
  // Set from the interrupt's own thread; the loops look at it after each read.
  std::atomic<bool> interrupted{false};
  const InterruptStop stop([&] { interrupted.store(true); });

  std::string error;
  if (l.autoBaud) {
    const std::optional<std::uint32_t> rate = FindRate(l.capture, interrupted, error);
    if (!rate) {
      std::fprintf(stderr, "listen: --baud auto: %s\n", error.c_str());
      return error == "interrupted" ? ExitPassed : ExitFailed;
    }
    l.capture.line.baud = *rate;
  }

  std::unique_ptr<exchange::OutputFile> log;
  if (!l.log.empty()) {
    log = exchange::OutputFile::Open(l.log, exchange::OutputFile::Mode::Append, error);
    if (!log) throw UsageError("--log: cannot write to " + error);
  }
  exchange::Capture capture(l.capture);
  if (!capture.Open(error)) {
    std::fprintf(stderr, "listen: cannot open the adapter: %s\n", error.c_str());
    return ExitUsage;
  }
  const exchange::CaptureHeader& header = capture.Header();
  std::unique_ptr<exchange::PcapngWriter> pcap;
  if (!l.pcap.empty()) {
    exchange::PcapngOptions options;
    options.comment = header.Text();
    options.interfaceName = header.device;
    options.interfaceDescription = "RS-485 " + header.LineText();
    exchange::PcapStatus status;
    pcap = exchange::PcapngWriter::Open(l.pcap, options, status);
    if (!pcap) throw UsageError("--pcap: cannot write " + status.reason);
  }
  std::fputs(header.Text().c_str(), stderr);
  std::fflush(stderr);

  const std::unique_ptr<exchange::OutputFile> out = exchange::OutputFile::Stdout();
  std::optional<std::string> writeFailure;
  bool readerGone = false;
  const auto write = [&](exchange::OutputFile& file, const std::string& piece) {
    if (writeFailure || readerGone || piece.empty()) return;
    if (file.Write(piece)) return;
    if (file.ReaderGone()) readerGone = true;
    else writeFailure = file.Error();
  };
  // A fifo whose reader went away (Wireshark's capture stopped) ends the
  // capture as a closed stdout does; any other failure is one.
  std::error_code ec;
  const bool pcapIsFifo = !l.pcap.empty() && std::filesystem::is_fifo(l.pcap, ec);
  bool pcapReaderGone = false;
  const auto pcapWrite = [&](const exchange::PcapStatus& st) {
    if (st || writeFailure || pcapReaderGone) return;
    if (pcapIsFifo) pcapReaderGone = readerGone = true;
    else writeFailure = st.reason;
  };
  const bool csv = l.format == exchange::RecordFormat::Csv;
  if (csv) {
    write(*out, l.records == Records::Frames ? exchange::CsvHeaderOf(exchange::CaptureRecordFields())
                                             : exchange::CsvHeaderOf(exchange::ExchangeRecordFields()));
  }
  const auto frameText = [&](const exchange::CaptureRecord& r) {
    return RecordPiece(l.format, exchange::CaptureRecordFields(), r, exchange::CaptureRecordText);
  };
  const auto exchangeText = [&](const exchange::ExchangeRecord& r) {
    return RecordPiece(l.format, exchange::ExchangeRecordFields(), r, exchange::ExchangeRecordText);
  };

  std::uint64_t written = 0;
  // A break is a flag of the packet after it; one that nothing followed is
  // written as a packet of its own at the end.
  std::optional<exchange::CaptureRecord> lastBreak;
  CaptureProgress progress;
  bool hinted = false;
  std::vector<exchange::CaptureRecord> records;
  std::vector<exchange::ExchangeRecord> exchanges;
  const auto hand = [&] {
    for (const exchange::CaptureRecord& r : records) {
      if (l.records == Records::Frames && (!l.count || written < *l.count)) {
        progress.Clear();
        write(*out, frameText(r));
        ++written;
      }
      if (log) write(*log, exchange::JsonRowOf(exchange::CaptureRecordFields(), r));
      if (pcap) {
        if (r.event.kind == protocol::SplitKind::Break) {
          lastBreak = r;
        } else {
          lastBreak.reset();
          pcapWrite(pcap->Write(exchange::PcapPacketOf(r.event, r.wallNsAtZero, r.direction)));
        }
      }
    }
    for (const exchange::ExchangeRecord& x : exchanges) {
      if (l.records == Records::Exchanges && (!l.count || written < *l.count)) {
        progress.Clear();
        write(*out, exchangeText(x));
        ++written;
      }
      if (log) write(*log, exchange::JsonRowOf(exchange::ExchangeRecordFields(), x));
    }
    records.clear();
    exchanges.clear();
  };

  std::optional<SteadyClock::time_point> end;
  if (l.seconds) {
    end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*l.seconds));
  }
  std::optional<std::string> deviceFailure;
  const auto adapterEvent = [&](const char* kind, const std::string& detail) {
    const std::string json = "{\"record\":\"" + std::string(kind) + "\",\"time\":" +
                             exchange::JsonQuoted(exchange::IsoTimeUs(exchange::WallNsNow())) +
                             ",\"detail\":" + exchange::JsonQuoted(detail) + "}\n";
    progress.Clear();
    if (l.format == exchange::RecordFormat::JsonLines) write(*out, json);
    else if (l.format == exchange::RecordFormat::Text) write(*out, std::string(kind) + ": " + detail + "\n");
    if (log) write(*log, json);
  };
  while (!interrupted.load() && !writeFailure && !readerGone && !(l.count && written >= *l.count)) {
    const auto now = SteadyClock::now();
    if (end && now >= *end) break;
    const auto deadline = end ? std::min(*end, now + ReadSlice) : now + ReadSlice;
    const bool ok = capture.Step(deadline, records, exchanges, error);
    hand();
    if (!ok) {
      // One record says the adapter went away (a CSV table has no row for
      // it: the summary says it); it is waited for, or the capture ends.
      adapterEvent("adapter-gone", error);
      if (!WaitForAdapter(capture, l.reconnect, interrupted, error)) {
        deviceFailure = error;
        break;
      }
      adapterEvent("adapter-back", error);
      continue;
    }
    if (pcap) pcapWrite(pcap->FlushIfDue());
    if (!hinted && capture.Heard() >= exchange::LineCheckAfter) {
      hinted = true;
      if (const std::string hint = capture.LineHint(); !hint.empty()) {
        progress.Clear();
        std::fprintf(stderr, "%s\n", hint.c_str());
      }
    }
    progress.Update(capture);
  }
  const bool stoppedByInterrupt = interrupted.load();
  if (capture.IsOpen()) {
    capture.Finish(records, exchanges);
    hand();
  }
  if (pcap) {
    if (lastBreak && !pcapReaderGone) {
      pcapWrite(pcap->Write(exchange::PcapPacketOf(lastBreak->event, lastBreak->wallNsAtZero)));
    }
    const exchange::PcapStatus closed = pcap->Close();
    if (!pcapReaderGone) pcapWrite(closed);
  }
  if (log && !log->Sync() && !writeFailure) writeFailure = log->Error();
  progress.Clear();

  std::string text = SummaryText(capture.Counts());
  if (const std::string hint = capture.LineHint(); !hint.empty()) text += hint + "\n";
  if (stoppedByInterrupt) text += "interrupted after " + std::to_string(capture.Counts().Frames()) + " frames\n";
  if (deviceFailure) text += "the adapter went away: " + *deviceFailure + "\n";
  if (pcapReaderGone) text += "stopped: the reader of " + l.pcap + " went away\n";
  else if (readerGone) text += "stopped: stdout was closed\n";
  std::fputs(text.c_str(), stderr);
  if (writeFailure) {
    std::fprintf(stderr, "cannot write %s\n", writeFailure->c_str());
    return ExitUsage;
  }
  // As a run whose adapter went away and did not come back.
  return deviceFailure ? ExitUsage : ExitPassed;
}

}  // namespace

const Subcommand ListenSubcommand{"listen", "listen to a bus another master drives: frames, exchanges, pcapng",
                                  ListenOptionsOf, Listen};

}  // namespace app
