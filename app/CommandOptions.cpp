#include "app/CommandOptions.h"

#include <QCommandLineOption>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "app/Console.h"
#include "app/RecordOutput.h"
#include "exchange/lists/DeviceTable.h"
#include "exchange/lists/FrameList.h"
#include "exchange/runs/JUnit.h"
#include "exchange/records/OutputFile.h"
#include "exchange/session/Reconnect.h"
#include "exchange/runs/RunPcap.h"
#include "exchange/runs/ScanTally.h"
#include "exchange/records/Summary.h"
#include "sim/DemoBus.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The exit status of a program ended by a second interrupt, as shells count.
constexpr int ExitSecondInterrupt = 130;

// The run that an interrupt stops, if one is going.
std::mutex currentRunMutex;
exchange::Run* currentRun = nullptr;
std::atomic<int> interrupts{0};
// What an interrupt stops when no run is going.
std::function<void()> currentStop;

class CurrentRun {
 public:
  explicit CurrentRun(exchange::Run& run) {
    std::lock_guard lock(currentRunMutex);
    currentRun = &run;
  }
  ~CurrentRun() {
    std::lock_guard lock(currentRunMutex);
    currentRun = nullptr;
  }
  CurrentRun(const CurrentRun&) = delete;
  CurrentRun& operator=(const CurrentRun&) = delete;
};

// A reply that arrived in a later exchange than its own: from a scanned
// address to our source, but not the exchange's verdict ok.
}  // namespace

std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString Text(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())); }

void Options::Add(const QString& name, const QString& description, const QString& value) {
  parser.addOption(QCommandLineOption(name, description, value));
}

std::string Options::Exact(const std::string& value, const std::string& what) const {
  for (const std::string& a : raw) {
    if (a == value || (a.size() > value.size() && a.ends_with("=" + value))) return value;
  }
  throw UsageError(what + ": the name has bytes that are not text in the system's encoding, so it cannot be "
                          "used as given");
}

std::uint32_t Options::Number(const QString& name, const exchange::Bound& bound) const {
  if (!parser.isSet(name)) return bound.fallback;
  const std::string text = Value(name);
  const std::optional<std::uint32_t> v = exchange::ParseNumber(text, bound.max);
  if (!v || *v < bound.min) {
    throw UsageError("--" + Bytes(name) + ": expected a number from " + std::to_string(bound.min) + " to " +
                     std::to_string(bound.max) + " (decimal or 0x hex), not '" + text + "'");
  }
  return *v;
}

QString DefaultHelp(const exchange::Bound& bound) { return QString::fromStdString(exchange::DefaultText(bound)); }

void AddRunOptions(Options& o) {
  using exchange::limits::TimeoutMs;
  o.Add("device", "The adapter: its description as the device box lists it, or a port name (/dev/ttyUSB0).",
        "NAME");
  o.Add("timeout", "How long to wait for a complete reply, in milliseconds, " + QString::number(TimeoutMs.min) +
                       " to " + QString::number(TimeoutMs.max) + " " + DefaultHelp(TimeoutMs) + ".",
        "MS");
  o.Add("fixed-window", "Wait the whole reply window, as the window's Send does, instead of stopping at a complete "
                        "reply.");
  o.Add("format", "How records are written on stdout: text (the monitor's lines), csv or jsonl (default text).",
        "FORMAT");
  o.Add("log", "Also append every record to FILE as JSON Lines.", "FILE");
  o.Add("any-transaction", "For devices that do not echo the transaction: a reply with another transaction than "
                           "the request's passes instead of failing as stale-reply. Every record says so.");
  o.Add("match-transaction", "A reply must carry the request's transaction (the default; kept for older scripts).");
  o.Add("junit", "Write a JUnit XML report to FILE: one test case per request.", "FILE");
  o.Add("pcap", "Also write every request and reply to FILE as pcapng for Wireshark.", "FILE");
  o.Add("stop-on-fail", "End the run at the first exchange that fails.");
  AddLineOptions(o, "each frame");
  AddDirectionOptions(o);
  AddReconnectOption(o, "the run", false);
  AddSimulateTableOption(o);
}

