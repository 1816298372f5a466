#include "app/Subcommands.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "app/Console.h"
#include "app/StartOptions.h"
#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/FrameList.h"
#include "exchange/Run.h"
#include "exchange/Writers.h"
#include "protocol/HexText.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> SubcommandNames = {"send", "run", "scan", "list"};
const std::string VendorLibraryArgument = "--vendor-library";

constexpr std::uint32_t ByteMax = 255;
constexpr std::uint32_t WordMax = 65535;
// Upper bounds that keep a mistyped number from meaning a run of years.
constexpr std::uint32_t MaxTimeoutMs = 60'000;
constexpr std::uint32_t MaxIntervalMs = 3'600'000;
constexpr std::uint32_t MaxRepeat = 1'000'000'000;
constexpr auto ProgressPeriod = 250ms;

// A usage or file error: the message, and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Bytes(const QString& text) { return text.toLocal8Bit().toStdString(); }
QString Text(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())); }

bool IsSubcommand(std::string_view s) {
  return std::find(SubcommandNames.begin(), SubcommandNames.end(), s) != SubcommandNames.end();
}

// ---- Options -----------------------------------------------------------------

struct Options {
  QCommandLineParser parser;
  // The subcommand's arguments as the system handed them over.
  std::vector<std::string> raw;

  void Add(const QString& name, const QString& description, const QString& value = {}) {
    parser.addOption(QCommandLineOption(name, description, value));
  }
  bool IsSet(const QString& name) const { return parser.isSet(name); }
  std::string Value(const QString& name) const { return Bytes(parser.value(name)); }

  // A name or path, which must be used byte for byte: one whose bytes do not
  // come back from its text form would name another device or file.
  std::string Exact(const std::string& value, const std::string& what) const {
    for (const std::string& a : raw) {
      if (a == value || (a.size() > value.size() && a.ends_with("=" + value))) return value;
    }
    throw UsageError(what + ": the name has bytes that are not text in the system's encoding, so it cannot be "
                            "used as given");
  }
  std::string ExactValue(const QString& name) const { return Exact(Value(name), "--" + Bytes(name)); }

  // A number option: decimal or 0x hex, at most `max`; `fallback` when not given.
  std::uint32_t Number(const QString& name, std::uint32_t max, std::uint32_t fallback, std::uint32_t min = 0) const {
    if (!parser.isSet(name)) return fallback;
    const std::string text = Value(name);
    const std::optional<std::uint32_t> v = exchange::ParseNumber(text, max);
    if (!v || *v < min) {
      throw UsageError("--" + Bytes(name) + ": expected a number from " + std::to_string(min) + " to " +
                       std::to_string(max) + " (decimal or 0x hex), not '" + text + "'");
    }
    return *v;
  }
};

// Options every exchanging subcommand has.
void AddRunOptions(Options& o) {
  o.Add("device", "The adapter: its description as the device box lists it, or a port name (/dev/ttyUSB0).",
        "NAME");
  o.Add("timeout", "How long to wait for a complete reply, in milliseconds (default 20).", "MS");
  o.Add("fixed-window", "Wait the whole reply window, as the window's Send does, instead of stopping at a complete "
                        "reply.");
  o.Add("format", "How records are written on stdout: text (the monitor's lines), csv or jsonl (default text).",
        "FORMAT");
  o.Add("log", "Also append every record to FILE as JSON Lines.", "FILE");
}

struct Output {
  exchange::RecordFormat format = exchange::RecordFormat::Text;
  std::string log;
  std::string junit;
};

exchange::RecordFormat FormatOf(const Options& o) {
  const std::string f = o.IsSet("format") ? o.Value("format") : "text";
  if (f == "text") return exchange::RecordFormat::Text;
  if (f == "csv") return exchange::RecordFormat::Csv;
  if (f == "jsonl") return exchange::RecordFormat::JsonLines;
  throw UsageError("--format: expected text, csv or jsonl, not '" + f + "'");
}

