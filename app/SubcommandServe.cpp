// serve: stand in for devices on a line another master drives, answering by
// a device table or as the simulated devices do.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Console.h"
#include "app/SubcommandTable.h"
#include "exchange/AddressList.h"
#include "exchange/DeviceTable.h"
#include "exchange/OutputFile.h"
#include "exchange/Serve.h"
#include "exchange/ServeFields.h"
#ifndef _WIN32
#include "exchange/PtyLine.h"
#endif

namespace app {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long one step reads at most, so a stop and the progress come on time.
constexpr auto StepSlice = 50ms;
constexpr auto ProgressPeriod = 250ms;
constexpr exchange::Bound CountBound{1, 4'000'000'000u, 0};
constexpr exchange::Bound QueueBound{1, 100'000, 64};
constexpr char DefaultAddresses[] = "1-3";

void ServeOptionsOf(Options& o) {
  o.parser.setApplicationDescription(
      "Stands in for devices on the line: answers the frames addressed to the served addresses, by a device table "
      "(CSV, one rule a row: to, command, extension, data -> reply_command, reply_extension, reply_data, delay_us, "
      "fault, every, comment; the first rule that matches answers) or, without one, as the simulated devices do "
      "(the request's own command, extension and data back). Every request heard is a record, with what was "
      "answered or why nothing was.");
  o.Add("device", "The adapter: its description as the device box lists it, or a port name (/dev/ttyUSB0).", "NAME");
  o.Add("pty", "Serve on a pseudo-terminal of its own instead of an adapter; its port is printed on stderr.");
  o.Add("pty-link", "With --pty: also make FILE a symbolic link to the terminal's port (for scripts).", "FILE");
  o.Add("table", "The device table (CSV). Rules are matched in the order they stand; the first match wins.", "FILE");
  o.Add("address", QStringLiteral("Without --table: the addresses served, such as 1-3,7 (default %1).")
                       .arg(QLatin1String(DefaultAddresses)),
        "LIST");
  using exchange::limits::Baud;
  o.Add("baud", "The line's rate, " + QString::number(Baud.min) + " to " + QString::number(Baud.max) + " " +
                    DefaultHelp(Baud) + ".",
        "N");
  o.Add("framing", "Data bits, parity and stop bits: 8N1, 8N2, 8E1, ... (default " +
                       QString::fromStdString(protocol::FramingText(protocol::WindowLine)) + ").",
        "FRAMING");
  o.Add("break-us", "The break before each answer, in microseconds, 0 (none) to " +
                        QString::number(exchange::limits::BreakUs.max) + " " + DefaultHelp(exchange::limits::BreakUs) +
                        ". A pseudo-terminal sends a 00 byte for it.",
        "US");
  o.Add("queue", "Answers waiting at most when the master asks faster than they are due; a request beyond is "
                 "dropped and counted " + DefaultHelp(QueueBound) + ".",
        "N");
  o.Add("count", "Stop after this many records.", "N");
  o.Add("format", "How records are written on stdout: text, csv or jsonl (default text).", "FORMAT");
  o.Add("log", "Also append every record to FILE as JSON Lines.", "FILE");
}

struct ServeOptions {
  exchange::ServeSettings settings;
  std::string device;
  bool pty = false;
  std::string ptyLink;
  std::vector<sim::AnswerRule> rules;
  std::optional<std::uint64_t> count;
  exchange::RecordFormat format = exchange::RecordFormat::Text;
  std::string log;
};

ServeOptions ReadServeOptions(const Options& o) {
  ServeOptions s;
  s.pty = o.IsSet("pty");
  const bool device = o.IsSet("device") && !o.Value("device").empty();
  if (s.pty == device) throw UsageError("serve: give --device NAME or --pty, one of them");
  if (device) s.device = o.ExactValue("device");
  if (o.IsSet("pty-link")) {
    if (!s.pty) throw UsageError("--pty-link: only with --pty");
    s.ptyLink = o.ExactValue("pty-link");
  }
#ifdef _WIN32
  if (s.pty) throw UsageError("--pty: pseudo-terminals are a Unix facility");
#endif
  if (o.IsSet("table") && o.IsSet("address")) throw UsageError("--table and --address: the table names its addresses");
  if (o.IsSet("table")) {
    exchange::DeviceTable table;
    try {
      table = exchange::ReadDeviceTable(o.ExactValue("table"));
    } catch (const exchange::TableError& e) {
      throw UsageError(e.what());
    }
    for (const std::string& w : table.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    s.rules = table.rules;
  } else {
    const std::string list = o.IsSet("address") ? o.Value("address") : DefaultAddresses;
    const std::optional<std::vector<std::uint8_t>> addresses = exchange::ParseAddressList(list);
    if (!addresses) throw UsageError("--address: expected addresses and ranges such as 1-3,7, not '" + list + "'");
    s.rules = sim::EchoRules(*addresses);
  }
  protocol::LineSetting& line = s.settings.line;
  ReadLineOptions(o, line);
  s.settings.sendBreak = line.breakTime.count() > 0 || s.pty;
  s.settings.maxQueued = o.Number("queue", QueueBound);
  if (o.IsSet("count")) s.count = o.Number("count", CountBound);
  s.format = FormatOf(o);
  if (o.IsSet("log")) s.log = o.ExactValue("log");
  return s;
}

std::string AddressesText(const std::vector<std::uint8_t>& addresses) {
  std::string text;
  for (const std::uint8_t a : addresses) text += (text.empty() ? "" : ", ") + std::to_string(a);
  return text;
}

// Records and answers on one line of the terminal, and nowhere else.
class ServeProgress {
 public:
  ServeProgress() : shown_(StderrIsTerminal()) {}
  void Update(const exchange::Server& server) {
    if (!shown_) return;
    const auto now = SteadyClock::now();
    if (now - last_ < ProgressPeriod) return;
    last_ = now;
    const exchange::ServeCounts& c = server.Counts();
    const auto n = [&](exchange::ServeOutcome k) {
      return static_cast<unsigned long long>(c.byOutcome[static_cast<std::size_t>(k)]);
    };
    std::fprintf(stderr, "\r%llu heard, %llu answered, %llu faulted, %llu dropped, %zu waiting\x1b[K",
                 static_cast<unsigned long long>(c.heard), n(exchange::ServeOutcome::Answered),
                 n(exchange::ServeOutcome::Faulted), n(exchange::ServeOutcome::Dropped), server.Queued());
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

int Serve(const Options& o, BusChoice) {
  ServeOptions s = ReadServeOptions(o);
  std::atomic<bool> interrupted{false};
  const InterruptStop stop([&] { interrupted.store(true); });

  std::string error;
  std::unique_ptr<exchange::OutputFile> log;
  if (!s.log.empty()) {
    log = exchange::OutputFile::Open(s.log, exchange::OutputFile::Mode::Append, error);
    if (!log) throw UsageError("--log: cannot write to " + error);
  }
  std::unique_ptr<exchange::ServeLine> line;
  std::string where = s.device;
#ifndef _WIN32
  if (s.pty) {
    line = exchange::OpenPtyLine(where, error);
    if (!line) {
      std::fprintf(stderr, "serve: no pseudo-terminal: %s\n", error.c_str());
      return ExitFailed;
    }
    if (!s.ptyLink.empty()) {
      std::error_code ec;
      std::filesystem::remove(s.ptyLink, ec);
      std::filesystem::create_symlink(where, s.ptyLink, ec);
      if (ec) throw UsageError("--pty-link: cannot make " + s.ptyLink + ": " + ec.message());
    }
  }
#endif
  if (!line) {
    line = exchange::OpenAdapterLine(s.device, s.settings.line, error);
    if (!line) {
      std::fprintf(stderr, "serve: cannot open the adapter: %s\n", error.c_str());
      return ExitAdapterGone;
    }
  }
  exchange::Server server(s.settings, std::move(line), sim::DeviceModel(s.rules));
  std::fprintf(stderr, "serving addresses %s on %s (%s)\n", AddressesText(server.Model().Addresses()).c_str(),
               where.c_str(), protocol::FramingText(s.settings.line).c_str());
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
  const auto fields = exchange::ServeRecordFields();
  if (s.format == exchange::RecordFormat::Csv) write(*out, exchange::CsvHeaderOf(fields));
  const auto text = [&](const exchange::ServeRecord& r) {
    switch (s.format) {
      case exchange::RecordFormat::Csv: return exchange::CsvRowOf(fields, r);
      case exchange::RecordFormat::JsonLines: return exchange::JsonRowOf(fields, r);
      case exchange::RecordFormat::Text: break;
    }
    return exchange::ServeRecordText(r);
  };

  ServeProgress progress;
  std::uint64_t written = 0;
  std::vector<exchange::ServeRecord> records;
  const auto hand = [&] {
    for (const exchange::ServeRecord& r : records) {
      if (s.count && written >= *s.count) break;
      progress.Clear();
      write(*out, text(r));
      if (log) write(*log, exchange::JsonRowOf(fields, r));
      ++written;
    }
    records.clear();
  };
  std::optional<std::string> lineFailure;
  while (!interrupted.load() && !writeFailure && !readerGone && !(s.count && written >= *s.count)) {
    const bool ok = server.Step(SteadyClock::now() + StepSlice, records, error);
    hand();
    if (!ok) {
      lineFailure = error;
      break;
    }
    progress.Update(server);
  }
  server.Finish(records);
  hand();
  if (log && !log->Sync() && !writeFailure) writeFailure = log->Error();
  progress.Clear();
  if (!s.ptyLink.empty()) {
    std::error_code ec;
    std::filesystem::remove(s.ptyLink, ec);
  }

  std::string summary = server.SummaryText();
  if (interrupted.load()) summary += "stopped by an interrupt\n";
  if (lineFailure) summary += "the adapter is gone: " + *lineFailure + "\n";
  if (readerGone) summary += "stopped: stdout was closed\n";
  std::fputs(summary.c_str(), stderr);
  if (writeFailure) {
    std::fprintf(stderr, "cannot write %s\n", writeFailure->c_str());
    return ExitUsage;
  }
  // An adapter that fails under a serve has gone away, as a run's would.
  return lineFailure ? ExitAdapterGone : ExitPassed;
}

}  // namespace

const Subcommand ServeSubcommand{"serve", "stand in for devices: answer requests by a device table, with faults",
                                 ServeOptionsOf, Serve};

}  // namespace app
