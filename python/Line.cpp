#include "python/Line.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/Buffers.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureFields.h"
#include "exchange/capture/CaptureSink.h"
#include "exchange/lists/FrameList.h"
#include "exchange/records/FirstFailure.h"
#include "exchange/records/FrameListColumns.h"
#include "exchange/records/Limits.h"
#include "exchange/records/RecordFields.h"
#include "exchange/runs/Run.h"
#include "exchange/runs/RunPcap.h"
#include "python/Backends.h"
#include "python/Errors.h"
#include "python/Interrupt.h"
#include "python/Outputs.h"
#include "python/RequestCells.h"
#include "python/Rows.h"

namespace py = pybind11;

namespace python {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long a wait goes on before it looks for an interrupt.
constexpr auto WaitSlice = milliseconds(20);
// A raw read ends once the line has been quiet this many characters.
constexpr unsigned QuietCharacters = protocol::DefaultIdleCharacters;
constexpr auto QuietFloor = milliseconds(2);
// read()'s wait when none is given: the window's.
constexpr int DefaultReadMs = static_cast<int>(protocol::WindowReplyWindow.count());

std::uint32_t Bounded(const char* name, long long value, const exchange::Bound& bound) {
  if (value < bound.min || value > bound.max) {
    throw UsageError(std::string(name) + ": expected a number from " + std::to_string(bound.min) + " to " +
                     std::to_string(bound.max) + ", not " + std::to_string(value));
  }
  return static_cast<std::uint32_t>(value);
}

// The line's settings as open() takes them.
struct LineOptions {
  std::string device;
  exchange::ExchangeSettings settings;
  std::chrono::seconds reconnect{0};
};

LineOptions ReadLineOptions(const std::string& device, long long baud, const std::string& framing, long long breakUs,
                            const std::string& direction, long long directionBeforeUs, long long directionAfterUs,
                            long long reconnect, std::optional<long long> timeoutMs, bool fixedWindow,
                            bool anyTransaction) {
  namespace limits = exchange::limits;
  if (device.empty()) throw UsageError("name: the adapter's description or port name is required");
  LineOptions o;
  o.device = device;
  protocol::LineSetting& line = o.settings.line;
  line.baud = Bounded("baud", baud, limits::Baud);
  const std::optional<protocol::Framing> f = protocol::ParseFraming(framing);
  if (!f) {
    throw UsageError("framing: expected data bits (7 or 8), parity (N, E, O, M or S) and stop bits (1 or 2), such as "
                     "8N1, not '" + framing + "'");
  }
  protocol::ApplyFraming(line, *f);
  line.breakTime = microseconds(Bounded("break_us", breakUs, limits::BreakUs));
  const std::optional<protocol::Direction> d = protocol::ParseDirection(direction);
  if (!d) throw UsageError("direction: expected auto, kernel, rts or rts-inverted, not '" + direction + "'");
  o.settings.direction = *d;
  o.settings.directionBefore = microseconds(Bounded("direction_before_us", directionBeforeUs, limits::DirectionDelayUs));
  o.settings.directionAfter = microseconds(Bounded("direction_after_us", directionAfterUs, limits::DirectionDelayUs));
  o.reconnect = std::chrono::seconds(Bounded("reconnect", reconnect, limits::ReconnectS));
  o.settings.timeout = timeoutMs ? microseconds(milliseconds(Bounded("timeout_ms", *timeoutMs, limits::TimeoutMs)))
                                 : exchange::ReplyWindowFor(line);
  if (fixedWindow) o.settings.mode = exchange::WaitMode::FixedWindow;
  o.settings.anyTransaction = anyTransaction;
  return o;
}

// The request of each exchange, handed to the run as the script asks.
class PushedRequest final : public exchange::RequestSource {
 public:
  void Push(exchange::RunRequest request) {
    current_ = std::move(request);
    ++count_;
  }
  const exchange::RunRequest* At(std::size_t index) override { return index + 1 == count_ ? &current_ : nullptr; }
  std::size_t Read() const override { return count_; }
  bool Whole() const override { return false; }
  const std::string& Failure() const override { return none_; }

