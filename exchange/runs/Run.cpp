#include "exchange/runs/Run.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#include "device/D2XXUnit.h"
#include "device/ExactSleep.h"
#include "exchange/records/FirstFailure.h"
#include "exchange/runs/ReplyTiming.h"
#include "protocol/Corruption.h"
#include "protocol/Reply.h"

namespace exchange {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The device's break as the adapter reads it.
constexpr std::uint8_t BreakByte = 0x00;

// Whether `bytes` are what a 2-wire adapter hears of our own request so far:
// break bytes, then the request's first bytes (and break bytes after it).
bool IsEchoSoFar(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> request) {
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] == BreakByte) ++i;
  std::size_t k = 0;
  while (i < bytes.size() && k < request.size() && bytes[i] == request[k]) ++i, ++k;
  if (k > 0 && k == request.size()) {
    while (i < bytes.size() && bytes[i] == BreakByte) ++i;
  }
  return i == bytes.size();
}

// Requests whose expectations are made once and kept for every pass.
constexpr std::size_t KeptExpectationsMax = 65536;

// How long a stop may wait for the reply wait in progress.
constexpr auto StopLatency = std::chrono::milliseconds(20);
// Reads of what waits before an exchange, at most.
constexpr int DrainRounds = 4;

std::int32_t Micros(SteadyClock::duration d) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::chrono::duration_cast<microseconds>(d).count(), 0,
                                                             std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The adapter as the run holds it, and the scratch space of an exchange.
struct Run::Device {
  explicit Device(const RunPlan& plan)
      : session(plan.device, plan.settings.line,
                DriverDirection(plan.settings.direction, plan.settings.directionBefore, plan.settings.directionAfter)) {}
  // Known once opened: a later failure to open is a lost adapter, not a
  // missing one.
  AdapterSession session;
  std::vector<std::uint8_t> received;
  Arrivals arrivals;
};

Run::Run(RunPlan plan)
    : plan_(std::move(plan)),
      adapter_(std::make_shared<const std::string>(plan_.device)),
      source_(plan_.source ? plan_.source : std::make_shared<RequestSpan>(plan_.requests)),
      nextTransaction_(plan_.firstTransaction),
      device_(std::make_unique<Device>(plan_)) {
  device_->received.reserve(protocol::MaxReplyStream);
}

Run::~Run() { Finish(); }

std::shared_ptr<const protocol::Expectations> Run::KeptExpectations(std::size_t requestIndex,
                                                                    const protocol::Expectations& expect) {
  if (expect == protocol::Expectations{}) return nullptr;
  // A pointer a request for the first ones; a long list's later requests
  // make theirs each time rather than hold one for every row.
  if (requestIndex >= KeptExpectationsMax) return std::make_shared<const protocol::Expectations>(expect);
  if (kept_.size() <= requestIndex) kept_.resize(requestIndex + 1);
  if (!kept_[requestIndex]) kept_[requestIndex] = std::make_shared<const protocol::Expectations>(expect);
  return kept_[requestIndex];
}

const RunRequest* Run::NextRequest() {
  const RunRequest* request = source_->At(index_);
  if (!request && index_ > 0 && source_->Failure().empty()) {
    // The list's end: the next pass, if the plan has one.
    if (pass_ + 1 >= plan_.repeat) return nullptr;
    ++pass_;
    index_ = 0;
    request = source_->At(index_);
  }
  return request;
}

bool Run::Over() const {
  return finished_ || listOver_ || stop_.Stopped() || (source_->Whole() && done_ >= Planned()) ||
         (plan_.stopOnFail && failed_);
}

void Run::Stop() { stop_.Stop(); }

AdapterSession& Run::Session() { return device_->session; }

bool Run::WaitInterval() {
  if (plan_.interval.count() <= 0) return !stop_.Stopped();
  return WaitFor(plan_.interval);
}

bool Run::WaitFor(std::chrono::steady_clock::duration d) { return stop_.WaitFor(d); }

std::vector<std::string> Run::TakeNotices() { return std::exchange(notices_, {}); }

void Run::Notice(std::string text) {
  if (noticeSink_) noticeSink_(text);
  else notices_.push_back(std::move(text));
}

