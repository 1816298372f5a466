#pragma once
// What the subcommands share: their options (parsed by QCommandLineParser,
// names and paths kept byte for byte), the options of every exchanging
// subcommand, and running a plan to its end with records, log, progress,
// summary and report.

#include <QCommandLineParser>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/StartOptions.h"
#include "exchange/records/Limits.h"
#include "exchange/runs/Run.h"
#include "exchange/records/Writers.h"
#include "sim/DeviceModel.h"

namespace app {

inline constexpr int ExitPassed = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;
// The adapter is gone: missing at the start, or lost and not back in time.
inline constexpr int ExitAdapterGone = 2;

// A usage, file or output error: the message, and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Bytes(const QString& text);
QString Text(const std::string& bytes);

struct Options {
  QCommandLineParser parser;
  // The subcommand's arguments as the system handed them over.
  std::vector<std::string> raw;
  // Whether the subcommand takes --simulate-table.
  bool simulateTable = false;

  void Add(const QString& name, const QString& description, const QString& value = {});
  bool IsSet(const QString& name) const { return parser.isSet(name); }
  std::string Value(const QString& name) const { return Bytes(parser.value(name)); }
  // A name or path, which must be used byte for byte: one whose bytes do not
  // come back from its text form would name another device or file.
  std::string Exact(const std::string& value, const std::string& what) const;
  std::string ExactValue(const QString& name) const { return Exact(Value(name), "--" + Bytes(name)); }
  // A number option within its bound (decimal or 0x hex); the bound's
  // default when not given.
  std::uint32_t Number(const QString& name, const exchange::Bound& bound) const;
};

// "(default 20)" for a help text.
QString DefaultHelp(const exchange::Bound& bound);

// Options every exchanging subcommand has: the adapter, the wait, the output,
// the report.
void AddRunOptions(Options& o);
// --repeat and --interval.
void AddRepeatOptions(Options& o, const QString& repeatWhat);
// --baud, --framing and --break-us (the break before `breakBefore`).
void AddLineOptions(Options& o, const QString& breakBefore);
// --direction and its delays before and after a frame.
void AddDirectionOptions(Options& o);
// --simulate-table FILE, for a subcommand that uses the bus.
void AddSimulateTableOption(Options& o);
// Before a subcommand runs: the simulated bus's devices answer by the table
// given. A usage error without --simulate, or for a table with a mistake
// (FILE:LINE:COLUMN).
void ApplySimulateTable(const Options& o, BusChoice bus);
// The rules of the device table the option names; warnings on stderr, a
// mistake as a usage error with its place (FILE:LINE:COLUMN).
std::vector<sim::AnswerRule> TableRules(const Options& o, const QString& name);
// --reconnect: how long a lost adapter is waited for. A subcommand that
// waits `forEver` by default (listen, serve) waits until it is back; the
// others end at once unless told.
void AddReconnectOption(Options& o, const QString& goOnWith, bool forEver);
std::chrono::seconds ReconnectOf(const Options& o, bool forEver);
exchange::RecordFormat FormatOf(const Options& o);

struct Output {
  exchange::RecordFormat format = exchange::RecordFormat::Text;
  std::string log;
  std::string junit;
  std::string pcap;
};

enum class RunKind { Send, Run, Scan };

// Reads the options AddRunOptions (and AddRepeatOptions, where the
// subcommand has them) added.
void ReadRunOptions(const Options& o, exchange::RunPlan& plan, Output& out);
// --baud, --framing and --break-us, where a subcommand has them.
void ReadLineOptions(const Options& o, protocol::LineSetting& line);
// --framing alone.
void ReadFramingOption(const Options& o, protocol::LineSetting& line);
void ReadRepeatOptions(const Options& o, exchange::RunPlan& plan);
void ReadDirectionOptions(const Options& o, protocol::Direction& direction, std::chrono::microseconds& before,
                          std::chrono::microseconds& after);

// Runs the plan to its end: records on stdout and to the log, progress and
// the summary on stderr, the JUnit report. Returns the exit status; throws
// UsageError when a file cannot be opened.
int Execute(exchange::RunPlan plan, const Output& out, RunKind kind, const std::string& suite);

// Called by the interrupt guard: the first interrupt stops the run after the
// exchange in progress, a second one ends the program at once.
void InterruptRun();

// While it lives and no run is going, the first interrupt calls `onStop` (from
// the interrupt's own thread) instead: for a subcommand that is no run, such
// as a capture, which then ends by itself with everything written.
class InterruptStop {
 public:
  explicit InterruptStop(std::function<void()> onStop);
  ~InterruptStop();
  InterruptStop(const InterruptStop&) = delete;
  InterruptStop& operator=(const InterruptStop&) = delete;
};

}  // namespace app
