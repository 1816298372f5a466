#include "python/Serve.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchange/lists/AddressList.h"
#include "exchange/lists/DeviceTable.h"
#include "exchange/records/Limits.h"
#include "exchange/serve/PtyLine.h"
#include "exchange/serve/Serve.h"
#include "exchange/serve/ServeFields.h"
#include "exchange/session/AdapterSession.h"
#include "exchange/session/Reconnect.h"
#include "python/Backends.h"
#include "python/Errors.h"
#include "python/Frames.h"
#include "python/Outputs.h"
#include "python/Rows.h"

namespace py = pybind11;

namespace python {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long one step of the serve reads at most, so a stop comes on time.
constexpr auto StepSlice = std::chrono::milliseconds(20);
constexpr char DefaultAddresses[] = "1-3";
// What the handler's answers are called in the records and the summary.
constexpr char HandlerRuleName[] = "handler";

std::uint32_t Bounded(const char* name, long long value, std::uint32_t min, std::uint32_t max) {
  if (value < min || value > max) {
    throw UsageError(std::string(name) + ": expected a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not " + std::to_string(value));
  }
  return static_cast<std::uint32_t>(value);
}

// What a handler returns: the reply's fields (the request's own where left
// out, as `same` in a device table), its turnaround and its fault.
struct Reply {
  sim::AnswerRule rule;

  Reply(std::optional<long long> command, std::optional<long long> extension, const std::optional<py::bytes>& data,
        std::optional<long long> delayUs, const std::optional<std::string>& fault) {
    if (command) rule.replyCommand = static_cast<std::uint8_t>(Bounded("command", *command, 0, 255));
    if (extension) rule.replyExtension = static_cast<std::uint16_t>(Bounded("extension", *extension, 0, 65535));
    if (data) {
      const std::string d = *data;
      if (d.size() > protocol::MaxDataBytes) {
        throw UsageError("data: a frame holds at most " + std::to_string(protocol::MaxDataBytes) +
                         " data bytes, not " + std::to_string(d.size()));
      }
      rule.replyData = std::vector<std::uint8_t>(d.begin(), d.end());
    }
    if (delayUs) rule.delay = std::chrono::microseconds(Bounded("delay_us", *delayUs, 0, exchange::MaxDelayUs));
    if (fault) {
      std::string error;
      const std::optional<sim::Fault> f = sim::ParseFault(*fault, error);
      if (!f) throw UsageError("fault: " + error);
      rule.fault = *f;
    }
  }
};

class Served {
 public:
  Served(const std::optional<std::string>& device, const std::string& backend, py::object handler,
         const std::optional<std::string>& table, const py::object& addresses, exchange::ServeSettings settings,
         const std::optional<std::string>& log, long long reconnect)
      : handler_(std::move(handler)), log_(log), reconnect_(Bounded("reconnect", reconnect, 0, 86'400)) {
    sim::DeviceModel model = ModelOf(table, addresses);
    addresses_ = model.Addresses();
    if (device && backend == "simulated") {
      // On the simulated bus the model answers in the master's own calls:
      // no line, no thread of its own, and no records (the master's
      // exchanges are them).
      if (log) throw UsageError("log: a device on the simulated bus keeps no records; the line's log= has its exchanges");
      where_ = *device;
      busDevice_ = std::make_unique<SimulatedBusDevice>(*device, std::move(model));
      return;
    }
    std::string error;
    std::unique_ptr<exchange::ServeLine> line;
    if (device) {
      hold_ = std::make_unique<AdapterHold>(*device);
      where_ = *device;
      line = exchange::OpenAdapterLine(*device, settings.line, error);
      if (!line) throw AdapterMissing(*device + ": cannot open the adapter: " + error);
    } else {
      line = exchange::OpenPtyLine(where_, error);
      if (!line) throw UsageError("serve: no pseudo-terminal: " + error);
      // A terminal carries no break: its 00 byte stands for one.
      settings.sendBreak = true;
    }
    server_ = std::make_unique<exchange::Server>(settings, std::move(line), std::move(model));
    thread_ = std::thread([this] { Loop(); });
  }
  ~Served() {
    try {
      Stop(false);
    } catch (const std::exception&) {
      // Dropped without a with block: its failure has nobody to go to.
    }
  }

  const std::string& Path() const { return where_; }
  const std::vector<std::uint8_t>& Addresses() const { return addresses_; }
  bool Running() const { return thread_.joinable() || busDevice_; }

  py::list Records() {
    OnALine("records");
    std::vector<exchange::ServeRecord> copy;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      copy = records_;
    }
    py::list list;
    for (exchange::ServeRecord& r : copy) list.append(RowObject(std::move(r), exchange::ServeRecordFields()));
    return list;
  }

  std::string Summary() {
    OnALine("summary");
    if (Running()) throw UsageError("summary: the serve is still going; stop it first");
    return server_->SummaryText();
  }

