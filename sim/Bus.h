#pragma once
// The far side of one adapter: an RS-485 line with simulated devices on it, seen
// from the host. The host puts bytes on the line with the time it sent them;
// the devices' answers come back as bytes that become readable one by one, at
// the pace of the line. Nothing here reads a clock: every call takes the time,
// so the same model runs in-process, behind a pseudo-terminal, or in a test with
// a hand-driven clock. Calls are expected in time order. Not thread-safe.
//
// Timing: 250,000 baud, 8 data bits, 2 stop bits and the start bit make 11 bits,
// 44 us a byte. A device answers once the last byte of a request has left the
// line plus a short turnaround: first its break, which the host reads as one 0x00
// byte, then the reply frame. Each byte is readable when it has fully arrived,
// so a reply that takes longer than the host waits arrives only in part.
//
// Each device answers on its own clock (AnswerScheduler): a late device holds
// no other back. Answers of two devices that meet on the line overlap: the
// host reads both devices' bytes mixed, each when it has arrived, and neither
// reply comes through whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "protocol/Line.h"
#include "sim/AnswerScheduler.h"
#include "sim/Clock.h"
#include "sim/Device.h"

namespace sim {

// One byte on the line at 250,000 baud, 8N2.
inline constexpr std::chrono::microseconds ByteTime = protocol::WindowLine.ByteTime();
// From the end of a request to the start of the device's break.
inline constexpr std::chrono::microseconds Turnaround = DefaultTurnaround;
// What the host reads for a device's break.
inline constexpr std::uint8_t BreakByte = 0x00;

class Bus {
 public:
  Bus() = default;
  explicit Bus(std::span<const std::uint8_t> addresses);

  // Adds a device; an address that is already on the bus is not added twice.
  void AddDevice(std::uint8_t address);
  std::vector<std::uint8_t> Addresses() const;
  // Makes the device at `address` misbehave; false when there is none.
  bool SetFaults(std::uint8_t address, const DeviceFaults& faults);
  // The devices answer by a table instead: one device for each address a
  // rule serves, in place of those the bus had.
  void SetRules(std::vector<AnswerRule> rules);
  // The same with any device model (a table's, or a script's).
  void SetModel(DeviceModel model);
  // How often each rule of the table has matched (empty without a table).
  std::vector<std::uint64_t> RuleMatches() const;
  bool HasTable() const { return table_.has_value(); }
  // The rules the devices answer by: the table's, or one a device made from
  // its faults.
  std::vector<AnswerRule> Rules() const;
  // Answers that overlapped another device's on the line so far.
  std::uint64_t Overlaps() const { return scheduler_.Overlaps(); }
  // A 2-wire line: the host hears each byte it sends once the byte has left.
  void SetEcho(bool on) { echo_ = on; }
  // A line at another rate or framing: one character's time (ByteTime by
  // default).
  void SetByteTime(std::chrono::nanoseconds t) { byteTime_ = t; }
  std::chrono::nanoseconds CharacterTime() const { return byteTime_; }

  // The host starts sending `bytes` at `at` (or as soon as the line is free of
  // what it sent before). Every complete frame among them reaches the devices;
  // bytes before a start byte are noise and are skipped.
  void Feed(std::span<const std::uint8_t> bytes, TimePoint at);

  // The host released a break at `at`: a frame the devices were part-way
  // through receiving is dropped, and nothing it sends starts before `at`.
  void Break(TimePoint at);

  // Bytes from elsewhere on the line (noise, another master), readable from
  // `at` on, queued after everything already waiting.
  void Inject(std::span<const std::uint8_t> bytes, TimePoint at);

  // Bytes that have arrived by `now` and not been taken.
  std::size_t Available(TimePoint now) const;
  // Moves up to out.size() of the bytes that have arrived by `now` into `out`,
  // oldest first; returns how many.
  std::size_t Take(TimePoint now, std::span<std::uint8_t> out);
  // Moves every byte that has arrived by `now`.
  std::vector<std::uint8_t> TakeReady(TimePoint now);

  // When the next byte becomes readable; nothing when none is on its way.
  std::optional<TimePoint> NextReady() const;
  // Bytes queued, arrived or not.
  std::size_t Pending() const { return out_.size(); }

  // Drops everything queued and any part-received frame.
  void Clear();

 private:
  struct TimedByte {
    std::uint8_t value;
    TimePoint ready;
  };

  void Receive(std::uint8_t b, TimePoint end);
  void Deliver(TimePoint end);
  void Answer(const sim::Answer& answer, TimePoint end);
  // Keeps the queue in the order bytes become readable.
  void Insert(const TimedByte& b);

  std::vector<Device> devices_;
  std::optional<DeviceModel> table_;
  std::deque<TimedByte> out_;
  // The host's frame being received, and when the host's line is next free.
  std::vector<std::uint8_t> frame_;
  TimePoint hostLineFree_{};
  AnswerScheduler scheduler_;
  bool echo_ = false;
  std::chrono::nanoseconds byteTime_ = ByteTime;
};

}  // namespace sim
