#pragma once
// Runs of exchanges: a list of requests, sent in turn (and repeated) to one
// adapter that stays open for the whole run. One exchange is a break (1 ms
// unless the line says otherwise), the frame, then either the fixed wait (the
// window, then read what waits) or polling until the reply is complete or the
// timeout passes.
//
// A run owns the device layer while it runs (D2XXUnit, its buffers and its
// error sink): one thread at a time. It may be made on one thread and stepped
// on another; Stop() may be called from any thread and takes effect once the
// exchange in progress is done. Device failures become records (verdict
// device-error, the box's exact text and reason in the record); the adapter is
// then closed and opened again for the next exchange. An adapter that is not
// there to open again is gone: one adapter-gone record, then a wait for the
// same adapter (adapter-back) or the end of the run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exchange/records/Record.h"
#include "exchange/records/Request.h"
#include "exchange/session/AdapterSession.h"
#include "exchange/session/Reconnect.h"
#include "protocol/Corruption.h"
#include "protocol/Frame.h"
#include "protocol/Line.h"
#include "protocol/Verdict.h"

namespace exchange {

enum class WaitMode : std::uint8_t {
  FixedWindow,    // as the window's Send: wait the window, then read what waits
  UntilComplete,  // poll until a whole frame arrived or the timeout passed
};

// The window's reply window.
inline constexpr std::chrono::milliseconds DefaultTimeout = protocol::WindowReplyWindow;

struct ExchangeSettings {
  WaitMode mode = WaitMode::UntilComplete;
  // The fixed window's length, or how long to poll for a complete reply.
  std::chrono::microseconds timeout = DefaultTimeout;
  // Devices that do not echo the transaction: a reply with another one than
  // the request's passes instead of failing as stale-reply. Every record says
  // whether the transaction was checked.
  bool anyTransaction = false;
  // The line the run sets at each open: rate, framing and the break before
  // each frame (none when zero).
  protocol::LineSetting line = protocol::WindowLine;
  // How the adapter's transmitter is switched on for a frame, and the
  // kernel mode's delays around it.
  protocol::Direction direction = protocol::Direction::Auto;
  std::chrono::microseconds directionBefore{0};
  std::chrono::microseconds directionAfter{0};
};

struct RunPlan {
  // Adapter description or typed port name, as the device box takes it.
  std::string device;
  // The requests, held whole; or, when `source` is set, read from there
  // instead (and `requests` is not used).
  std::vector<RunRequest> requests;
  std::shared_ptr<RequestSource> source;
  // How many times the whole list is sent.
  std::uint32_t repeat = 1;
  // Pause between two exchanges.
  std::chrono::milliseconds interval{0};
  // The first transaction number that "next" gives.
  std::uint8_t firstTransaction = 0;
  bool stopOnFail = false;
  ExchangeSettings settings;
  // How long a run waits for a lost adapter to come back (the same one: its
  // serial number, USB path or device); zero ends the run at once.
  std::chrono::seconds reconnect{0};
};

class Run {
 public:
  explicit Run(RunPlan plan);
  // Closes the adapter if the run left it open.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const RunPlan& Plan() const { return plan_; }
  // The run's requests: the plan's source, or its vector.
  RequestSource& Requests() { return *source_; }
  // Exchanges the plan asks for (requests times repeat): the requests read
  // so far until the list is read whole (PlannedKnown()).
  std::uint64_t Planned() const { return static_cast<std::uint64_t>(source_->Read()) * plan_.repeat; }
  bool PlannedKnown() const { return source_->Whole(); }
  std::uint64_t Done() const { return done_; }
  // The list could not be read further: the run ended there, with why
  // ("FILE:LINE:COLUMN: message"); empty otherwise.
  const std::string& ListFailure() const { return source_->Failure(); }

  // Does the next exchange and returns its record; nothing once the run is
  // over (every exchange done, stopped, or a failure with stopOnFail). The
  // adapter is opened by the first step and closed when the run is over.
  std::optional<Record> Step();
  bool Over() const;

  // Any thread: the run ends after the exchange in progress, and a pause
  // between exchanges ends at once.
  void Stop();
  bool StopRequested() const { return stop_.Stopped(); }

  // The adapter the run holds, for what frames cannot say (raw bytes written
  // and read between exchanges). A step opens it again if it was closed.
  AdapterSession& Session();

  // Steps to the end, handing each record to `onRecord`.
  void RunToEnd(const std::function<void(const Record&)>& onRecord);

  // The run ended because its adapter is gone: missing at the start (no
  // record then), or lost and not back in time. Why, on one line.
  bool AdapterGone() const { return gone_; }
  const std::string& GoneReason() const { return goneReason_; }
  // The run ended before its first exchange because the adapter's port
  // refused its line (a rate, a framing, a direction control it does not
  // have): what it refused and why, on one line; empty otherwise.
  const std::string& LineRefused() const { return lineRefused_; }
  // What the run has to tell besides its records (the rate the adapter
  // makes when it is not the one asked for, a device refused as another),
  // each once; taken by the caller.
  std::vector<std::string> TakeNotices();
  // Hands each notice to `sink` as soon as it is found instead, on the
  // thread that steps the run: a refusal found while the run waits for its
  // lost adapter is told then, not once the wait is over.
  void OnNotice(std::function<void(const std::string&)> sink) { noticeSink_ = std::move(sink); }

 private:
  struct Device;

  void Finish();
  // The request of the next exchange, on to the next pass at the list's end;
  // nothing when the list is over (every pass done, or it failed to read).
  const RunRequest* NextRequest();
  // The request's expectations as its records keep them, made once (for
  // the first requests of a list; later ones each time).
  std::shared_ptr<const protocol::Expectations> KeptExpectations(std::size_t requestIndex,
                                                                 const protocol::Expectations& expect);
  bool WaitInterval();
  bool WaitFor(std::chrono::steady_clock::duration d);
  // Opens the adapter (after an outage, the same one by what picks it alone)
  // and sets the line; the first failure is in the capture's sink. Other: it
  // opened, but is not the adapter the run began on; Refused: its port
  // refused the line (why in refusal_).
  AdapterOpen OpenAdapter(bool afterOutage);
  // After a failure: whether the adapter is still there (opened again).
  bool StillThere();
  std::optional<Record> WaitForAdapter();
  Record AdapterEvent(protocol::Verdict verdict, std::shared_ptr<const DeviceFailure> failure);
  void Notice(std::string text);

  RunPlan plan_;
  std::shared_ptr<const std::string> adapter_;
  std::shared_ptr<RequestSource> source_;
  // Where the run is in the list: the pass and the request within it.
  std::uint32_t pass_ = 0;
  std::size_t index_ = 0;
  bool listOver_ = false;
  std::uint64_t done_ = 0;
  std::uint8_t nextTransaction_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  std::unique_ptr<Device> device_;
  std::vector<std::shared_ptr<const protocol::Expectations>> kept_;
  bool gone_ = false;
  std::string goneReason_;
  std::string lineRefused_;
  // The line has been set once: a refusal after that is a failed exchange.
  bool lineTaken_ = false;
  // Lost and waited for, since then.
  std::optional<std::chrono::steady_clock::time_point> lostAt_;
  std::vector<std::string> notices_;
  std::function<void(const std::string&)> noticeSink_;
  // The last refusal: another device under the adapter's name, or the line.
  std::string refusal_;

  StopSignal stop_;
};

}  // namespace exchange