void ReadRunOptions(const Options& o, exchange::RunPlan& plan, Output& out) {
  if (!o.IsSet("device") || o.Value("device").empty()) throw UsageError("--device NAME is required");
  plan.device = o.ExactValue("device");
  plan.settings.timeout = std::chrono::milliseconds(o.Number("timeout", MaxTimeoutMs, 20, 1));
  if (o.IsSet("fixed-window")) plan.settings.mode = exchange::WaitMode::FixedWindow;
  out.format = FormatOf(o);
  if (o.IsSet("log")) out.log = o.ExactValue("log");
}

// --repeat, --interval and --match-transaction, as send and run take them.
void AddRepeatOptions(Options& o, const QString& repeatWhat) {
  o.Add("repeat", repeatWhat, "N");
  o.Add("interval", "Pause between two exchanges, in milliseconds (default 0).", "MS");
  o.Add("match-transaction", "A reply with another transaction fails instead of passing with a warning.");
}

void ReadRepeatOptions(const Options& o, exchange::RunPlan& plan) {
  plan.repeat = o.Number("repeat", MaxRepeat, 1, 1);
  plan.interval = std::chrono::milliseconds(o.Number("interval", MaxIntervalMs, 0));
  plan.settings.transactionMustMatch = o.IsSet("match-transaction");
}

std::vector<std::uint8_t> DataOption(const Options& o) {
  if (!o.IsSet("data")) return {};
  const std::string text = o.Value("data");
  const auto bytes = protocol::ParseHexBytes(text);
  if (!bytes) throw UsageError("--data: expected hex bytes separated by spaces, such as \"01 A2\", not '" + text + "'");
  if (bytes->size() > protocol::MaxDataBytes) {
    throw UsageError("--data: a frame holds at most " + std::to_string(protocol::MaxDataBytes) + " data bytes, not " +
                     std::to_string(bytes->size()));
  }
  return *bytes;
}

// "1-32,40": single addresses and ranges, in the order given, each once.
std::vector<std::uint8_t> AddressList(const std::string& ranges) {
  std::vector<std::uint8_t> addresses;
  std::array<bool, ByteMax + 1> seen{};
  const auto bad = [&] { return UsageError("--addresses: expected addresses and ranges such as 1-32,40, not '" + ranges + "'"); };
  std::size_t at = 0;
  while (at <= ranges.size()) {
    const std::size_t comma = std::min(ranges.find(',', at), ranges.size());
    const std::string item = ranges.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    const auto first = exchange::ParseNumber(item.substr(0, dash), ByteMax);
    const auto last = dash == std::string::npos ? first : exchange::ParseNumber(item.substr(dash + 1), ByteMax);
    if (!first || !last || *last < *first) throw bad();
    for (std::uint32_t a = *first; a <= *last; ++a) {
      if (!seen[a]) addresses.push_back(static_cast<std::uint8_t>(a));
      seen[a] = true;
    }
    at = comma + 1;
  }
  return addresses;
}

// ---- Running -----------------------------------------------------------------

// The run that an interrupt stops, if one is going.
std::mutex currentRunMutex;
exchange::Run* currentRun = nullptr;

void StopCurrentRun() {
  std::lock_guard lock(currentRunMutex);
  if (currentRun) currentRun->Stop();
}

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

// Count, rate, failures and time left on one line of the terminal.
class Progress {
 public:
  explicit Progress(std::uint64_t planned) : shown_(planned > 1 && StderrIsTerminal()), planned_(planned) {}
  void Update(std::uint64_t done, std::uint64_t failed) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < ProgressPeriod) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const auto left = rate > 0 ? static_cast<long long>(static_cast<double>(planned_ - done) / rate) : 0LL;
    std::fprintf(stderr, "\r%llu/%llu exchanges, %.1f/s, %llu failed, %lld:%02lld left\x1b[K",
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(planned_), rate,
                 static_cast<unsigned long long>(failed), left / 60, left % 60);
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
  std::uint64_t planned_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

enum class RunKind { Send, Run, Scan };

bool ScanAnswered(const exchange::Record& r) {
  return r.reply.state == protocol::ReplyState::Frame && r.reply.checksumOk;
}

