// listen: a passive capture of a bus another master drives. Never writes to
// the line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/Console.h"
#include "app/RecordOutput.h"
#include "app/SubcommandTable.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureFields.h"
#include "exchange/capture/CaptureSink.h"
#include "exchange/lists/FrameList.h"
#include "exchange/session/Reconnect.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long one read waits at most, so a stop, the end of the duration and
// the pcapng file's flush come on time.
constexpr auto ReadSlice = 50ms;
// The longest --duration, in seconds: a week.
constexpr double MaxDurationSeconds = 7 * 24 * 3600.0;
// The idle gap's bounds, in character times.
constexpr exchange::Bound GapCharacters{0, 100'000, protocol::DefaultIdleCharacters};
constexpr exchange::Bound CountBound{1, 4'000'000'000u, 0};
// The pairing window's bounds in milliseconds.
constexpr exchange::Bound WindowMs{1, 60'000, static_cast<std::uint32_t>(exchange::DefaultPairingWindow.count() / 1'000'000)};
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
      "(its line status); serial ports elsewhere and pseudo-terminals hand over bytes only (a break reads as a 00 "
      "byte, and the one right before a frame is taken as that frame's break), and the header and every record say "
      "which. Records are written in blocks, at least every 100 ms and at the end.");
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
  AddReconnectOption(o, "the capture", true);
  AddSimulateTableOption(o);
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
  ReadFramingOption(o, l.capture.line);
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
  l.reconnect = ReconnectOf(o, true);
  return l;
}

// Frames, exchanges and the capture's state, for the progress line.
std::string ProgressText(const exchange::Capture& c) {
  const exchange::PairingCounts& n = c.Counts();
  char line[200];
  std::snprintf(line, sizeof line, "%.1f s, %llu frames (%llu ok), %llu noise, %llu breaks, %llu exchanges, %.0f%% valid",
                std::chrono::duration<double>(c.Heard()).count(), static_cast<unsigned long long>(n.Frames()),
                static_cast<unsigned long long>(n.ok), static_cast<unsigned long long>(n.noise),
                static_cast<unsigned long long>(n.breaks), static_cast<unsigned long long>(n.answered + n.badReplies),
                n.ValidShare() * 100);
  return line;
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

// Tries the common rates in turn: the first whose frames are mostly valid.
std::optional<std::uint32_t> FindRate(const exchange::CaptureSettings& base, const exchange::StopSignal& interrupted,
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
    while (SteadyClock::now() < end && !interrupted.Stopped()) {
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
    if (interrupted.Stopped()) {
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
  // Given from the interrupt's own thread; the loops look at it after each
  // read, and it ends a wait for the adapter at once.
  exchange::StopSignal interrupted;
  const InterruptStop stop([&] { interrupted.Stop(); });

  std::string error;
  if (l.autoBaud) {
    const std::optional<std::uint32_t> rate = FindRate(l.capture, interrupted, error);
    if (!rate) {
      std::fprintf(stderr, "listen: --baud auto: %s\n", error.c_str());
      return error == "interrupted" ? ExitPassed : ExitFailed;
    }
    l.capture.line.baud = *rate;
  }

  RecordOutput output(l.log, exchange::DefaultRecordFlushInterval);
  exchange::Capture capture(l.capture);
  if (!capture.Open(error)) {
    std::fprintf(stderr, "listen: cannot open the adapter: %s\n", error.c_str());
    return ExitAdapterGone;
  }
  std::unique_ptr<exchange::CaptureSink> pcap;
  if (!l.pcap.empty()) {
    exchange::PcapStatus status;
    pcap = exchange::CaptureSink::Open(exchange::CaptureSinkSettingsOf(capture.Header(), l.pcap), status);
    if (!pcap) throw UsageError("--pcap: cannot write " + status.reason);
  }
  std::fputs(capture.Header().Text().c_str(), stderr);
  std::fflush(stderr);

  // A fifo whose reader went away (Wireshark's capture stopped) ends the
  // capture as a closed stdout does; any other failure is one.
  const auto pcapWrite = [&](const exchange::PcapStatus& st) {
    if (st || output.Ended()) return;
    if (pcap->ReaderGone()) output.ReaderLeft();
    else output.Fail(st.reason);
  };
  if (l.format == exchange::RecordFormat::Csv) {
    output.Write(l.records == Records::Frames ? exchange::CsvHeaderOf(exchange::CaptureRecordFields())
                                              : exchange::CsvHeaderOf(exchange::ExchangeRecordFields()));
  }

  std::uint64_t written = 0;
  // Whether stdout takes a record of this kind: the kind asked for, up to
  // --count.
  const auto wanted = [&](Records kind) {
    if (l.records != kind || (l.count && written >= *l.count)) return false;
    ++written;
    return true;
  };
  bool hinted = false;
  std::vector<exchange::CaptureRecord> records;
  std::vector<exchange::ExchangeRecord> exchanges;
  const auto hand = [&] {
    for (const exchange::CaptureRecord& r : records) {
      const auto fields = exchange::CaptureRecordFields();
      output.Write(wanted(Records::Frames) ? RecordPiece(l.format, fields, r, exchange::CaptureRecordText) : std::string(),
                   output.HasLog() ? exchange::JsonRowOf(fields, r) : std::string());
    }
    if (pcap) pcapWrite(pcap->Add(records));
    for (const exchange::ExchangeRecord& x : exchanges) {
      const auto fields = exchange::ExchangeRecordFields();
      output.Write(wanted(Records::Exchanges) ? RecordPiece(l.format, fields, x, exchange::ExchangeRecordText)
                                              : std::string(),
                   output.HasLog() ? exchange::JsonRowOf(fields, x) : std::string());
    }
    records.clear();
    exchanges.clear();
  };

  std::optional<SteadyClock::time_point> end;
  if (l.seconds) {
    end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*l.seconds));
  }
  while (!interrupted.Stopped() && !output.Ended() && !(l.count && written >= *l.count)) {
    const auto now = SteadyClock::now();
    if (end && now >= *end) break;
    const auto deadline = end ? std::min(*end, now + ReadSlice) : now + ReadSlice;
    const bool ok = capture.Step(deadline, records, exchanges, error);
    hand();
    if (!ok) {
      // One record says the adapter went away; it is waited for, or the
      // capture ends.
      std::string why;
      if (!output.AwaitAdapter(l.format, error, l.reconnect, interrupted, [&] { return capture.Reopen(why); })) break;
      continue;
    }
    if (pcap) pcapWrite(pcap->FlushIfDue());
    output.FlushIfDue();
    if (!hinted && capture.Heard() >= exchange::LineCheckAfter) {
      hinted = true;
      if (const std::string hint = capture.LineHint(); !hint.empty()) output.Notice(hint);
    }
    output.Progress([&] { return ProgressText(capture); });
  }
  const bool stoppedByInterrupt = interrupted.Stopped();
  if (capture.IsOpen()) {
    capture.Finish(records, exchanges);
    hand();
  }
  if (pcap) pcapWrite(pcap->Finish());
  output.Close();

  std::string text = SummaryText(capture.Counts());
  if (const std::string hint = capture.LineHint(); !hint.empty()) text += hint + "\n";
  if (stoppedByInterrupt) text += "interrupted after " + std::to_string(capture.Counts().Frames()) + " frames\n";
  if (pcap && pcap->ReaderGone()) text += "stopped: the reader of " + l.pcap + " went away\n";
  return output.Finish(text);
}

}  // namespace

const Subcommand ListenSubcommand{"listen", "listen to a bus another master drives: frames, exchanges, pcapng",
                                  ListenOptionsOf, Listen};

}  // namespace app