  // Ends the serve: answers not yet due are recorded as stopped. Raises what
  // the handler raised, or why the serve ended, when `raise`.
  void Stop(bool raise = true) {
    if (thread_.joinable()) {
      stop_.Stop();
      py::gil_scoped_release release;
      thread_.join();
    }
    hold_.reset();
    busDevice_.reset();
    if (!raise) return;
    if (handlerError_) {
      py::error_already_set error = std::move(*handlerError_);
      handlerError_.reset();
      throw error;
    }
    if (!failure_.empty()) {
      const std::string why = std::exchange(failure_, {});
      throw AdapterGone(why);
    }
  }

 private:
  void OnALine(const char* call) const {
    if (!server_) {
      throw UsageError(std::string(call) + ": a device on the simulated bus keeps no records of its own; the line's "
                       "exchanges tell what it answered");
    }
  }

  sim::DeviceModel ModelOf(const std::optional<std::string>& table, const py::object& addresses) {
    if (table && !handler_.is_none()) throw UsageError("serve: a handler or a table, not both");
    if (table) {
      if (!addresses.is_none()) throw UsageError("serve: the table names its addresses");
      return sim::DeviceModel(exchange::ReadDeviceTable(*table).rules);
    }
    std::vector<std::uint8_t> served;
    if (addresses.is_none()) {
      if (handler_.is_none()) {
        served = *exchange::ParseAddressList(DefaultAddresses);
      } else {
        // A handler answers for every address it does not return None for.
        served.resize(256);
        std::iota(served.begin(), served.end(), std::uint8_t{0});
      }
    } else if (py::isinstance<py::str>(addresses)) {
      const std::string text = addresses.cast<std::string>();
      const std::optional<std::vector<std::uint8_t>> list = exchange::ParseAddressList(text);
      if (!list) throw UsageError("addresses: expected addresses and ranges such as 1-3,7, not '" + text + "'");
      served = *list;
    } else {
      for (const py::handle a : addresses) served.push_back(static_cast<std::uint8_t>(Bounded("addresses", a.cast<long long>(), 0, 255)));
    }
    if (handler_.is_none()) return sim::DeviceModel(sim::EchoRules(served));
    sim::AnswerRule rule;
    rule.comment = HandlerRuleName;
    return sim::DeviceModel(served, [this](const protocol::FrameView& request) { return Ask(request); }, rule);
  }

  // On the serve's thread: the handler's answer to one request.
  std::optional<sim::ScriptedAnswer> Ask(const protocol::FrameView& request) {
    py::gil_scoped_acquire gil;
    if (handlerError_) return std::nullopt;
    try {
      const py::object answer = handler_(FrameObject(request.bytes));
      if (answer.is_none()) return std::nullopt;
      if (py::isinstance<Reply>(answer)) return sim::ScriptedAnswer{answer.cast<const Reply&>().rule, std::nullopt};
      if (py::isinstance<py::bytes>(answer) || py::isinstance<py::bytearray>(answer)) {
        const std::string bytes = py::bytes(answer);
        return sim::ScriptedAnswer{sim::AnswerRule{}, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
      }
      throw UsageError("handler: expected rs485.Reply, bytes or None, not " + py::repr(answer).cast<std::string>());
    } catch (py::error_already_set& e) {
      handlerError_ = std::move(e);
    } catch (const UsageError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
      handlerError_ = py::error_already_set();
    }
    stop_.Stop();
    return std::nullopt;
  }

  void Keep(std::vector<exchange::ServeRecord>& batch) {
    if (batch.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (exchange::ServeRecord& r : batch) {
      try {
        log_.Write(exchange::JsonRowOf(exchange::ServeRecordFields(), r));
      } catch (const UsageError& e) {
        if (failure_.empty()) failure_ = e.what();
        stop_.Stop();
      }
      records_.push_back(std::move(r));
    }
    batch.clear();
  }

  void Loop() {
    std::vector<exchange::ServeRecord> batch;
    std::string error;
    while (!stop_.Stopped()) {
      const bool ok = server_->Step(SteadyClock::now() + StepSlice, batch, error);
      Keep(batch);
      if (ok) continue;
      server_->LineLost(batch);
      Keep(batch);
      const std::chrono::seconds wait = server_->MayComeBack() ? reconnect_ : std::chrono::seconds(0);
      std::string why;
      const bool back = exchange::WaitForAdapter(
          SteadyClock::now(), wait, [&] { return server_->Reopen(why); },
          [this](SteadyClock::duration d) { return stop_.WaitFor(d); });
      if (!back) {
        if (!stop_.Stopped()) {
          const std::lock_guard<std::mutex> lock(mutex_);
          failure_ = where_ + ": the adapter is gone: " + error + exchange::NotBackText(wait);
        }
        break;
      }
    }
    server_->Finish(batch);
    Keep(batch);
  }

  py::object handler_;
  RecordLog log_;
  std::chrono::seconds reconnect_;
  std::unique_ptr<AdapterHold> hold_;
  std::unique_ptr<SimulatedBusDevice> busDevice_;
  std::vector<std::uint8_t> addresses_;
  std::string where_;
  std::unique_ptr<exchange::Server> server_;
  exchange::StopSignal stop_;
  std::mutex mutex_;
  std::vector<exchange::ServeRecord> records_;
  std::string failure_;
  std::optional<py::error_already_set> handlerError_;
  std::thread thread_;
};

}  // namespace

void BindServe(py::module_& m) {
  using namespace pybind11::literals;
  py::class_<Reply>(m, "Reply",
                    "A served device's answer: the reply's command, extension and data (the request's own where left "
                    "out), its turnaround delay_us (default 100), and a fault as a device table writes it "
                    "(no-reply, bad-checksum, partial:N, late:MS, noise:N, wrong-transaction, wrong-from, echo-only).")
      .def(py::init<std::optional<long long>, std::optional<long long>, const std::optional<py::bytes>&,
                    std::optional<long long>, const std::optional<std::string>&>(),
           py::kw_only(), "command"_a = py::none(), "extension"_a = py::none(), "data"_a = py::none(),
           "delay_us"_a = py::none(), "fault"_a = py::none());

  py::class_<Served>(m, "Served", "A device stand-in, serving on its own thread until stop() or the with block's end.")
      .def_property_readonly("path", &Served::Path, "Where it serves: the pseudo-terminal's port, or the adapter.")
      .def_property_readonly("addresses", &Served::Addresses, "The addresses served.")
      .def_property_readonly("running", &Served::Running)
      .def("records", &Served::Records, "Every request heard so far, as `serve` records it (outcome, rule, reply, "
                                        "turnaround_us, ...).")
      .def("summary", &Served::Summary, "The summary `serve` ends with: outcomes, addresses, commands, faults, rules.")
      .def("stop", [](Served& s) { s.Stop(); }, "Stops serving; raises what the handler raised, if it did.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Served& s, const py::object& type, const py::object&, const py::object&) {
        // An exception of the with block goes first; the handler's after.
        s.Stop(type.is_none());
      });