int Execute(exchange::RunPlan plan, const Output& out, RunKind kind, const std::string& suite) {
  std::ofstream log;
  if (!out.log.empty()) {
    log.open(out.log, std::ios::app | std::ios::binary);
    if (!log) throw UsageError("--log: cannot write to '" + out.log + "'");
  }
  std::ofstream junit;
  if (!out.junit.empty()) {
    junit.open(out.junit, std::ios::trunc | std::ios::binary);
    if (!junit) throw UsageError("--junit: cannot write to '" + out.junit + "'");
  }

  const auto writer = exchange::MakeRecordWriter(out.format, std::cout);
  writer->Begin();
  std::cout.flush();
  exchange::RunSummary summary(kind == RunKind::Scan);
  std::vector<std::uint8_t> answered;
  std::uint64_t failed = 0;
  const auto start = std::chrono::steady_clock::now();
  exchange::Run run(std::move(plan));
  {
    const CurrentRun current(run);
    Progress progress(run.Planned());
    while (const std::optional<exchange::Record> record = run.Step()) {
      writer->Write(*record);
      if (log.is_open()) log << exchange::JsonLine(*record) << '\n' << std::flush;
      summary.Add(*record);
      if (!summary.Passes(*record)) ++failed;
      if (kind == RunKind::Scan && ScanAnswered(*record)) answered.push_back(record->RequestFrame().header.destination);
      if (record->Verdict() == protocol::Verdict::DeviceError) {
        progress.Clear();
        std::fprintf(stderr, "exchange %u: %s\n", record->index + 1, record->Detail().c_str());
      }
      progress.Update(run.Done(), failed);
    }
    progress.Clear();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const bool interrupted = run.StopRequested();
  std::string text = summary.Text();
  if (kind == RunKind::Scan) {
    std::string list;
    for (const std::uint8_t a : answered) list += (list.empty() ? "" : ", ") + std::to_string(a);
    text += "answered: " + (list.empty() ? std::string("none") : list) + '\n';
  }
  if (interrupted) {
    text += "interrupted after " + std::to_string(run.Done()) + " of " + std::to_string(run.Planned()) +
            " exchanges\n";
  }
  if (failed > 0) text += std::to_string(failed) + " of " + std::to_string(run.Done()) + " exchanges failed\n";
  std::fputs(text.c_str(), stderr);

  if (junit.is_open()) {
    junit << summary.JUnit(suite, run.Plan(), seconds);
    junit.close();
    if (!junit) throw UsageError("--junit: cannot write to '" + out.junit + "'");
  }
  const bool nothingAnswered = kind == RunKind::Scan && answered.empty();
  return failed > 0 || interrupted || nothingAnswered ? ExitFailed : ExitPassed;
}

// ---- The subcommands -----------------------------------------------------------

using Setup = void (*)(Options&);

int Send(const Options& o) {
  exchange::RunPlan plan;
  Output out;
  ReadRunOptions(o, plan, out);
  exchange::RunRequest request;
  request.header.destination = static_cast<std::uint8_t>(o.Number("to", ByteMax, 1));
  request.header.source = static_cast<std::uint8_t>(o.Number("from", ByteMax, 0));
  request.header.command = static_cast<std::uint8_t>(o.Number("command", ByteMax, 0));
  request.header.extension = static_cast<std::uint16_t>(o.Number("extension", WordMax, 0));
  request.data = DataOption(o);
  plan.firstTransaction = static_cast<std::uint8_t>(o.Number("transaction", ByteMax, 0));
  ReadRepeatOptions(o, plan);
  plan.requests.push_back(std::move(request));
  return Execute(std::move(plan), out, RunKind::Send, "send");
}

void SendOptions(Options& o) {
  o.parser.setApplicationDescription("Sends one frame, or the same frame again and again, and judges each reply.");
  AddRunOptions(o);
  o.Add("to", "Destination address (default 1).", "N");
  o.Add("from", "Source address (default 0).", "N");
  o.Add("transaction", "Transaction number of the first frame; it counts up with --repeat (default 0).", "N");
  o.Add("command", "Command (default 0).", "N");
  o.Add("extension", "Extension, 0..65535 (default 0).", "N");
  o.Add("data", "Data: hex bytes separated by spaces, such as \"01 02\".", "HEX");
  AddRepeatOptions(o, "Send it N times (default 1).");
}

int RunList(const Options& o) {
  const QStringList files = o.parser.positionalArguments();
  if (files.size() != 1) throw UsageError("expected one frame list FILE");
  exchange::RunPlan plan;
  Output out;
  ReadRunOptions(o, plan, out);
  const std::string file = o.Exact(Bytes(files.front()), "FILE");
  exchange::FrameListDefaults defaults;
  defaults.source = static_cast<std::uint8_t>(o.Number("from", ByteMax, 0));
  try {
    plan.requests = exchange::ReadFrameList(file, defaults);
  } catch (const exchange::FrameListError& e) {
    throw UsageError(e.what());
  }
  ReadRepeatOptions(o, plan);
  plan.stopOnFail = o.IsSet("stop-on-fail");
  if (o.IsSet("junit")) out.junit = o.ExactValue("junit");
  return Execute(std::move(plan), out, RunKind::Run, file);
}

void RunOptions(Options& o) {
  o.parser.setApplicationDescription("Runs the requests of a frame list (CSV with a header row) and judges each "
                                     "reply.");
  o.parser.addPositionalArgument("FILE", "The frame list.");
  AddRunOptions(o);
  o.Add("from", "Source address of rows that leave it out (default 0).", "N");
  AddRepeatOptions(o, "Run the whole list N times (default 1).");
  o.Add("stop-on-fail", "End the run at the first exchange that fails.");
  o.Add("junit", "Write a JUnit XML report to FILE: one test case per request of the list.", "FILE");
}

int Scan(const Options& o) {
  exchange::RunPlan plan;
  Output out;
  ReadRunOptions(o, plan, out);
  const std::uint8_t source = static_cast<std::uint8_t>(o.Number("from", ByteMax, 0));
  const std::uint8_t command = static_cast<std::uint8_t>(o.Number("command", ByteMax, 0));
  for (const std::uint8_t address : AddressList(o.IsSet("addresses") ? o.Value("addresses") : "1-255")) {
    exchange::RunRequest request;
    request.header = {address, source, 0, command, 0};
    plan.requests.push_back(std::move(request));
  }
  return Execute(std::move(plan), out, RunKind::Scan, "scan");
}

void ScanOptions(Options& o) {
  o.parser.setApplicationDescription("Asks every address in a range and lists the ones that answered.");
  AddRunOptions(o);
  o.Add("addresses", "Addresses and ranges, such as 1-32,40 (default 1-255).", "LIST");
  o.Add("from", "Source address (default 0).", "N");
  o.Add("command", "Command (default 0).", "N");
}

struct AdapterRow {
  std::string description, port, serial;
};

int List(const Options& o, BusChoice bus) {
  const exchange::RecordFormat format = FormatOf(o);
  std::vector<AdapterRow> rows;
  if (bus == BusChoice::SerialPort) {
    for (const d2xx::SerialPortDescription& port : d2xx::SelectAdapters(d2xx::SystemPorts())) {
      rows.push_back({port.description, port.systemLocation,
                      Bytes(QSerialPortInfo(Text(port.portName)).serialNumber())});
    }
  } else {
    // Through the driver, as the device box lists them; failures go to stderr.
    if (D2XXUnit::GetFTDeviceCount() != d2xx::status::Ok) return ExitFailed;
    for (std::int32_t i = 0; i < D2XXUnit::DeviceCount; ++i) {
      if (D2XXUnit::GetFTDeviceDescription(i) == d2xx::status::Ok) rows.push_back({D2XXUnit::DeviceDescription, {}, {}});
    }
  }
  if (format == exchange::RecordFormat::Csv) std::cout << "description,port,serial_number\r\n";
  for (const AdapterRow& r : rows) {
    switch (format) {
      case exchange::RecordFormat::Text:
        std::cout << r.description << "\tport " << (r.port.empty() ? "-" : r.port) << "\tserial "
                  << (r.serial.empty() ? "-" : r.serial) << '\n';
        break;
      case exchange::RecordFormat::Csv:
        std::cout << exchange::CsvQuoted(r.description) << ',' << exchange::CsvQuoted(r.port) << ','
                  << exchange::CsvQuoted(r.serial) << "\r\n";
        break;
      case exchange::RecordFormat::JsonLines:
        std::cout << "{\"description\":" << exchange::JsonQuoted(r.description)
                  << ",\"port\":" << exchange::JsonQuoted(r.port)
                  << ",\"serial_number\":" << exchange::JsonQuoted(r.serial) << "}\n";
        break;
    }
  }
  return ExitPassed;
}

void ListOptions(Options& o) {
  o.parser.setApplicationDescription("Lists the attached adapters: description, port and serial number.");
  o.Add("format", "text, csv or jsonl (default text).", "FORMAT");
}

}  // namespace