 private:
  exchange::RunRequest current_;
  std::size_t count_ = 0;
  std::string none_;
};

py::object RecordObject(exchange::Record record) { return RowObject(std::move(record), exchange::RecordFields()); }

// Steps `run` once with the GIL released, Ctrl+C stopping it: the record, or
// nothing at the run's end. `interrupted` tells a stop by Ctrl+C.
std::optional<exchange::Record> StepReleased(exchange::Run& run, bool& interrupted) {
  std::optional<exchange::Record> record;
  {
    InterruptWatch watch([&run] { run.Stop(); });
    py::gil_scoped_release release;
    record = run.Step();
    interrupted = watch.Interrupted();
  }
  return record;
}

class Line;

// A frame list run on the line: one record for each exchange, as `run`.
class RunIterator {
 public:
  RunIterator(Line& line, exchange::RunPlan plan, const std::optional<std::string>& pcap,
              const std::optional<std::string>& log);
  ~RunIterator();
  py::object Next();
  void Stop();

 private:
  Line& line_;
  exchange::Run run_;
  RecordLog log_;
  std::unique_ptr<exchange::CaptureSink> pcap_;
  bool over_ = false;
};

// What the bus carries, as `listen` hears it: frames, or the exchanges
// paired out of them.
class ListenIterator {
 public:
  ListenIterator(Line& line, exchange::CaptureSettings settings, bool exchanges, std::optional<double> duration,
                 std::optional<std::uint64_t> count, const std::optional<std::string>& pcap,
                 const std::optional<std::string>& log);
  ~ListenIterator();
  py::object Next();
  void Stop();
  py::object Header() const;

 private:
  void Take(std::vector<exchange::CaptureRecord>& records, std::vector<exchange::ExchangeRecord>& exchanges);
  void Finish();

  Line& line_;
  exchange::Capture capture_;
  bool exchanges_;
  std::optional<SteadyClock::time_point> end_;
  std::optional<std::uint64_t> count_;
  std::uint64_t given_ = 0;
  RecordLog log_;
  std::unique_ptr<exchange::CaptureSink> pcap_;
  std::deque<py::object> ready_;
  bool over_ = false;
};

class Line {
 public:
  Line(LineOptions options, const std::optional<std::string>& pcap, const std::optional<std::string>& log)
      : options_(std::move(options)), hold_(std::make_unique<AdapterHold>(options_.device)), log_(log) {
    exchange::RunPlan plan;
    plan.device = options_.device;
    plan.source = source_;
    plan.settings = options_.settings;
    plan.reconnect = options_.reconnect;
    run_ = std::make_unique<exchange::Run>(std::move(plan));
    pcap_ = OpenPcap(pcap, exchange::RunSinkSettings({}, options_.device, options_.settings.line));
    exchange::FirstFailure failure;
    const exchange::AdapterOpened opened = run_->Session().Open();
    if (opened.result == exchange::AdapterOpen::Yes) return;
    const std::string why = failure.Text();
    run_->Session().Close();
    if (opened.result == exchange::AdapterOpen::Refused) throw LineRefused(opened.refusal);
    if (opened.result == exchange::AdapterOpen::Failed) throw LineRefused(options_.device + ": " + why);
    throw AdapterMissing(options_.device + ": the adapter is not there: " + why);
  }

