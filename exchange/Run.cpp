#include "exchange/Run.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "device/D2XXUnit.h"
#include "protocol/Reply.h"

namespace exchange {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr std::int32_t BaudDivisor = protocol::WindowDivisor;
constexpr microseconds BreakTime = protocol::WindowLine.breakTime;
// The OS wakes a sleeping thread this late at worst on a quiet machine; the
// last stretch of a wait is spent awake so the break stays 1 ms.
constexpr microseconds WakeSlack{150};
// Reads of what waits before an exchange, at most.
constexpr int DrainRounds = 4;

void SleepFor(microseconds d) {
  const auto until = SteadyClock::now() + d;
  if (d > WakeSlack) std::this_thread::sleep_for(d - WakeSlack);
  while (SteadyClock::now() < until) std::this_thread::yield();
}

std::int32_t Micros(SteadyClock::duration d) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::chrono::duration_cast<microseconds>(d).count(), 0,
                                                             std::numeric_limits<std::int32_t>::max()));
}

// While it lives, the error boxes of this thread's driver calls are taken down
// here: the first one of an exchange is its failure. Other threads (the
// window's) keep showing theirs.
class FailureCapture {
 public:
  FailureCapture() {
    previous_ = D2XXUnit::SetThreadErrorSink([this](const D2XXUnit::ErrorBox& box) {
      if (!first_) first_ = DeviceFailure{box.text, box.detail};
    });
  }
  ~FailureCapture() { D2XXUnit::SetThreadErrorSink(std::move(previous_)); }
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;

  bool Failed() const { return first_.has_value(); }
  std::shared_ptr<const DeviceFailure> Take() {
    auto failure = std::make_shared<const DeviceFailure>(std::move(*first_));
    first_.reset();
    return failure;
  }

 private:
  D2XXUnit::ErrorSink previous_;
  std::optional<DeviceFailure> first_;
};

}  // namespace

// The adapter as the run holds it, and the scratch space of an exchange.
struct Run::Device {
  bool open = false;
  std::vector<std::uint8_t> received;
  // When the received bytes grew: (count so far, time).
  std::vector<std::pair<std::size_t, SteadyClock::time_point>> arrivals;
};

Run::Run(RunPlan plan)
    : plan_(std::move(plan)),
      adapter_(std::make_shared<const std::string>(plan_.device)),
      planned_(static_cast<std::uint64_t>(plan_.requests.size()) * plan_.repeat),
      nextTransaction_(plan_.firstTransaction),
      device_(std::make_unique<Device>()) {
  device_->received.reserve(protocol::MaxReplyStream);
}

Run::~Run() { Finish(); }

bool Run::Over() const {
  return finished_ || stop_.load() || done_ >= planned_ || (plan_.stopOnFail && failed_);
}

void Run::Stop() {
  {
    std::lock_guard lock(stopMutex_);
    stop_.store(true);
  }
  stopped_.notify_all();
}

bool Run::WaitInterval() {
  if (plan_.interval.count() <= 0) return !stop_.load();
  std::unique_lock lock(stopMutex_);
  return !stopped_.wait_for(lock, plan_.interval, [this] { return stop_.load(); });
}

void Run::Finish() {
  if (finished_) return;
  finished_ = true;
  if (device_ && device_->open) {
    FailureCapture capture;
    D2XXUnit::CloseDevice();
    device_->open = false;
  }
}

void Run::RunToEnd(const std::function<void(const Record&)>& onRecord) {
  while (std::optional<Record> record = Step()) onRecord(*record);
}