  m.def(
      "serve",
      [](const std::optional<std::string>& name, const py::object& handler, const py::object& table,
         const py::object& addresses, const std::string& backend, long long baud, const std::string& framing,
         long long breakUs, long long queue, const py::object& log, long long reconnect,
         const py::object& vendorLibrary) {
        if (name) UseBackend(backend, PathOf(vendorLibrary).value_or(""));
        exchange::ServeSettings settings;
        settings.line.baud = Bounded("baud", baud, exchange::limits::Baud.min, exchange::limits::Baud.max);
        const std::optional<protocol::Framing> f = protocol::ParseFraming(framing);
        if (!f) throw UsageError("framing: expected data bits (7 or 8), parity (N, E, O, M or S) and stop bits (1 or 2), such as 8N1, not '" + framing + "'");
        protocol::ApplyFraming(settings.line, *f);
        settings.line.breakTime = std::chrono::microseconds(Bounded("break_us", breakUs, 0, exchange::limits::BreakUs.max));
        settings.sendBreak = settings.line.breakTime.count() > 0;
        settings.maxQueued = Bounded("queue", queue, 1, 100'000);
        return std::make_unique<Served>(name, backend, handler, PathOf(table), addresses, settings, PathOf(log),
                                        reconnect);
      },
      "name"_a, "handler"_a = py::none(), py::kw_only(), "table"_a = py::none(), "addresses"_a = py::none(),
      "backend"_a = "serial", "baud"_a = protocol::WindowLine.baud, "framing"_a = "8N2",
      "break_us"_a = protocol::WindowLine.breakTime.count(), "queue"_a = 64, "log"_a = py::none(),
      "reconnect"_a = 86'400, "vendor_library"_a = py::none(),
      R"(serve(name, handler=None, *, table=None, addresses=None, ...) -> Served

Stands in for devices, as `serve` does: on the adapter `name`, or with None on
a pseudo-terminal of its own (.path). With backend="simulated", `name` is a
simulated adapter ("RS485 Simulator A") and the device takes the place of the
devices on its bus until stopped: a line opened there talks to it (it keeps
no records() or summary() then; the line's exchanges are its record). handler(request) gets each whole request
to a served address as an rs485.Frame and returns an rs485.Reply, raw bytes
(put on the line after a break), or None (silence: no-rule). It may keep
state. Without a handler: a device table (table=, as serve --table) or the
simulated devices' echo (addresses=, default "1-3"). log= appends every
request heard as JSON Lines, as --log does. Use it as a context manager.)");
}

}  // namespace python
