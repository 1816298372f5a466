#include "device/d2xx/DirectedLine.h"

#include <algorithm>
#include <thread>

namespace d2xx {
namespace {

std::uint32_t WholeMilliseconds(std::uint32_t us) { return (us + 999) / 1000; }

}  // namespace

Result DirectedLine::SetDirection(const DirectionSetting& setting) {
  if (kernelOn_ && setting.mode != DirectionMode::Kernel) {
    if (Result off = line_.SetRs485({}); !off.Ok()) return off;
    kernelOn_ = false;
  }
  transmitting_ = false;
  setting_ = {};
  switch (setting.mode) {
    case DirectionMode::Auto: return status::Ok;
    case DirectionMode::Kernel: {
      // The kernel counts its delays in whole milliseconds.
      const Rs485Mode mode{true, true, WholeMilliseconds(setting.delayBeforeUs), WholeMilliseconds(setting.delayAfterUs)};
      Result set = line_.SetRs485(mode);
      if (!set.Ok()) {
        return {set.status, "--direction kernel: the port's driver (" + driver_ +
                                ") has no RS-485 mode: " + set.detail +
                                ". With RTS wired to the transceiver's driver enable, use --direction rts"};
      }
      kernelOn_ = true;
      setting_ = setting;
      return status::Ok;
    }
    case DirectionMode::Rts:
    case DirectionMode::RtsInverted: {
      setting_ = setting;
      // The port comes up with RTS raised: the transceiver would hold the
      // bus until the first frame.
      Result idle = line_.SetRts(setting.mode == DirectionMode::RtsInverted);
      if (!idle.Ok()) {
        setting_ = {};
        return {idle.status, "--direction " + std::string(setting.mode == DirectionMode::Rts ? "rts" : "rts-inverted") +
                                 ": the port's driver (" + driver_ + ") cannot set RTS: " + idle.detail};
      }
      return status::Ok;
    }
  }
  return status::InvalidParameter;
}

Result DirectedLine::TransmitterOn() {
  if (!RtsMode() || transmitting_) return status::Ok;
  if (Result on = line_.SetRts(setting_.mode == DirectionMode::Rts); !on.Ok()) return on;
  transmitting_ = true;
  if (setting_.delayBeforeUs > 0) Pause(std::chrono::microseconds(setting_.delayBeforeUs));
  return status::Ok;
}

Result DirectedLine::TransmitterOff() {
  if (!RtsMode() || !transmitting_) return status::Ok;
  if (setting_.delayAfterUs > 0) Pause(std::chrono::microseconds(setting_.delayAfterUs));
  transmitting_ = false;
  return line_.SetRts(setting_.mode == DirectionMode::RtsInverted);
}

Result DirectedLine::Failed(Result why) {
  TransmitterOff();  // the step's own failure is the one to tell
  return why;
}

void DirectedLine::Pause(std::chrono::nanoseconds t) const {
  if (sleep_) sleep_(t);
  else std::this_thread::sleep_for(t);
}

void DirectedLine::WaitSent(std::chrono::steady_clock::time_point writeStart, DWORD count) {
  bool empty = false;
  if (!line_.TransmitterEmpty(empty).Ok()) {
    // No word from the driver. A USB adapter's drain may return as soon as
    // the chip holds the bytes, before they are on the wire: the frame
    // cannot be out before its line time from the write's start, and the
    // last character may still be in the shift register for one more.
    const auto out = writeStart + characterTime_ * (static_cast<std::int64_t>(count) + 1);
    const auto left = out - std::chrono::steady_clock::now();
    if (left > std::chrono::nanoseconds::zero()) Pause(left);
    return;
  }
  const std::chrono::nanoseconds bound =
      std::max<std::chrono::nanoseconds>(TransmitterPollMinimum, TransmitterPollCharacters * characterTime_);
  const long maxPolls = static_cast<long>(bound / TransmitterPollPeriod);
  const auto start = std::chrono::steady_clock::now();
  for (long polls = 0; !empty && polls < maxPolls && std::chrono::steady_clock::now() - start < bound; ++polls) {
    Pause(TransmitterPollPeriod);
    if (!line_.TransmitterEmpty(empty).Ok()) return;
  }
}

Result DirectedLine::SetBreakOn() {
  if (Result on = TransmitterOn(); !on.Ok()) return on;
  if (Result set = line_.SetBreak(true); !set.Ok()) return Failed(set);
  return status::Ok;
}

Result DirectedLine::SetBreakOff() {
  if (Result set = line_.SetBreak(false); !set.Ok()) return Failed(set);
  return status::Ok;
}

Result DirectedLine::Write(const std::uint8_t* data, DWORD count, DWORD& written) {
  if (!RtsMode()) return line_.Write(data, count, written);
  if (Result on = TransmitterOn(); !on.Ok()) {
    written = 0;
    return on;
  }
  const auto writeStart = std::chrono::steady_clock::now();
  if (Result sent = line_.Write(data, count, written); !sent.Ok()) return Failed(sent);
  if (Result drained = line_.Drain(); !drained.Ok()) return Failed(drained);
  WaitSent(writeStart, written);
  return TransmitterOff();
}

void DirectedLine::Release() {
  if (kernelOn_) line_.SetRs485({});
  kernelOn_ = false;
  if (RtsMode() && transmitting_) TransmitterOff();
  setting_ = {};
}

}  // namespace d2xx