std::optional<Record> Run::Step() {
  if (Over()) {
    Finish();
    return std::nullopt;
  }
  if (done_ > 0 && !WaitInterval()) {
    Finish();
    return std::nullopt;
  }
  const std::size_t requestIndex = static_cast<std::size_t>(done_ % plan_.requests.size());
  const RunRequest& request = plan_.requests[requestIndex];
  protocol::FrameHeader header = request.header;
  header.transaction = request.transaction ? *request.transaction : nextTransaction_++;

  const std::int64_t timeMs = NowMs();
  const auto began = SteadyClock::now();
  const std::size_t length = protocol::BuildFrameInto(D2XXUnit::OutBuffer, header, request.data);
  const std::span<const std::uint8_t> frame = std::span(D2XXUnit::OutBuffer).first(length);
  std::uint32_t dropped = 0;

  Device& dev = *device_;
  dev.received.clear();
  dev.arrivals.clear();
  FailureCapture capture;
  SteadyClock::time_point writeDone{};

  // Each step stops at the first failed call: what follows it would only
  // fail in turn.
  const auto exchange = [&] {
    using namespace D2XXUnit;
    if (!dev.open) {
      Open_USB_Device_By_Device_Description(plan_.device);
      if (capture.Failed()) return;
      dev.open = true;
      SetDeviceDivisor(BaudDivisor);
      if (capture.Failed()) return;
      WordLength = d2xx::EightDataBits;
      StopBits = d2xx::TwoStopBits;
      Parity = d2xx::NoParity;
      SetDeviceDataCharacteristics();
      if (capture.Failed()) return;
    }
    SetDeviceBreakOn();
    if (capture.Failed()) return;
    SleepFor(BreakTime);
    SetDeviceBreakOff();
    if (capture.Failed()) return;
    // A late answer to an earlier request belongs to it, not to this one:
    // what waits now is dropped, right before the frame goes out, and
    // counted in the record. A few rounds at most: a device that never stops
    // talking must not keep the run here.
    for (int round = 0; round < DrainRounds; ++round) {
      GetDeviceQueueStatus();
      if (capture.Failed()) return;
      if (RxQueueCount == 0) break;
      const std::uint32_t n = ReadDevice(RxQueueCount);
      if (capture.Failed()) return;
      if (n == 0) break;
      dropped += n;
    }
    WriteDevice(static_cast<std::uint32_t>(length));
    if (capture.Failed()) return;
    writeDone = SteadyClock::now();

    const auto deadline = writeDone + plan_.settings.timeout;
    while (true) {
      const std::size_t room = protocol::MaxReplyStream - dev.received.size();
      if (room == 0) {
        // Nothing more is taken in; the window is still waited out.
        std::this_thread::sleep_until(deadline);
        return;
      }
      // One blocking wait until bytes come in or the window ends: the thread
      // sleeps in the driver, however busy the line or the machine.
      WaitDeviceQueueStatus(deadline);
      if (capture.Failed()) return;
      if (RxQueueCount > 0) {
        const std::uint32_t n = ReadDevice(static_cast<std::uint32_t>(std::min<std::size_t>(RxQueueCount, room)));
        if (capture.Failed()) return;
        dev.received.insert(dev.received.end(), InBuffer.begin(), InBuffer.begin() + n);
        dev.arrivals.emplace_back(dev.received.size(), SteadyClock::now());
      }
      const auto now = SteadyClock::now();
      if (plan_.settings.mode == WaitMode::UntilComplete &&
          protocol::DecodeReply(dev.received, frame).state == protocol::ReplyState::Frame) {
        return;
      }
      if (now >= deadline) return;
    }
  };
  exchange();

  ExchangeResult result;
  result.timeMs = timeMs;
  result.adapter = adapter_;
  result.request = frame;
  result.received = dev.received;
  result.expect = request.expect;
  if (plan_.settings.anyTransaction) result.expect.staleCheck = false;
  if (capture.Failed()) {
    result.failure = capture.Take();
    // Closed now and opened again for the next exchange.
    if (dev.open) {
      D2XXUnit::CloseDevice();
      dev.open = false;
    }
  }
  Record record = MakeRecord(result);
  record.index = static_cast<std::uint32_t>(done_);
  record.requestIndex = static_cast<std::uint32_t>(requestIndex);
  record.droppedBefore = dropped;

  // The first reply byte is the first one after our echo; the reply is
  // complete when its frame's last byte is in.
  const auto firstAt = [&](std::size_t count) -> std::int32_t {
    for (const auto& [have, at] : dev.arrivals) {
      if (have >= count) return Micros(at - writeDone);
    }
    return NotSeen;
  };
  record.firstByteUs = firstAt(std::size_t{record.reply.echoEnd} + 1);
  if (record.reply.state == protocol::ReplyState::Frame) {
    record.completeUs = firstAt(std::size_t{record.reply.frameAt} + record.reply.frameLength);
  }

  record.wallUs = Micros(SteadyClock::now() - began);
  ++done_;
  if (!record.Passed()) failed_ = true;
  if (Over()) Finish();
  return record;
}

}  // namespace exchange
