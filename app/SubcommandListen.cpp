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

#include "app/RecordOutput.h"
#include "app/SubcommandTable.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureFields.h"
#include "exchange/capture/CaptureSink.h"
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
// The pairing window's bounds in milliseconds.
constexpr exchange::Bound WindowMs{1, 60'000, static_cast<std::uint32_t>(exchange::DefaultPairingWindow.count() / 1'000'000)};
// With --baud auto: how long one rate is listened to at most before the next.
constexpr auto ProbeTime = exchange::LineCheckAfter;

// Which kind of record stdout gets and --count counts. The log takes both kinds.
enum class Records { Frames, Exchanges };

struct ListenOptions {
  exchange::CaptureSettings capture;
  bool autoBaud = false;
  std::optional<double> seconds;
  Records records = Records::Frames;
  std::string pcap;
  std::chrono::seconds reconnect{0};
};

// Joins the rates with a comma and a space, for the help text and for FindRate's error. The
// separator goes before each rate but the first, so none trails at the end.
std::string RateList() {
  std::string list;
  for (const int rate : exchange::CommonBaudRates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return list;
}

void ListenOptionsOf(Options& o) {
  o.parser.setApplicationDescription(
      "Listens to a bus another master drives, without ever writing to it: every frame, noise run and break "
      "heard, with times, and the exchanges paired out of them (--log gets both kinds). Breaks and framing errors "
      "are seen at their byte on a serial port under Linux and on the simulated bus, at the read they came in with "
      "the vendor library (its line status); serial ports elsewhere and pseudo-terminals hand over bytes only (a "
      "break reads as a 00 byte, and the one right before a frame is taken as that frame's break), and the header "
      "and every record say which. Records are written in blocks, at least every 100 ms and at the end.");
  o.Add("gap", "An idle line this many character times long ends a frame " + DefaultHelp(GapCharacters) +
                   "; 0: only breaks and the frame's own length.",
        "N");
  o.Add("window", "How long after a request its reply may start, in milliseconds " + DefaultHelp(WindowMs) + ".",
        "MS");
  o.Add("duration", "Stop after this many seconds (decimals allowed); default: until Ctrl+C.", "SECONDS");
  o.Add("records", "What stdout gets: frames (every frame, noise run and break; the default) or exchanges.",
        "KIND");
}

ListenOptions ReadListenOptions(const JobInput& in) {
  const Options& o = in.options;
  ListenOptions l;
  l.capture.device = in.shared.device;
  l.capture.line = in.shared.line;
  l.autoBaud = in.shared.autoRate;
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
  if (o.IsSet("records")) {
    const std::string r = o.Value("records");
    if (r == "frames") l.records = Records::Frames;
    else if (r == "exchanges") l.records = Records::Exchanges;
    else throw UsageError("--records: expected frames or exchanges, not '" + r + "'");
  }
  l.pcap = in.shared.pcap;
  l.reconnect = in.shared.reconnect;
  return l;
}

// Frames, exchanges and the capture's state, for the progress line.
std::string ListenProgressText(const exchange::Capture& c) {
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
    // byAddress is indexed by the address itself, so addresses without traffic are skipped here;
    // otherwise each would add a line of zeros.
    if (c.framesFrom + c.framesTo + c.orphans == 0) continue;
    text += "address " + u(a) + ": " + u(c.framesFrom) + " frames from, " + u(c.framesTo) + " to, " + u(c.answered) +
            " answered, " + u(c.noReply) + " no-reply, " + u(c.orphans) + " orphan\n";
  }
  return text;
}

// Tries the common rates in turn: the first whose frames are mostly valid.
std::optional<std::uint32_t> FindRate(const exchange::CaptureSettings& base, const exchange::StopSignal& interrupted,
                                      std::string& error) {
  // Each rate gets a Capture of its own, so its counts hold nothing from the rate before, and the
  // probe is destroyed before the next one opens the same device.
  for (const int rate : exchange::CommonBaudRates) {
    exchange::CaptureSettings settings = base;
    settings.line.baud = static_cast<std::uint32_t>(rate);
    exchange::Capture probe(settings);
    // An adapter that cannot be opened ends the whole search, as does a failed read below: neither
    // says anything about the rate.
    if (!probe.Open(error)) return std::nullopt;
    std::vector<exchange::CaptureRecord> records;
    std::vector<exchange::ExchangeRecord> exchanges;
    const auto end = SteadyClock::now() + ProbeTime;
    bool failed = false;
    while (SteadyClock::now() < end && !interrupted.Stopped()) {
      // A step waits for ReadSlice at most and not past end, so an interrupt is noticed soon and a
      // probe keeps to ProbeTime.
      if (!probe.Step(std::min(end, SteadyClock::now() + ReadSlice), records, exchanges, error)) {
        failed = true;
        break;
      }
      // Only the probe's counts decide; the records heard while searching go neither to stdout nor
      // to the log.
      records.clear();
      exchanges.clear();
      const exchange::PairingCounts& n = probe.Counts();
      // Noise counts as heard, so a wrong rate that yields nothing but noise is given up once
      // enough has come in, without waiting out ProbeTime.
      if (n.Frames() + n.noise >= exchange::LineCheckMinHeard) break;
    }
    if (failed) return std::nullopt;
    if (interrupted.Stopped()) {
      // Listen compares error with this exact text to return ExitPassed, so the two must change
      // together.
      error = "interrupted";
      return std::nullopt;
    }
    const exchange::PairingCounts& n = probe.Counts();
    std::fprintf(stderr, "%d baud: %llu heard, %.0f%% valid\n", rate,
                 static_cast<unsigned long long>(n.Frames() + n.noise), n.ValidShare() * 100);
    // The test for at least one good frame keeps a silent line from choosing a rate, whatever
    // share ValidShare gives when nothing was heard.
    if (n.ok > 0 && n.ValidShare() >= exchange::LineSettingValidShare) return static_cast<std::uint32_t>(rate);
  }
  error = "none of the common rates (" + RateList() + ") gave valid frames";
  return std::nullopt;
}

class ListenJob final : public Job {
 public:
  ListenJob(ListenOptions l, exchange::StopSignal& stop) : l_(std::move(l)), stop_(stop) {}

  std::optional<int> Begin(RecordOutput& output) override {
    std::string error;
    if (l_.autoBaud) {
      const std::optional<std::uint32_t> rate = FindRate(l_.capture, stop_, error);
      if (!rate) {
        std::fprintf(stderr, "listen: --baud auto: %s\n", error.c_str());
        return error == "interrupted" ? ExitPassed : ExitFailed;
      }
      l_.capture.line.baud = *rate;
    }
    capture_.emplace(l_.capture);
    if (!capture_->Open(error)) {
      std::fprintf(stderr, "listen: cannot open the adapter: %s\n", error.c_str());
      return ExitAdapterGone;
    }
    const exchange::CaptureHeader& header = capture_->Header();
    if (!l_.pcap.empty()) {
      exchange::PcapStatus status;
      pcap_ = exchange::CaptureSink::Open(exchange::CaptureSinkSettingsOf(header, l_.pcap), status);
      if (!pcap_) throw UsageError("--pcap: cannot write " + status.reason);
    }
    std::fputs(header.Text().c_str(), stderr);
    std::fflush(stderr);
    // A flooded line gives tens of thousands of records a second.
    output.WriteInBlocks(exchange::DefaultRecordFlushInterval);
    if (output.Format() == exchange::RecordFormat::Csv) {
      output.Write(l_.records == Records::Frames ? exchange::CsvHeaderOf(exchange::CaptureRecordFields())
                                                 : exchange::CsvHeaderOf(exchange::ExchangeRecordFields()));
    }
    if (l_.seconds) {
      end_ = SteadyClock::now() +
             std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*l_.seconds));
    }
    return std::nullopt;
  }

  StepResult Step(RecordOutput& output) override {
    const auto now = SteadyClock::now();
    if (end_ && now >= *end_) return StepResult::Over;
    const auto deadline = end_ ? std::min(*end_, now + ReadSlice) : now + ReadSlice;
    const bool ok = capture_->Step(deadline, records_, exchanges_, error_);
    Hand(output);
    if (!ok) return StepResult::AdapterLost;
    if (pcap_) Check(pcap_->FlushIfDue(), output);
    output.FlushIfDue();
    if (!hinted_ && capture_->Heard() >= exchange::LineCheckAfter) {
      hinted_ = true;
      if (const std::string hint = capture_->LineHint(); !hint.empty()) output.Notice(hint);
    }
    return StepResult::Going;
  }

  std::string LostReason() const override { return error_; }
  std::chrono::seconds ReconnectLimit() const override { return l_.reconnect; }
  bool Reopen() override {
    std::string why;
    return capture_->Reopen(why);
  }
  bool ShowsProgress() const override { return true; }
  std::string ProgressText() const override { return ListenProgressText(*capture_); }

  void Finish(RecordOutput& output) override {
    if (capture_->IsOpen()) {
      capture_->Finish(records_, exchanges_);
      Hand(output);
    }
    if (pcap_) Check(pcap_->Finish(), output);
  }

  int End(RecordOutput& output, bool interrupted) override {
    std::string text = SummaryText(capture_->Counts());
    if (const std::string hint = capture_->LineHint(); !hint.empty()) text += hint + "\n";
    if (interrupted) text += "interrupted after " + std::to_string(capture_->Counts().Frames()) + " frames\n";
    return output.Finish(text);
  }

 private:
  // A fifo whose reader went away (Wireshark's capture stopped) ends the
  // capture as a closed stdout does; any other failure is one.
  void Check(const exchange::PcapStatus& st, RecordOutput& output) {
    if (st || output.Ended()) return;
    if (pcap_->ReaderGone()) output.ReaderLeft(l_.pcap);
    else output.Fail(st.reason);
  }

  // The records of the last step: on stdout those of the kind asked for (up
  // to --count), all of them in the log and the capture file.
  void Hand(RecordOutput& output) {
    for (const exchange::CaptureRecord& r : records_) {
      const auto fields = exchange::CaptureRecordFields();
      const bool wanted = l_.records == Records::Frames && output.TakeRecord();
      output.Write(wanted ? RecordPiece(output.Format(), fields, r, exchange::CaptureRecordText) : std::string(),
                   output.HasLog() ? exchange::JsonRowOf(fields, r) : std::string());
    }
    if (pcap_) Check(pcap_->Add(records_), output);
    for (const exchange::ExchangeRecord& x : exchanges_) {
      const auto fields = exchange::ExchangeRecordFields();
      const bool wanted = l_.records == Records::Exchanges && output.TakeRecord();
      output.Write(wanted ? RecordPiece(output.Format(), fields, x, exchange::ExchangeRecordText) : std::string(),
                   output.HasLog() ? exchange::JsonRowOf(fields, x) : std::string());
    }
    records_.clear();
    exchanges_.clear();
  }

  ListenOptions l_;
  exchange::StopSignal& stop_;
  std::optional<exchange::Capture> capture_;
  std::unique_ptr<exchange::CaptureSink> pcap_;
  std::optional<SteadyClock::time_point> end_;
  bool hinted_ = false;
  std::string error_;
  std::vector<exchange::CaptureRecord> records_;
  std::vector<exchange::ExchangeRecord> exchanges_;
};

std::unique_ptr<Job> Listen(const JobInput& in) {
  return std::make_unique<ListenJob>(ReadListenOptions(in), in.stop);
}

}  // namespace

extern const Subcommand SubcommandListen{
    "listen", "listen to a bus another master drives: frames, exchanges, pcapng",
    {Shared::Device, Shared::Format, Shared::Log, Shared::Count, Shared::Pcap, Shared::Line, Shared::Reconnect,
     Shared::SimulateTable},
    {Reading::NeedsDevice, Reading::WaitsForAdapter, Reading::AutoRate},
    ListenOptionsOf, Listen};

}  // namespace app
