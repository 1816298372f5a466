// serve: stand in for devices on a line another master drives, answering by
// a device table or as the simulated devices do.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RecordOutput.h"
#include "app/SubcommandTable.h"
#include "exchange/lists/AddressList.h"
#include "exchange/session/AdapterSession.h"
#include "exchange/session/Reconnect.h"
#include "exchange/serve/Serve.h"
#include "exchange/serve/ServeFields.h"
#ifndef _WIN32
#include "exchange/serve/PtyLine.h"
#endif

namespace app {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long one step reads at most, so a stop and the progress come on time.
constexpr auto StepSlice = 50ms;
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
  AddLineOptions(o, "each answer");
  AddDirectionOptions(o);
  AddReconnectOption(o, "serving", true);
  AddSimulateTableOption(o);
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
  d2xx::DirectionSetting direction;
  std::chrono::seconds reconnect{0};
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
    s.rules = TableRules(o, "table");
  } else {
    const std::string list = o.IsSet("address") ? o.Value("address") : DefaultAddresses;
    const std::optional<std::vector<std::uint8_t>> addresses = exchange::ParseAddressList(list);
    if (!addresses) throw UsageError("--address: expected addresses and ranges such as 1-3,7, not '" + list + "'");
    s.rules = sim::EchoRules(*addresses);
  }
  protocol::LineSetting& line = s.settings.line;
  ReadLineOptions(o, line);
  protocol::Direction direction = protocol::Direction::Auto;
  std::chrono::microseconds before{0};
  std::chrono::microseconds after{0};
  ReadDirectionOptions(o, direction, before, after);
  if (s.pty && direction != protocol::Direction::Auto) {
    throw UsageError("--direction: a pseudo-terminal has no transmitter to switch; only with --device");
  }
  s.direction = exchange::DriverDirection(direction, before, after);
  s.reconnect = ReconnectOf(o, true);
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

// Records and answers, for the progress line.
std::string ProgressText(const exchange::Server& server) {
  const exchange::ServeCounts& c = server.Counts();
  const auto n = [&](exchange::ServeOutcome k) {
    return static_cast<unsigned long long>(c.byOutcome[static_cast<std::size_t>(k)]);
  };
  char line[200];
  std::snprintf(line, sizeof line, "%llu heard, %llu answered, %llu faulted, %llu dropped, %zu waiting",
                static_cast<unsigned long long>(c.heard), n(exchange::ServeOutcome::Answered),
                n(exchange::ServeOutcome::Faulted), n(exchange::ServeOutcome::Dropped), server.Queued());
  return line;
}

int Serve(const Options& o, BusChoice) {
  ServeOptions s = ReadServeOptions(o);
  // Given from the interrupt's own thread; it ends a wait for the adapter at
  // once.
  exchange::StopSignal interrupted;
  const InterruptStop stop([&] { interrupted.Stop(); });

  std::string error;
  RecordOutput output(s.log);
  std::unique_ptr<exchange::ServeLine> line;
  std::string where = s.device;
#ifndef _WIN32
  std::unique_ptr<exchange::PtyLink> link;
  if (s.pty) {
    line = exchange::OpenPtyLine(where, error);
    if (!line) {
      std::fprintf(stderr, "serve: no pseudo-terminal: %s\n", error.c_str());
      return ExitFailed;
    }
    if (!s.ptyLink.empty()) {
      link = exchange::PtyLink::Make(s.ptyLink, where, error);
      if (!link) throw UsageError("--pty-link: " + error);
    }
  }
#endif
  if (!line) {
    line = exchange::OpenAdapterLine(s.device, s.settings.line, error, s.direction);
    if (!line) {
      std::fprintf(stderr, "serve: cannot open the adapter: %s\n", error.c_str());
      return ExitAdapterGone;
    }
  }
  exchange::Server server(s.settings, std::move(line), sim::DeviceModel(s.rules));
  std::fprintf(stderr, "serving addresses %s on %s (%s)\n", AddressesText(server.Model().Addresses()).c_str(),
               where.c_str(), protocol::FramingText(s.settings.line).c_str());
  std::fflush(stderr);

  const auto fields = exchange::ServeRecordFields();
  if (s.format == exchange::RecordFormat::Csv) output.Write(exchange::CsvHeaderOf(fields));
  std::uint64_t written = 0;
  std::vector<exchange::ServeRecord> records;
  const auto hand = [&] {
    for (const exchange::ServeRecord& r : records) {
      if (s.count && written >= *s.count) break;
      output.Write(RecordPiece(s.format, fields, r, exchange::ServeRecordText),
                   output.HasLog() ? exchange::JsonRowOf(fields, r) : std::string());
      ++written;
    }
    records.clear();
  };
  while (!interrupted.Stopped() && !output.Ended() && !(s.count && written >= *s.count)) {
    const bool ok = server.Step(SteadyClock::now() + StepSlice, records, error);
    hand();
    if (!ok) {
      // One record says the adapter went away; the same adapter is waited
      // for, or the serve ends. A pseudo-terminal of our own never comes
      // back.
      server.LineLost(records);
      hand();
      std::string why;
      const std::chrono::seconds wait = server.MayComeBack() ? s.reconnect : std::chrono::seconds(0);
      if (!output.AwaitAdapter(s.format, error, wait, interrupted, [&] { return server.Reopen(why); })) break;
      continue;
    }
    output.Progress([&] { return ProgressText(server); });
  }
  server.Finish(records);
  hand();
  output.Close();
#ifndef _WIN32
  link.reset();
#endif

  std::string summary = server.SummaryText();
  if (interrupted.Stopped()) summary += "stopped by an interrupt\n";
  return output.Finish(summary);
}

}  // namespace

const Subcommand ServeSubcommand{"serve", "stand in for devices: answer requests by a device table, with faults",
                                 ServeOptionsOf, Serve};

}  // namespace app
