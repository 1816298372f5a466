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
#include "exchange/serve/Serve.h"
#include "exchange/serve/ServeFields.h"
#include "exchange/session/AdapterSession.h"
#include "exchange/session/Reconnect.h"
#ifndef _WIN32
#include "exchange/serve/PtyLine.h"
#endif

namespace app {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long one step reads at most, so a stop and the progress come on time.
constexpr auto StepSlice = 50ms;
constexpr exchange::Bound QueueBound{1, 100'000, 64};
constexpr char DefaultAddresses[] = "1-3";

void ServeOptionsOf(Options& o) {
  o.parser.setApplicationDescription(
      "Stands in for devices on the line: answers the frames addressed to the served addresses, by a device table "
      "(CSV, one rule a row: to, command, extension, data -> reply_command, reply_extension, reply_data, delay_us, "
      "fault, every, comment; the first rule that matches answers) or, without one, as the simulated devices do "
      "(the request's own command, extension and data back). Every request heard is a record, with what was "
      "answered or why nothing was.");
  o.Add("pty", "Serve on a pseudo-terminal of its own instead of an adapter; its port is printed on stderr.");
  o.Add("pty-link", "With --pty: also make FILE a symbolic link to the terminal's port (for scripts).", "FILE");
  o.Add("table", "The device table (CSV). Rules are matched in the order they stand; the first match wins.", "FILE");
  o.Add("address", QStringLiteral("Without --table: the addresses served, such as 1-3,7 (default %1).")
                       .arg(QLatin1String(DefaultAddresses)),
        "LIST");
  o.Add("queue", "Answers waiting at most when the master asks faster than they are due; a request beyond is "
                 "dropped and counted " + DefaultHelp(QueueBound) + ".",
        "N");
}

struct ServeOptions {
  exchange::ServeSettings settings;
  std::string device;
  bool pty = false;
  std::string ptyLink;
  // Filled either from the device table or by EchoRules from an address list, so the server works
  // from rules in both cases.
  std::vector<sim::AnswerRule> rules;
  d2xx::DirectionSetting direction;
  std::chrono::seconds reconnect{0};
  // --count: records written at most.
  std::optional<std::uint64_t> count;
};

// Checks the options against each other before anything is opened, so a contradiction ends in a
// UsageError with no adapter or terminal touched.
ServeOptions ReadServeOptions(const JobInput& in) {
  const Options& o = in.options;
  ServeOptions s;
  s.pty = o.IsSet("pty");
  const bool device = !in.shared.device.empty();
  // Equal flags are the two wrong cases: false and false means neither was given, true and true
  // means both were.
  if (s.pty == device) throw UsageError("serve: give --device NAME or --pty, one of them");
  s.device = in.shared.device;
  if (o.IsSet("pty-link")) {
    if (!s.pty) throw UsageError("--pty-link: only with --pty");
    s.ptyLink = o.ExactValue("pty-link");
  }
#ifdef _WIN32
  // Begin has no pseudo-terminal branch on Windows, so the option must be refused here; otherwise
  // Begin would go on to open an adapter with an empty name.
  if (s.pty) throw UsageError("--pty: pseudo-terminals are a Unix facility");
#endif
  if (o.IsSet("table") && o.IsSet("address")) throw UsageError("--table and --address: the table names its addresses");
  if (o.IsSet("table")) {
    s.rules = TableRules(o, "table");
  } else {
    // The default goes through the same parser as the user's text: "1-3" serves addresses 1, 2 and
    // 3.
    const std::string list = o.IsSet("address") ? o.Value("address") : DefaultAddresses;
    const std::optional<std::vector<std::uint8_t>> addresses = exchange::ParseAddressList(list);
    if (!addresses) throw UsageError("--address: expected addresses and ranges such as 1-3,7, not '" + list + "'");
    s.rules = sim::EchoRules(*addresses);
  }
  s.settings.line = in.shared.line;
  if (s.pty && in.shared.direction != protocol::Direction::Auto) {
    throw UsageError("--direction: a pseudo-terminal has no transmitter to switch; only with --device");
  }
  s.direction = exchange::DriverDirection(in.shared.direction, in.shared.directionBefore, in.shared.directionAfter);
  s.reconnect = in.shared.reconnect;
  s.count = in.shared.count;
  // A pseudo-terminal sends the break even with a break time of zero; an adapter does so only when
  // the time is above zero.
  s.settings.sendBreak = s.settings.line.breakTime.count() > 0 || s.pty;
  s.settings.maxQueued = o.Number("queue", QueueBound);
  return s;
}

// The separator goes before each address but the first, so 1, 2 and 3 give "1, 2, 3" and an empty
// list gives an empty text. std::to_string prints the byte as a number, not as a character.
std::string AddressesText(const std::vector<std::uint8_t>& addresses) {
  std::string text;
  for (const std::uint8_t a : addresses) text += (text.empty() ? "" : ", ") + std::to_string(a);
  return text;
}

// Records and answers, for the progress line.
std::string ServeProgressText(const exchange::Server& server) {
  const exchange::ServeCounts& c = server.Counts();
  // The outcome's numeric value is the index into byOutcome, so the enum and the array must keep
  // the same order. The cast fits the count to %llu.
  const auto n = [&](exchange::ServeOutcome k) {
    return static_cast<unsigned long long>(c.byOutcome[static_cast<std::size_t>(k)]);
  };
  // Five counters of at most 20 digits and 47 characters of fixed text need 147 characters and the
  // terminator. Check the sum again when adding a counter; snprintf would cut a longer line.
  char line[200];
  std::snprintf(line, sizeof line, "%llu heard, %llu answered, %llu faulted, %llu dropped, %zu waiting",
                static_cast<unsigned long long>(c.heard), n(exchange::ServeOutcome::Answered),
                n(exchange::ServeOutcome::Faulted), n(exchange::ServeOutcome::Dropped), server.Queued());
  return line;
}

// Begin opens the line and builds the server; the methods that use server_ rely on Begin having
// returned nullopt. Step and Finish let the server fill records_, and Hand passes these on and
// empties the vector, so it holds nothing between calls.
class ServeJob final : public Job {
 public:
  explicit ServeJob(ServeOptions s) : s_(std::move(s)) {}

  std::optional<int> Begin(RecordOutput& output) override {
    std::string error;
    std::unique_ptr<exchange::ServeLine> line;
    std::string where = s_.device;
#ifndef _WIN32
    if (s_.pty) {
      // With --pty the device name is empty, so where starts empty here and is handed over to
      // receive the terminal's port, which the link and the message below use.
      line = exchange::OpenPtyLine(where, error);
      if (!line) {
        std::fprintf(stderr, "serve: no pseudo-terminal: %s\n", error.c_str());
        return ExitFailed;
      }
      if (!s_.ptyLink.empty()) {
        link_ = exchange::PtyLink::Make(s_.ptyLink, where, error);
        // The terminal is already open at this point; the throw releases it, because line still
        // owns it.
        if (!link_) throw UsageError("--pty-link: " + error);
      }
    }
#endif
    // A failed pseudo-terminal has returned above, so a null line here means that an adapter was
    // asked for.
    if (!line) {
      line = exchange::OpenAdapterLine(s_.device, s_.settings.line, error, s_.direction);
      if (!line) {
        std::fprintf(stderr, "serve: cannot open the adapter: %s\n", error.c_str());
        return ExitAdapterGone;
      }
    }
    // The server takes over the line; the local pointer is null from here on.
    server_.emplace(s_.settings, std::move(line), sim::DeviceModel(s_.rules));
    std::fprintf(stderr, "serving addresses %s on %s (%s)\n", AddressesText(server_->Model().Addresses()).c_str(),
                 where.c_str(), protocol::FramingText(s_.settings.line).c_str());
    std::fflush(stderr);
    // The header waits until the line is open, so a failed start writes no CSV at all. Reopen does
    // not come through here, so a reconnect does not repeat it.
    if (output.Format() == exchange::RecordFormat::Csv) output.Write(exchange::CsvHeaderOf(exchange::ServeRecordFields()));
    return std::nullopt;
  }

  // Runs the server for at most about one StepSlice, then hands on what it heard. On failure
  // error_ keeps the reason for LostReason, and the result tells the job loop that the line is
  // gone.
  StepResult Step(RecordOutput& output) override {
    const bool ok = server_->Step(SteadyClock::now() + StepSlice, records_, error_);
    Hand(output);
    if (ok) return StepResult::Going;
    // The records of the step itself were handed on just before, so those added for the lost line
    // follow them in order.
    server_->LineLost(records_);
    Hand(output);
    return StepResult::AdapterLost;
  }

  std::string LostReason() const override { return error_; }
  // A pseudo-terminal of our own never comes back.
  std::chrono::seconds ReconnectLimit() const override {
    // A limit of zero stands for no reconnecting, whatever --reconnect says, when the server's
    // line cannot return.
    return server_->MayComeBack() ? s_.reconnect : std::chrono::seconds(0);
  }
  bool Reopen() override {
    // The reason for a failed attempt is dropped on purpose of the interface, which returns only a
    // bool; error_ still tells why the line was lost first.
    std::string why;
    return server_->Reopen(why);
  }
  // An answer is due on time whoever reads the records.
  bool NeverWaitsForOutput() const override { return true; }
  bool ShowsProgress() const override { return true; }
  std::string ProgressText() const override { return ServeProgressText(*server_); }

  // The server may still have records to give when the run ends, so they are handed on here,
  // before End writes the summary.
  void Finish(RecordOutput& output) override {
    server_->Finish(records_);
    Hand(output);
  }

  int End(RecordOutput& output, bool interrupted) override {
#ifndef _WIN32
    // Removed only while it is still ours.
    link_.reset();
#endif
    std::string summary = server_->SummaryText();
    // What was heard in the same read after the last record was answered
    // all the same and is counted above, but not written.
    if (const std::uint64_t heard = server_->Counts().heard; s_.count && heard > *s_.count) {
      // With --count 10 and 12 heard this says "the first 10 of the 12 heard". When heard equals
      // the count nothing was left out, and no line is added.
      summary += "records: the first " + std::to_string(*s_.count) + " of the " + std::to_string(heard) +
                 " heard (--count " + std::to_string(*s_.count) + "); the counts above are of all " +
                 std::to_string(heard) + "\n";
    }
    if (interrupted) summary += "stopped by an interrupt\n";
    return output.Finish(summary);
  }

 private:
  // Every record to the log and, up to --count, on stdout.
  void Hand(RecordOutput& output) {
    const auto fields = exchange::ServeRecordFields();
    for (const exchange::ServeRecord& r : records_) {
      // Once the output takes no more records, the rest of the batch is skipped.
      if (!output.TakeRecord()) break;
      // The JSON row is built only when there is a log to take it; otherwise an empty string fills
      // its place.
      output.Write(RecordPiece(output.Format(), fields, r, exchange::ServeRecordText),
                   output.HasLog() ? exchange::JsonRowOf(fields, r) : std::string());
    }
    // Clears the skipped records too, so the next step does not offer them again.
    records_.clear();
  }

  ServeOptions s_;
  // Optional because the server needs an opened line, which exists only once Begin has run.
  std::optional<exchange::Server> server_;
#ifndef _WIN32
  std::unique_ptr<exchange::PtyLink> link_;
#endif
  std::string error_;
  std::vector<exchange::ServeRecord> records_;
};

// The options are read before the job exists, so a usage error comes up before Begin.
std::unique_ptr<Job> Serve(const JobInput& in) { return std::make_unique<ServeJob>(ReadServeOptions(in)); }

}  // namespace

// The values follow the order of Subcommand's fields. The last one, positional, keeps its default
// of false, so RunSubcommand refuses stray words.
extern const Subcommand SubcommandServe{
    "serve", "stand in for devices: answer requests by a device table, with faults",
    {Shared::Device, Shared::Format, Shared::Log, Shared::Count, Shared::Line, Shared::Break, Shared::Direction,
     Shared::Reconnect, Shared::SimulateTable},
    {Reading::WaitsForAdapter},
    ServeOptionsOf, Serve};

}  // namespace app