std::optional<SubcommandLine> FindSubcommand(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--") return std::nullopt;
    if (IsSubcommand(a)) {
      SubcommandLine line;
      line.global.assign(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(i));
      line.name = a;
      line.arguments.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
      return line;
    }
    // A bare --vendor-library takes the path after it, but never a subcommand.
    if (a == VendorLibraryArgument && i + 1 < argv.size() && !argv[i + 1].starts_with('-') &&
        !IsSubcommand(argv[i + 1])) {
      ++i;
      continue;
    }
    // Qt's own options ("-style Fusion") never hold the subcommand.
    if (const int qtOption = QtOptionLength(Text(a)); qtOption > 0) {
      i += static_cast<std::size_t>(qtOption) - 1;
      continue;
    }
    if (!a.starts_with('-')) return std::nullopt;
  }
  return std::nullopt;
}

int RunSubcommand(int& argc, char** argv, const SubcommandLine& line) {
  // Before any thread starts, so an interrupt comes to the guard alone.
  const InterruptGuard interrupts(StopCurrentRun);
  const std::string program = line.global.empty() ? "rs485-monitor" : line.global.front();
  const std::string prefix = Bytes(QCoreApplication::applicationName()) + " " + line.name;

  const StartRequest request = ParseProgramArguments(line.global);
  if (const auto* done = std::get_if<StartExit>(&request)) {
    std::fprintf(done->exitCode == 0 ? stdout : stderr, "%s\n", qPrintable(done->text));
    return done->exitCode == 0 ? ExitPassed : ExitUsage;
  }
  const auto& start = std::get<StartOptions>(request);

  Options options;
  const QCommandLineOption help = options.parser.addHelpOption();
  Setup setup = line.name == "send" ? SendOptions : line.name == "run" ? RunOptions : line.name == "scan" ? ScanOptions : ListOptions;
  setup(options);
  options.raw = line.arguments;
  QStringList arguments{Text(program) + " " + Text(line.name)};
  for (const std::string& a : line.arguments) arguments << Text(a);
  if (!options.parser.parse(arguments)) {
    std::fprintf(stderr, "%s: %s\nTry '%s %s --help'.\n", prefix.c_str(), qPrintable(options.parser.errorText()),
                 program.c_str(), line.name.c_str());
    return ExitUsage;
  }
  // Qt's options belong to the window, so --help-all has nothing to add here.
  if (options.parser.isSet(help) || options.parser.isSet(QStringLiteral("help-all"))) {
    QString text = options.parser.helpText();
    text.replace(QStringLiteral("<executable_name>"), arguments.front());
    std::fputs(qPrintable(text), stdout);
    return ExitPassed;
  }
  if (line.name != "run" && !options.parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", prefix.c_str(),
                 qPrintable(options.parser.positionalArguments().constFirst()));
    return ExitUsage;
  }

  BackendChoice choice = MakeBackend(start);
  if (!choice.backend) {
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), choice.error.c_str());
    return ExitUsage;
  }
  QCoreApplication application(argc, argv);
  d2xx::InstallBackend(std::move(choice.backend));
  int status = ExitUsage;
  try {
    if (line.name == "send") status = Send(options);
    else if (line.name == "run") status = RunList(options);
    else if (line.name == "scan") status = Scan(options);
    else status = List(options, start.bus);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s: %s\n", prefix.c_str(), e.what());
    status = ExitUsage;
  }
  std::cout.flush();
  d2xx::InstallBackend(nullptr);
  return status;
}

}  // namespace app