  py::object Exchange(int to, int command, int extension, const py::bytes& data, int source,
                      const std::optional<int>& transaction, const std::optional<int>& timeoutMs,
                      const py::object& expect, const std::optional<std::string>& corrupt) {
    Usable();
    exchange::RunRequest request = RequestOf(to, command, extension, data, source, transaction, expect, corrupt);
    const microseconds timeout = options_.settings.timeout;
    if (timeoutMs) {
      // One exchange's own wait; the run's plan keeps the line's.
      const_cast<exchange::ExchangeSettings&>(run_->Plan().settings).timeout =
          microseconds(milliseconds(Bounded("timeout_ms", *timeoutMs, exchange::limits::TimeoutMs)));
    }
    source_->Push(std::move(request));
    std::optional<exchange::Record> record;
    bool interrupted = false;
    // An outage is a record of its own: the request is made again once the
    // adapter is back.
    while (true) {
      try {
        record = StepReleased(*run_, interrupted);
      } catch (py::error_already_set&) {
        Close();  // an interrupt just before the exchange began
        throw;
      }
      if (!record || interrupted) break;
      Written(*record);
      if (!protocol::IsAdapterEvent(record->Verdict())) break;
    }
    const_cast<exchange::ExchangeSettings&>(run_->Plan().settings).timeout = timeout;
    if (interrupted || run_->StopRequested()) {
      Close();
      RaiseIfInterrupted(true);
    }
    if (!record) {
      const std::string why = run_->GoneReason();
      Close();
      throw AdapterGone(why);
    }
    return RecordObject(std::move(*record));
  }

  std::size_t Write(const py::bytes& bytes) {
    Usable();
    const std::string text = bytes;
    if (text.size() > D2XXUnit::OutBuffer.size()) {
      throw UsageError("write: at most " + std::to_string(D2XXUnit::OutBuffer.size()) + " bytes at once, not " +
                       std::to_string(text.size()));
    }
    exchange::FirstFailure failure;
    std::uint32_t written = 0;
    {
      py::gil_scoped_release release;
      exchange::AdapterSession& session = Opened();
      if (!failure.Failed()) {
        written = session.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      }
    }
    if (failure.Failed()) throw DeviceError(failure.Text());
    return written;
  }

  py::bytes Read(int timeoutMs) {
    Usable();
    const milliseconds timeout(Bounded("timeout_ms", timeoutMs, {0, exchange::limits::TimeoutMs.max, 0}));
    const protocol::LineSetting& line = options_.settings.line;
    const auto quiet = std::max<SteadyClock::duration>(QuietFloor, line.ByteTime() * QuietCharacters);
    exchange::FirstFailure failure;
    std::string received;
    bool interrupted = false;
    try {
      InterruptWatch watch;
      py::gil_scoped_release release;
      exchange::AdapterSession& session = Opened();
      auto deadline = SteadyClock::now() + timeout;
      while (!failure.Failed() && !watch.Interrupted()) {
        const auto now = SteadyClock::now();
        if (now >= deadline) break;
        const std::uint32_t waiting = session.WaitForReceive(std::min(deadline, now + WaitSlice));
        if (waiting == 0 || failure.Failed()) continue;
        const std::uint32_t n = session.Read(std::min<std::uint32_t>(waiting, D2XXUnit::InBuffer.size()));
        received.append(reinterpret_cast<const char*>(D2XXUnit::InBuffer.data()), n);
        // Once bytes came, until the line is quiet.
        deadline = SteadyClock::now() + quiet;
      }
      interrupted = watch.Interrupted();
    } catch (py::error_already_set&) {
      Close();
      throw;
    }
    if (interrupted) {
      Close();
      RaiseIfInterrupted(true);
    }
    if (failure.Failed()) throw DeviceError(failure.Text());
    return py::bytes(received);
  }

  std::unique_ptr<RunIterator> RunList(const py::object& list, long long repeat, bool stopOnFail, long long intervalMs,
                                       const py::object& pcap, const py::object& log) {
    Usable();
    exchange::RunPlan plan;
    plan.device = options_.device;
    plan.settings = options_.settings;
    plan.reconnect = options_.reconnect;
    plan.repeat = Bounded("repeat", repeat, exchange::limits::Repeat);
    plan.interval = milliseconds(Bounded("interval_ms", intervalMs, exchange::limits::IntervalMs));
    plan.stopOnFail = stopOnFail;
    if (py::isinstance<py::str>(list) || py::hasattr(list, "__fspath__")) {
      plan.source = exchange::FrameListStream::Open(*PathOf(list));
    } else {
      plan.requests = RequestsOfRows(list);
    }
    // The list's run holds the adapter while it goes; the line's own
    // exchanges open it again after.
    run_->Session().Close();
    return std::make_unique<RunIterator>(*this, std::move(plan), PathOf(pcap), PathOf(log));
  }