void AddSimulateTableOption(Options& o) {
  o.Add("simulate-table", QStringLiteral("With --simulate: the devices of the simulated bus (on %1) answer by this "
                                         "device table (CSV, as serve --table reads it) instead of as they are built.")
                              .arg(QLatin1String(sim::DemoAdapterA)),
        "FILE");
  o.simulateTable = true;
}

void ApplySimulateTable(const Options& o, BusChoice bus) {
  if (!o.simulateTable || !o.IsSet("simulate-table")) return;
  if (bus != BusChoice::Simulated) throw UsageError("--simulate-table: only with --simulate (before the subcommand)");
  // Nothing is open yet: the simulated bus is made again, answering by the table.
  d2xx::InstallBackend(sim::MakeDemoBackend(TableRules(o, "simulate-table")));
}

std::vector<sim::AnswerRule> TableRules(const Options& o, const QString& name) {
  exchange::DeviceTable table;
  try {
    // A FIFO nobody writes to is waited on until Ctrl+C.
    exchange::ReadStop stop;
    const InterruptStop interrupt([&] { stop.Stop(); });
    table = exchange::ReadDeviceTable(o.ExactValue(name), &stop);
  } catch (const exchange::TableError& e) {
    throw UsageError(e.what());
  }
  for (const std::string& w : table.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  return std::move(table.rules);
}

void AddLineOptions(Options& o, const QString& breakBefore) {
  using exchange::limits::Baud;
  o.Add("baud", "The line's rate, " + QString::number(Baud.min) + " to " + QString::number(Baud.max) + " " +
                    DefaultHelp(Baud) + ". A serial port takes any rate its driver keeps; the vendor library "
                    "takes the chip's nearest divisor of 3 MHz (the rate it makes is told when it is not exact); "
                    "a rate no adapter makes within 3 % is refused.",
        "N");
  o.Add("framing", "Data bits, parity and stop bits: 8N1, 8N2, 8E1, 8O1, 7E1, ... (data bits 7 or 8; parity N, E, O, "
                   "M or S; stop bits 1 or 2; default " +
                       QString::fromStdString(protocol::FramingText(protocol::WindowLine)) + ").",
        "FRAMING");
  o.Add("break-us", "The break before " + breakBefore + ", in microseconds, 0 (none) to " +
                        QString::number(exchange::limits::BreakUs.max) + " " + DefaultHelp(exchange::limits::BreakUs) +
                        ". A pseudo-terminal carries no break: it reads as a 00 byte.",
        "US");
}

void AddDirectionOptions(Options& o) {
  o.Add("direction", "How the transmitter is switched on for a frame: auto (the adapter switches by itself; the "
                     "default); kernel (the kernel's RS-485 mode raises RTS for each write, on a serial port whose "
                     "driver has it; refused with the driver's name otherwise); rts or rts-inverted (RTS raised, or "
                     "dropped, for the break and the frame, and put back once tcdrain has returned and the "
                     "transmitter reports empty; where the driver cannot tell, one character time after the "
                     "frame's line time from the write). RTS comes back late by the system's wake-up, about "
                     "0.1 ms and up to a few ms on a busy machine: a device that answers sooner may be heard in "
                     "part. The vendor library switches RTS by its own calls, the frame's line time and 1 ms "
                     "after its write, and has no kernel mode.",
        "MODE");
  using exchange::limits::DirectionDelayUs;
  o.Add("direction-before-us", "Under --direction kernel, rts or rts-inverted: the transmitter is on this long "
                               "before the frame, in microseconds, 0 to " +
                                   QString::number(DirectionDelayUs.max) + " " + DefaultHelp(DirectionDelayUs) +
                                   "; the kernel's mode takes whole milliseconds.",
        "US");
  o.Add("direction-after-us", "The same after the frame's last stop bit, before the transmitter goes off.", "US");
}

void AddReconnectOption(Options& o, const QString& goOnWith, bool forEver) {
  const QString help = "When the adapter goes away, wait up to SECONDS for the same adapter (its serial number, USB "
                       "path or device) to come back, and go on with " + goOnWith + "; ";
  if (forEver) {
    o.Add("reconnect", help + "by default it is waited for until it is back (Ctrl+C ends the wait). --reconnect 0 "
                              "ends at once with exit status 2 instead.",
          "SECONDS");
  } else {
    o.Add("reconnect", help + "0 ends at once with exit status 2 " + DefaultHelp(exchange::limits::ReconnectS) + ".",
          "SECONDS");
  }
}

std::chrono::seconds ReconnectOf(const Options& o, bool forEver) {
  if (forEver && !o.IsSet("reconnect")) return exchange::ReconnectForEver;
  return std::chrono::seconds(o.Number("reconnect", exchange::limits::ReconnectS));
}

void AddRepeatOptions(Options& o, const QString& repeatWhat) {
  o.Add("repeat", repeatWhat + " " + DefaultHelp(exchange::limits::Repeat) + ".", "N");
  o.Add("interval", "Pause between two exchanges, in milliseconds " + DefaultHelp(exchange::limits::IntervalMs) + ".",
        "MS");
}

exchange::RecordFormat FormatOf(const Options& o) {
  const std::string f = o.IsSet("format") ? o.Value("format") : "text";
  if (f == "text") return exchange::RecordFormat::Text;
  if (f == "csv") return exchange::RecordFormat::Csv;
  if (f == "jsonl") return exchange::RecordFormat::JsonLines;
  throw UsageError("--format: expected text, csv or jsonl, not '" + f + "'");
}

void ReadFramingOption(const Options& o, protocol::LineSetting& line) {
  if (!o.IsSet("framing")) return;
  const std::optional<protocol::Framing> framing = protocol::ParseFraming(o.Value("framing"));
  if (!framing) {
    throw UsageError("--framing: expected data bits (7 or 8), parity (N, E, O, M or S) and stop bits (1 or 2), "
                     "such as 8N1, not '" + o.Value("framing") + "'");
  }
  protocol::ApplyFraming(line, *framing);
}

void ReadLineOptions(const Options& o, protocol::LineSetting& line) {
  line.baud = o.Number("baud", exchange::limits::Baud);
  ReadFramingOption(o, line);
  line.breakTime = std::chrono::microseconds(o.Number("break-us", exchange::limits::BreakUs));
}

void ReadDirectionOptions(const Options& o, protocol::Direction& direction, std::chrono::microseconds& before,
                          std::chrono::microseconds& after) {
  if (o.IsSet("direction")) {
    const std::optional<protocol::Direction> d = protocol::ParseDirection(o.Value("direction"));
    if (!d) throw UsageError("--direction: expected auto, kernel, rts or rts-inverted, not '" + o.Value("direction") + "'");
    direction = *d;
  }
  using exchange::limits::DirectionDelayUs;
  before = std::chrono::microseconds(o.Number("direction-before-us", DirectionDelayUs));
  after = std::chrono::microseconds(o.Number("direction-after-us", DirectionDelayUs));
}

void ReadRunOptions(const Options& o, exchange::RunPlan& plan, Output& out) {
  if (!o.IsSet("device") || o.Value("device").empty()) throw UsageError("--device NAME is required");
  plan.device = o.ExactValue("device");
  protocol::LineSetting& line = plan.settings.line;
  ReadLineOptions(o, line);
  ReadDirectionOptions(o, plan.settings.direction, plan.settings.directionBefore, plan.settings.directionAfter);
  plan.reconnect = ReconnectOf(o, false);
  // Without --timeout the wait follows the line: longer at slower rates.
  plan.settings.timeout = o.IsSet("timeout")
                              ? std::chrono::microseconds(std::chrono::milliseconds(o.Number("timeout", exchange::limits::TimeoutMs)))
                              : exchange::ReplyWindowFor(line);
  if (o.IsSet("fixed-window")) plan.settings.mode = exchange::WaitMode::FixedWindow;
  if (o.IsSet("any-transaction") && o.IsSet("match-transaction")) {
    throw UsageError("--any-transaction and --match-transaction: choose one");
  }
  plan.settings.anyTransaction = o.IsSet("any-transaction");
  plan.stopOnFail = o.IsSet("stop-on-fail");
  out.format = FormatOf(o);
  if (o.IsSet("log")) out.log = o.ExactValue("log");
  if (o.IsSet("junit")) out.junit = o.ExactValue("junit");
  if (o.IsSet("pcap")) out.pcap = o.ExactValue("pcap");
}

void ReadRepeatOptions(const Options& o, exchange::RunPlan& plan) {
  plan.repeat = o.Number("repeat", exchange::limits::Repeat);
  plan.interval = std::chrono::milliseconds(o.Number("interval", exchange::limits::IntervalMs));
}

void InterruptRun() {
  // No output waits past a stop: a fifo without its reader, a full one.
  exchange::CancelOutputWaits();
  if (interrupts.fetch_add(1) >= 1) {
    // Every record written so far is on its way already: each is written
    // whole and flushed. The JUnit report is written only whole, so the
    // previous one stays.
    std::fflush(nullptr);
    std::_Exit(ExitSecondInterrupt);
  }
  std::lock_guard lock(currentRunMutex);
  if (currentRun) currentRun->Stop();
  // A run that waits for its list's next rows (a FIFO) ends that wait too.
  if (currentStop) currentStop();
}

InterruptStop::InterruptStop(std::function<void()> onStop) {
  std::lock_guard lock(currentRunMutex);
  currentStop = std::move(onStop);
}

InterruptStop::~InterruptStop() {
  std::lock_guard lock(currentRunMutex);
  currentStop = nullptr;
}

int Execute(exchange::RunPlan plan, const Output& out, RunKind kind, const std::string& suite) {
  RecordOutput output(out.log);
  std::unique_ptr<exchange::CaptureSink> pcap;
  if (!out.pcap.empty()) {
    exchange::PcapStatus status;
    pcap = exchange::CaptureSink::Open(exchange::RunSinkSettings(out.pcap, plan.device, plan.settings.line), status);
    if (!pcap) throw UsageError("--pcap: cannot write " + status.reason);
  }
  const std::unique_ptr<exchange::RecordFormatter> formatter = exchange::MakeRecordFormatter(out.format);
  const std::unique_ptr<exchange::RecordFormatter> logFormatter =
      exchange::MakeRecordFormatter(exchange::RecordFormat::JsonLines);

  exchange::RunSummary summary(kind == RunKind::Scan ? exchange::SummaryRule::Scan : exchange::SummaryRule::Exchanges,
                               out.junit.empty() ? exchange::PerRequestCounts::NotKept : exchange::PerRequestCounts::Kept);
  exchange::ScanTally scan;
  std::uint64_t outages = 0;
  const auto start = std::chrono::steady_clock::now();
  exchange::Run run(std::move(plan));
  // Told when found, even while the run waits for its lost adapter.
  run.OnNotice([&output](const std::string& notice) { output.Notice(notice); });
  {
    const CurrentRun current(run);
    // Count, rate, failures and time left, where more than one exchange is
    // planned. A list still being read has no total yet: "?" stands for it.
    const std::function<std::string()> progress = [&] {
      const exchange::Progress p = summary.ProgressOf(run.Planned(), std::chrono::steady_clock::now() - start);
      const long long left = p.left ? p.left->count() : 0;
      char line[160];
      if (run.PlannedKnown()) {
        std::snprintf(line, sizeof line, "%llu/%llu exchanges, %.1f/s, %llu failed, %lld:%02lld left",
                      static_cast<unsigned long long>(p.done), static_cast<unsigned long long>(p.planned), p.perSecond,
                      static_cast<unsigned long long>(p.failed), left / 60, left % 60);
      } else {
        std::snprintf(line, sizeof line, "%llu/? exchanges, %.1f/s, %llu failed", static_cast<unsigned long long>(p.done),
                      p.perSecond, static_cast<unsigned long long>(p.failed));
      }
      return std::string(line);
    };
    output.Write(formatter->Preamble());
    // The first failure of stdout, the log or the capture ends the run.
    while (!output.Ended()) {
      const std::optional<exchange::Record> record = run.Step();
      if (!record) break;
      output.Write(formatter->Format(*record), output.HasLog() ? logFormatter->Format(*record) : std::string());
      if (pcap && !output.Ended()) {
        if (const exchange::PcapStatus st = exchange::WriteRecordPackets(*pcap, *record, run.Plan().settings.line); !st) {
          output.Fail(st.reason);
        }
      }
      // An outage is no exchange: it is told once on stderr and counted apart.
      if (protocol::IsAdapterEvent(record->Verdict())) {
        if (record->Verdict() == protocol::Verdict::AdapterGone) ++outages;
        output.Notice(std::string(protocol::VerdictName(record->Verdict())) + ": " + record->Detail());
        continue;
      }
      summary.Add(*record);
      if (kind == RunKind::Scan) scan.Add(*record);
      if (record->Verdict() == protocol::Verdict::DeviceError) {
        output.Notice("exchange " + std::to_string(record->index + 1) + ": " + record->Detail());
      }
      if (run.Planned() > 1 || !run.PlannedKnown()) output.Progress(progress);
    }
    output.Write(formatter->Finale());
    if (pcap) {
      if (const exchange::PcapStatus st = pcap->Finish(); !st) output.Fail(st.reason);
    }
    output.Close();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::optional<std::string>& writeFailure = output.Failure();
  const bool readerGone = output.ReaderGone();
  std::optional<std::string> stoppedBy;
  if (writeFailure) stoppedBy = "a write failed (" + *writeFailure + ")";
  else if (readerGone) stoppedBy = "stdout was closed";
  else if (run.AdapterGone()) stoppedBy = run.GoneReason();
  else if (!run.ListFailure().empty()) stoppedBy = run.ListFailure();
  else if (run.StopRequested()) stoppedBy = "interrupted";

  // Missing at the start, or its line refused: one message, and nothing else
  // to sum up.
  const bool refused = !run.LineRefused().empty();
  const bool missing = refused || (run.AdapterGone() && run.Done() == 0 && outages == 0);
  std::string text = refused   ? run.LineRefused() + '\n'
                     : missing ? run.Plan().device + ": the adapter is not there: " + run.GoneReason() + '\n'
                               : summary.Text();
  text += OutagesText(outages);
  if (kind == RunKind::Scan) text += scan.Text();
  if (stoppedBy && !missing) {
    const bool stopped = writeFailure || readerGone || run.AdapterGone() || !run.ListFailure().empty();
    text += (stopped ? "stopped" : "interrupted") + std::string(" after ") + std::to_string(run.Done()) + " of " +
            (run.PlannedKnown() ? std::to_string(run.Planned()) : std::string("?")) + " exchanges";
    text += stopped ? ": " + *stoppedBy + '\n' : std::string("\n");
  }
  if (summary.Failed() > 0) {
    text += std::to_string(summary.Failed()) + " of " + std::to_string(run.Done()) + " exchanges failed\n";
  }
  std::fputs(text.c_str(), stderr);

  if (!out.junit.empty()) {
    exchange::JUnitReport report;
    report.suite = exchange::SuiteNameOf(suite);
    report.seconds = seconds;
    report.interrupted = stoppedBy;
    std::string error;
    if (!exchange::ReplaceFile(out.junit, exchange::JUnitXml(report, summary, run.Requests()), error)) {
      std::fprintf(stderr, "--junit: cannot write %s\n", error.c_str());
      return ExitUsage;
    }
  }
  if (writeFailure) return output.ExitStatus(ExitUsage);
  if (run.AdapterGone()) return ExitAdapterGone;
  if (refused) return ExitUsage;
  // A row that could not be read is the list's fault, as when it is refused
  // before the run.
  if (!run.ListFailure().empty()) return ExitUsage;
  const bool nothingAnswered = kind == RunKind::Scan && scan.Answered().empty();
  return summary.Failed() > 0 || stoppedBy || nothingAnswered ? ExitFailed : ExitPassed;
}

}  // namespace app