AdapterOpen Run::OpenAdapter(bool afterOutage) {
  AdapterSession& session = device_->session;
  const AdapterOpened opened = afterOutage ? session.Reopen() : session.Open();
  if (opened.result == AdapterOpen::Other) {
    if (opened.refusal != refusal_) Notice(opened.refusal);
    refusal_ = opened.refusal;
  }
  if (opened.result == AdapterOpen::Refused) refusal_ = opened.refusal;
  if (opened.result != AdapterOpen::Yes) return opened.result;
  lineTaken_ = true;
  const std::uint32_t baud = session.Capabilities().baud;
  if (baud != session.Line().baud) {
    Notice("the adapter makes " + std::to_string(baud) + " baud, the nearest it has to " +
           std::to_string(session.Line().baud));
  }
  if (const std::optional<protocol::LineSetting>& devices = session.Capabilities().devicesLine) {
    if (std::string notice = DevicesLineNotice(session.Line(), baud, *devices); !notice.empty()) Notice(std::move(notice));
  }
  return AdapterOpen::Yes;
}

bool Run::StillThere() {
  FirstFailure quiet;
  AdapterSession& session = device_->session;
  const AdapterOpen opened = OpenAdapter(false);
  if (opened == AdapterOpen::Yes) return true;
  // A line setting it refuses is no outage (the exchange's record says so),
  // nor is an open that failed for another reason than its absence.
  session.Close();
  return opened == AdapterOpen::Failed || opened == AdapterOpen::Refused;
}

Record Run::AdapterEvent(protocol::Verdict verdict, std::shared_ptr<const DeviceFailure> failure) {
  ExchangeResult result;
  result.timeMs = NowMs();
  result.adapter = adapter_;
  result.failure = std::move(failure);
  Record record = MakeRecord(result);
  record.judgement = {};
  record.judgement.verdict = verdict;
  record.index = static_cast<std::uint32_t>(done_);
  record.requestIndex = static_cast<std::uint32_t>(index_);
  return record;
}

std::optional<Record> Run::WaitForAdapter() {
  const auto lost = *lostAt_;
  const auto reopen = [&] {
    FirstFailure quiet;
    if (OpenAdapter(true) == AdapterOpen::Yes) return true;
    device_->session.Close();
    return false;
  };
  if (!stop_.Stopped() && exchange::WaitForAdapter(lost, plan_.reconnect, reopen, [this](auto d) { return WaitFor(d); })) {
    const auto gap = SteadyClock::now() - lost;
    lostAt_.reset();
    Record back = AdapterEvent(protocol::Verdict::AdapterBack,
                               std::make_shared<const DeviceFailure>(DeviceFailure{AdapterBackText(gap), {}}));
    back.wallUs = Micros(gap);
    return back;
  }
  if (!stop_.Stopped()) {
    gone_ = true;
    goneReason_ = plan_.device + ": the adapter is gone" + NotBackText(plan_.reconnect);
  }
  Finish();
  return std::nullopt;
}

void Run::Finish() {
  if (finished_) return;
  finished_ = true;
  if (device_) device_->session.Close();
}

void Run::RunToEnd(const std::function<void(const Record&)>& onRecord) {
  while (std::optional<Record> record = Step()) onRecord(*record);
}