  std::unique_ptr<ListenIterator> Listen(const std::optional<double>& duration, const std::optional<long long>& count,
                                         const std::string& records, long long gap, const std::optional<long long>& windowMs,
                                         const py::object& pcap, const py::object& log) {
    Usable();
    if (records != "frames" && records != "exchanges") {
      throw UsageError("records: expected frames or exchanges, not '" + records + "'");
    }
    if (duration && !(*duration > 0)) throw UsageError("duration: expected seconds above 0");
    exchange::CaptureSettings settings;
    settings.device = options_.device;
    settings.line = options_.settings.line;
    settings.idleCharacters = Bounded("gap", gap, {2, 100'000, protocol::DefaultIdleCharacters});
    if (windowMs) settings.window = milliseconds(Bounded("window_ms", *windowMs, exchange::limits::TimeoutMs));
    std::optional<std::uint64_t> n;
    if (count) n = Bounded("count", *count, {1, 4'000'000'000u, 1});
    run_->Session().Close();
    return std::make_unique<ListenIterator>(*this, std::move(settings), records == "exchanges", duration, n,
                                            PathOf(pcap), PathOf(log));
  }

  void Close() {
    if (!run_) return;
    if (busy_) busy_ = false;
    if (pcap_) {
      const exchange::PcapStatus st = pcap_->Finish();
      pcap_.reset();
      run_.reset();
      hold_.reset();
      Check(st);
      return;
    }
    run_.reset();
    hold_.reset();
  }

  bool Closed() const { return !run_; }
  const std::string& Device() const { return options_.device; }
  const LineOptions& Options() const { return options_; }
  void SetBusy(bool busy) { busy_ = busy; }

  py::dict Capabilities() {
    Usable();
    exchange::AdapterSession& session = run_->Session();
    py::dict d;
    const exchange::LineCapabilities& c = session.Capabilities();
    d["line_time"] = c.lineTime;
    d["modem_lines"] = c.modemLines;
    d["baud"] = c.baud;
    d["identity"] = session.Identity().Text();
    return d;
  }

 private:
  void Usable() const {
    if (!run_) throw UsageError(options_.device + ": the line is closed");
    if (busy_) throw UsageError(options_.device + ": a run or a capture holds the line; finish it first");
  }
  // The session, opened again if a run or a capture had it (the first
  // failure is the caller's).
  exchange::AdapterSession& Opened() {
    exchange::AdapterSession& session = run_->Session();
    if (!session.IsOpen()) {
      std::string error;
      session.OpenFor(error);
    }
    return session;
  }
  void Written(const exchange::Record& record) {
    log_.Write(record);
    if (pcap_) Check(exchange::WriteRecordPackets(*pcap_, record, options_.settings.line));
  }

  LineOptions options_;
  std::unique_ptr<AdapterHold> hold_;
  std::shared_ptr<PushedRequest> source_ = std::make_shared<PushedRequest>();
  std::unique_ptr<exchange::Run> run_;
  RecordLog log_;
  std::unique_ptr<exchange::CaptureSink> pcap_;
  bool busy_ = false;
};

RunIterator::RunIterator(Line& line, exchange::RunPlan plan, const std::optional<std::string>& pcap,
                         const std::optional<std::string>& log)
    : line_(line), run_(std::move(plan)), log_(log),
      pcap_(OpenPcap(pcap, exchange::RunSinkSettings({}, run_.Plan().device, run_.Plan().settings.line))) {
  line_.SetBusy(true);
}

RunIterator::~RunIterator() { Stop(); }

void RunIterator::Stop() {
  if (over_) return;
  over_ = true;
  run_.Stop();
  run_.Step();
  if (pcap_) pcap_->Finish();
  line_.SetBusy(false);
}

py::object RunIterator::Next() {
  if (over_) throw py::stop_iteration();
  bool interrupted = false;
  std::optional<exchange::Record> record;
  try {
    record = StepReleased(run_, interrupted);
  } catch (py::error_already_set&) {
    Stop();
    throw;
  }
  if (interrupted) {
    Stop();
    RaiseIfInterrupted(true);
  }
  if (record) {
    log_.Write(*record);
    if (pcap_) Check(exchange::WriteRecordPackets(*pcap_, *record, run_.Plan().settings.line));
    return RecordObject(std::move(*record));
  }
  const bool gone = run_.AdapterGone();
  const std::string why = run_.GoneReason();
  const std::string listFailure = run_.ListFailure();
  Stop();
  if (pcap_) Check(pcap_->Finish());
  if (gone) throw AdapterGone(run_.Plan().device + ": " + why);
  if (!listFailure.empty()) throw ListFailure(listFailure);
  throw py::stop_iteration();
}

ListenIterator::ListenIterator(Line& line, exchange::CaptureSettings settings, bool exchanges,
                               std::optional<double> duration, std::optional<std::uint64_t> count,
                               const std::optional<std::string>& pcap, const std::optional<std::string>& log)
    : line_(line), capture_(std::move(settings)), exchanges_(exchanges), count_(count), log_(log) {
  std::string error;
  if (!capture_.Open(error)) throw AdapterGone(line_.Device() + ": cannot open the adapter: " + error);
  pcap_ = OpenPcap(pcap, exchange::CaptureSinkSettingsOf(capture_.Header(), {}));
  if (duration) {
    end_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(*duration));
  }
  line_.SetBusy(true);
}

ListenIterator::~ListenIterator() {
  try {
    Finish();
  } catch (const std::exception&) {
    // A capture dropped unfinished tells no failure.
  }
}

py::object ListenIterator::Header() const {
  py::dict d;
  const exchange::CaptureHeader& h = capture_.Header();
  d["device"] = h.device;
  d["line"] = h.LineText();
  d["latency_timer_ms"] = h.latencyTimerMs ? py::object(py::int_(*h.latencyTimerMs)) : py::none();
  d["text"] = h.Text();
  return d;
}

void ListenIterator::Take(std::vector<exchange::CaptureRecord>& records, std::vector<exchange::ExchangeRecord>& exchanges) {
  for (exchange::CaptureRecord& r : records) {
    log_.Write(exchange::JsonRowOf(exchange::CaptureRecordFields(), r));
    if (!exchanges_) ready_.push_back(RowObject(r, exchange::CaptureRecordFields()));
  }
  if (pcap_) Check(pcap_->Add(records));
  for (exchange::ExchangeRecord& x : exchanges) {
    log_.Write(exchange::JsonRowOf(exchange::ExchangeRecordFields(), x));
    if (exchanges_) ready_.push_back(RowObject(x, exchange::ExchangeRecordFields()));
  }
  records.clear();
  exchanges.clear();
}

void ListenIterator::Finish() {
  if (over_) return;
  over_ = true;
  std::vector<exchange::CaptureRecord> records;
  std::vector<exchange::ExchangeRecord> exchanges;
  if (capture_.IsOpen()) capture_.Finish(records, exchanges);
  line_.SetBusy(false);
  Take(records, exchanges);
  if (pcap_) {
    const exchange::PcapStatus st = pcap_->Finish();
    pcap_.reset();
    Check(st);
  }
}

void ListenIterator::Stop() {
  Finish();
  ready_.clear();
}

py::object ListenIterator::Next() {
  std::vector<exchange::CaptureRecord> records;
  std::vector<exchange::ExchangeRecord> exchanges;
  while (ready_.empty() && !over_) {
    if (count_ && given_ >= *count_) break;
    const auto now = SteadyClock::now();
    if (end_ && now >= *end_) break;
    const auto deadline = end_ ? std::min(*end_, now + WaitSlice) : now + WaitSlice;
    std::string error;
    bool ok = true;
    bool interrupted = false;
    try {
      InterruptWatch watch([this] { capture_.Stop(); });
      py::gil_scoped_release release;
      ok = capture_.Step(deadline, records, exchanges, error);
      interrupted = watch.Interrupted();
    } catch (py::error_already_set&) {
      Finish();
      throw;
    }
    Take(records, exchanges);
    if (interrupted) {
      Finish();
      RaiseIfInterrupted(true);
    }
    if (!ok) {
      Finish();
      throw AdapterGone(line_.Device() + ": " + error);
    }
    if (pcap_) Check(pcap_->FlushIfDue());
  }
  if (ready_.empty() || (count_ && given_ >= *count_)) {
    Finish();
    throw py::stop_iteration();
  }
  py::object next = std::move(ready_.front());
  ready_.pop_front();
  ++given_;
  return next;
}

}  // namespace

void BindLine(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<RunIterator>(m, "RunRecords", "The records of a frame list's run, one an exchange, as `run` writes them.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &RunIterator::Next)
      .def("close", &RunIterator::Stop, "Ends the run after the exchange in progress.");
  py::class_<ListenIterator>(m, "Heard", "What listening hears: frames (or paired exchanges), as `listen` writes them.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ListenIterator::Next)
      .def("close", &ListenIterator::Stop, "Ends the capture; its files are finished whole.")
      .def_property_readonly("header", &ListenIterator::Header, "What the capture's header says: adapter, line, latency timer.");

  py::class_<Line>(m, "Line",
                   "An adapter held open with its line setting. Exchanges are judged as `send` and `run` judge them; "
                   "the line is closed by close() or at the end of a with block.")
      .def("exchange", &Line::Exchange, "to"_a, "command"_a = 0, "extension"_a = 0, "data"_a = py::bytes(),
           "source"_a = 0, "transaction"_a = py::none(), "timeout_ms"_a = py::none(), "expect"_a = py::none(),
           "corrupt"_a = py::none(), py::kw_only(),
           R"(exchange(to, command=0, extension=0, data=b"", source=0, transaction=None, timeout_ms=None, expect=None, corrupt=None) -> Record

One exchange: a break, the request frame, then the wait for its reply, judged.
transaction None takes the line's next number (counting up from 0, wrapping
after 255). expect is "none" (the address must stay silent) or a dict of the
frame list's expect_ columns without their prefix (command, extension, data,
data_prefix, transaction, length), each "same" or a value. corrupt breaks the
frame on purpose as --corrupt does ("bad-checksum", "truncate:6", ...).
Returns the record: verdict, detail, request, received, reply (or None),
first_byte_us, complete_us, dropped_before and the rest of the JSON Lines keys.)")
      .def("write", &Line::Write, "data"_a, "write(data: bytes) -> int\n\nWrites raw bytes, no break and no frame: the count written.")
      .def("read", &Line::Read, "timeout_ms"_a = DefaultReadMs,
           "read(timeout_ms=20) -> bytes\n\nWaits up to timeout_ms for bytes, then reads until the line has been quiet "
           "for 32 characters' time: what came (b\"\" when nothing did).")
      .def("run", &Line::RunList, "frame_list"_a, "repeat"_a = 1, "stop_on_fail"_a = false, "interval_ms"_a = 0,
           "pcap"_a = py::none(), "log"_a = py::none(), py::keep_alive<0, 1>(),
           "run(frame_list, repeat=1, stop_on_fail=False, interval_ms=0, pcap=None, log=None) -> iterator of Record\n\n"
           "Runs a frame list as `run` does: a path (a CSV file), or rows (dicts keyed by the list's columns). A bad "
           "row raises FrameListError (FILE:LINE:COLUMN; rows are named 'rows', the header being line 1).")
      .def("listen", &Line::Listen, "duration"_a = py::none(), "count"_a = py::none(), "records"_a = "frames",
           "gap"_a = protocol::DefaultIdleCharacters, "window_ms"_a = py::none(), "pcap"_a = py::none(),
           "log"_a = py::none(), py::keep_alive<0, 1>(),
           "listen(duration=None, count=None, records=\"frames\", gap=32, window_ms=None, pcap=None, log=None) -> "
           "iterator\n\nListens without writing, as `listen` does: each frame, noise run and break heard, or with "
           "records=\"exchanges\" the exchanges paired out of them; for duration seconds, count records, or until the "
           "loop ends.")
      .def("close", &Line::Close, "Closes the adapter (and finishes the pcap file).")
      .def_property_readonly("closed", &Line::Closed)
      .def_property_readonly("device", &Line::Device, "The adapter's name as given.")
      .def_property_readonly("capabilities", &Line::Capabilities,
                             "What the open line can do: line_time, modem_lines, the baud rate made, its identity.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Line& line, const py::args&) { line.Close(); });

  m.def(
      "open",
      [](const std::string& name, const std::string& backend, long long baud, const std::string& framing, long long breakUs,
         const std::string& direction, long long directionBeforeUs, long long directionAfterUs, long long reconnect,
         std::optional<long long> timeoutMs, bool fixedWindow, bool anyTransaction, const py::object& pcap,
         const py::object& log, const py::object& vendorLibrary) {
        UseBackend(backend, PathOf(vendorLibrary).value_or(""));
        LineOptions options = ReadLineOptions(name, baud, framing, breakUs, direction, directionBeforeUs, directionAfterUs,
                                              reconnect, timeoutMs, fixedWindow, anyTransaction);
        const std::optional<std::string> pcapPath = PathOf(pcap);
        const std::optional<std::string> logPath = PathOf(log);
        py::gil_scoped_release release;
        return std::make_unique<Line>(std::move(options), pcapPath, logPath);
      },
      "name"_a, "backend"_a = "serial", "baud"_a = protocol::WindowLine.baud, "framing"_a = "8N2",
      "break_us"_a = protocol::WindowLine.breakTime.count(), "direction"_a = "auto", "direction_before_us"_a = 0,
      "direction_after_us"_a = 0, "reconnect"_a = 0, "timeout_ms"_a = py::none(), "fixed_window"_a = false,
      "any_transaction"_a = false, "pcap"_a = py::none(), "log"_a = py::none(), "vendor_library"_a = py::none(),
      R"(open(name, backend="serial", baud=250000, framing="8N2", break_us=1000, direction="auto", ...) -> Line

Opens an adapter as --device takes it: its description, a port name
(/dev/ttyUSB0), serial:NUMBER or usb:PATH. backend is "serial" (the system's
serial ports), "vendor" (the D2XX library; vendor_library= an absolute path)
or "simulated" (the built-in bus: "RS485 Simulator A" with devices 1..3).
reconnect: seconds an exchange waits for a lost adapter. timeout_ms: the wait
for a reply (by default 20 ms, longer at slow rates). pcap= and log= write the
capture and the JSON Lines log as --pcap and --log do.
Raises AdapterMissing, LineRefused or UsageError.)");

  m.def(
      "adapters",
      [](const std::string& backend, const py::object& vendorLibrary) {
        UseBackend(backend, PathOf(vendorLibrary).value_or(""));
        std::string error;
        std::vector<exchange::AdapterRow> rows = exchange::ListAdapters(ListingOfBackend(), &error);
        if (!error.empty()) throw DeviceError(error);
        py::list list;
        for (exchange::AdapterRow& row : rows) list.append(RowObject(std::move(row), exchange::AdapterFields()));
        return list;
      },
      "backend"_a = "serial", "vendor_library"_a = py::none(),
      "adapters(backend=\"serial\") -> list of Adapter\n\nThe adapters `list` lists: description, port, serial_number, "
      "usb_id, usb_path, driver.");
}

}  // namespace python