std::optional<Record> Run::Step() {
  if (Over()) {
    Finish();
    return std::nullopt;
  }
  if (lostAt_) return WaitForAdapter();
  const RunRequest* next = NextRequest();
  if (!next) {
    listOver_ = true;
    Finish();
    return std::nullopt;
  }
  if (done_ > 0 && !WaitInterval()) {
    Finish();
    return std::nullopt;
  }
  const std::size_t requestIndex = index_;
  const RunRequest& request = *next;
  protocol::FrameHeader header = request.header;
  header.transaction = request.transaction ? *request.transaction : nextTransaction_++;

  // The wall clock and the steady one read together: the steady times of
  // the exchange are put on the wall clock from here, to the microsecond.
  const auto wallBegan = std::chrono::system_clock::now();
  const auto began = SteadyClock::now();
  const std::int64_t timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(wallBegan.time_since_epoch()).count();
  const std::size_t built = protocol::BuildFrameInto(D2XXUnit::OutBuffer, header, request.data);
  // A frame broken on purpose goes out as asked, and is what the record holds.
  const protocol::CorruptedFrame broken =
      request.corrupt ? protocol::Corrupt(std::span(D2XXUnit::OutBuffer).first(built), *request.corrupt)
                      : protocol::CorruptedFrame{};
  std::vector<std::uint8_t> sent = broken.first;
  sent.insert(sent.end(), broken.rest.begin(), broken.rest.end());
  if (request.corrupt) std::copy(sent.begin(), sent.end(), D2XXUnit::OutBuffer.begin());
  const std::size_t length = request.corrupt ? sent.size() : built;
  const std::span<const std::uint8_t> frame = std::span(D2XXUnit::OutBuffer).first(length);
  std::uint32_t dropped = 0;

  Device& dev = *device_;
  dev.received.clear();
  dev.arrivals.clear();
  FirstFailure capture;
  // The received bytes decoded, once they are decoded as they stand.
  std::optional<protocol::DecodedReply> decoded;
  SteadyClock::time_point writeStart{};
  SteadyClock::time_point writeDone{};
  bool missingAtOpen = false;
  bool refusedAtOpen = false;
  const protocol::LineSetting& line = plan_.settings.line;

  // Each step stops at the first failed call: what follows it would only
  // fail in turn.
  const auto exchange = [&] {
    using D2XXUnit::InBuffer;
    using D2XXUnit::OutBuffer;
    AdapterSession& session = dev.session;
    if (!session.IsOpen()) {
      const AdapterOpen opened = OpenAdapter(false);
      missingAtOpen = opened == AdapterOpen::Missing || opened == AdapterOpen::Other;
      refusedAtOpen = opened == AdapterOpen::Refused;
      if (opened != AdapterOpen::Yes) return;
    }
    if (line.breakTime.count() > 0 && broken.sendBreak && !session.Break(line.breakTime)) return;
    // A late answer to an earlier request belongs to it, not to this one:
    // what waits now is dropped, right before the frame goes out, and
    // counted in the record.
    dropped += session.DrainInput(DrainRounds);
    if (capture.Failed()) return;
    writeStart = SteadyClock::now();
    if (broken.gap.count() > 0) {
      session.WriteOut(static_cast<std::uint32_t>(broken.first.size()));
      if (capture.Failed()) return;
      device::SleepExactly(broken.gap);
      std::copy(broken.rest.begin(), broken.rest.end(), OutBuffer.begin());
      session.WriteOut(static_cast<std::uint32_t>(broken.rest.size()));
      std::copy(sent.begin(), sent.end(), OutBuffer.begin());
    } else {
      session.WriteOut(static_cast<std::uint32_t>(length));
    }
    if (capture.Failed()) return;
    writeDone = SteadyClock::now();

    // A reply cannot begin before our request has reached the device: bytes
    // read sooner, but our own echo and break bytes, are the tail of an
    // earlier exchange. They are dropped as they come (and counted), and the
    // wait goes on for this request's reply. Only a line with a line time
    // tells; a pseudo-terminal has none.
    const auto floor = session.Capabilities().lineTime ? writeStart + std::chrono::duration_cast<SteadyClock::duration>(line.LineTime(length))
                                   : SteadyClock::time_point{};
    const auto deadline = writeDone + plan_.settings.timeout;
    while (true) {
      const std::size_t room = protocol::MaxReplyStream - dev.received.size();
      if (room == 0) {
        // Nothing more is taken in; the window is still waited out.
        std::this_thread::sleep_until(deadline);
        return;
      }
      // One blocking wait until bytes come in or the window ends: the thread
      // sleeps in the driver, however busy the line or the machine. A long
      // timeout is waited in slices, so a stop ends it soon.
      const std::uint32_t waiting = session.WaitForReceive(std::min(deadline, SteadyClock::now() + StopLatency));
      if (capture.Failed()) return;
      if (stop_.Stopped()) return;
      if (waiting > 0) {
        // What waits had come by the moment the wait told of it.
        const auto at = SteadyClock::now();
        const std::uint32_t n = session.Read(static_cast<std::uint32_t>(std::min<std::size_t>(waiting, room)));
        if (capture.Failed()) return;
        dev.received.insert(dev.received.end(), InBuffer.begin(), InBuffer.begin() + n);
        decoded.reset();
        // Read before the floor: so was everything before it.
        if (at < floor && !IsEchoSoFar(dev.received, frame)) {
          dropped += static_cast<std::uint32_t>(dev.received.size());
          dev.received.clear();
          dev.arrivals.clear();
        } else {
          dev.arrivals.emplace_back(dev.received.size(), at);
        }
      }
      const auto now = SteadyClock::now();
      if (plan_.settings.mode == WaitMode::UntilComplete && !decoded && !dev.received.empty()) {
        decoded = protocol::DecodeReply(dev.received, frame);
        if (decoded->state == protocol::ReplyState::Frame) return;
      }
      if (now >= deadline) return;
    }
  };
  exchange();

  if (missingAtOpen && !dev.session.Known()) {
    // Not there at the start: nothing to wait for, and no exchange made.
    gone_ = true;
    const std::shared_ptr<const DeviceFailure> failure = capture.Take();
    goneReason_ = failure->detail.empty() ? failure->text : failure->text + ": " + failure->detail;
    Finish();
    return std::nullopt;
  }
  if (refusedAtOpen && !lineTaken_) {
    // The port will not take the line: no exchange can be made on it.
    lineRefused_ = refusal_;
    Finish();
    return std::nullopt;
  }
  std::shared_ptr<const DeviceFailure> failure;
  if (capture.Failed()) failure = capture.Take();
  else if (refusedAtOpen) failure = std::make_shared<const DeviceFailure>(DeviceFailure{refusal_, {}});
  else if (missingAtOpen) failure = std::make_shared<const DeviceFailure>(DeviceFailure{"another device has its name", refusal_});
  bool gone = missingAtOpen;
  if (failure && !gone) {
    // Closed now; opened again at once to tell a failed call from an
    // adapter that is no longer there.
    gone = dev.session.Known() && !StillThere();
  }

  // What came back, whole: what the line carried, whatever the verdict.
  const protocol::DecodedReply heard = decoded ? *decoded : protocol::DecodeReply(dev.received, frame);
  const bool whole = heard.state == protocol::ReplyState::Frame;
  const auto character = std::chrono::duration_cast<SteadyClock::duration>(line.LineTime(1));
  // On a line without a line time bytes may come all at once: each is
  // bounded by its own read only.
  const SteadyClock::duration spacing =
      dev.session.Capabilities().lineTime ? character : SteadyClock::duration::zero();
  const auto endedBy = [&](std::size_t at) { return EndedBy(dev.arrivals, at, spacing); };
  const std::size_t frameEnd = std::size_t{heard.frameAt} + heard.frameLength;
  const auto deadline = writeDone + plan_.settings.timeout;
  // A reply that was whole only after the timeout is late, however soon the
  // thread woke to read it: it is judged by what had come by the timeout, as
  // it would have been had the thread woken on time.
  std::optional<protocol::DecodedReply> judged = heard;
  if (whole && !failure && endedBy(frameEnd - 1) > deadline) {
    const std::size_t inTime = ComeBy(dev.arrivals, dev.received.size(), deadline, spacing);
    judged = protocol::DecodeReply(std::span(dev.received).first(inTime), frame);
  }

  ExchangeResult result;
  result.timeMs = timeMs;
  result.adapter = adapter_;
  result.request = frame;
  result.received = dev.received;
  result.expect = request.expect;
  result.kept = KeptExpectations(requestIndex, request.expect);
  if (plan_.settings.anyTransaction) result.expect.staleCheck = false;
  result.failure = failure;
  if (!request.corrupt) result.requestHeader = header;
  result.decoded = judged;
  Record record = MakeRecord(result);
  if (gone) {
    // One record for the outage, and the request is made again once the
    // adapter is back.
    record.judgement = {};
    record.judgement.verdict = protocol::Verdict::AdapterGone;
    record.index = static_cast<std::uint32_t>(done_);
    record.requestIndex = static_cast<std::uint32_t>(requestIndex);
    record.wallUs = Micros(SteadyClock::now() - began);
    if (!request.transaction) --nextTransaction_;
    lostAt_ = SteadyClock::now();
    return record;
  }
  record.index = static_cast<std::uint32_t>(done_);
  record.requestIndex = static_cast<std::uint32_t>(requestIndex);
  record.droppedBefore = dropped;
  if (request.corrupt) record.corruption = protocol::CorruptionText(*request.corrupt);

  // The first reply byte is the first one after our echo; the reply is
  // complete when its frame's last byte is in.
  const auto firstAt = [&](std::size_t count) -> std::int32_t {
    for (const auto& [have, at] : dev.arrivals) {
      if (have >= count) return Micros(at - writeDone);
    }
    return NotSeen;
  };
  record.firstByteUs = firstAt(std::size_t{record.reply.echoEnd} + 1);
  if (whole) record.completeUs = Micros(endedBy(frameEnd - 1) - writeDone);
  record.timeoutUs = Micros(plan_.settings.timeout);

  // Where the bytes were on the line, for a capture: each begins a
  // character before it had ended.
  if (writeDone != SteadyClock::time_point{}) {
    const auto startOf = [&](std::size_t at) { return Micros(endedBy(at) - character - writeStart); };
    record.line.requestUs = std::chrono::duration_cast<microseconds>(wallBegan.time_since_epoch() + (writeStart - began)).count();
    record.line.breakBefore = line.breakTime.count() > 0 && broken.sendBreak;
    if (dev.received.size() > heard.echoEnd) record.line.receivedUs = startOf(heard.echoEnd);
    if (whole || heard.state == protocol::ReplyState::Partial) record.line.frameUs = startOf(heard.frameAt);
    if (whole && heard.after > 0) record.line.afterUs = startOf(frameEnd);
  }

  record.wallUs = Micros(SteadyClock::now() - began);
  ++done_;
  ++index_;
  if (!record.Passed()) failed_ = true;
  if (Over()) Finish();
  return record;
}

}  // namespace exchange
