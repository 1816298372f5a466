/*
 * Turns the host's bytes into timed device answers. Feed gives each byte the time it leaves the
 * line, Receive gathers frames, Deliver asks the table or the devices, and Answer has the
 * scheduler place the result and queues its bytes. What the host can read sits in out_, sorted by
 * ready time, and the reading methods rely on that order.
 */
#include "sim/Bus.h"

#include <algorithm>

#include "protocol/Frame.h"

namespace sim {

Bus::Bus(std::span<const std::uint8_t> addresses) {
  for (const std::uint8_t a : addresses) AddDevice(a);
}

void Bus::AddDevice(std::uint8_t address) {
  const bool present =
      std::any_of(devices_.begin(), devices_.end(), [&](const Device& d) { return d.Address() == address; });
  if (!present) devices_.emplace_back(address);
}

bool Bus::SetFaults(std::uint8_t address, const DeviceFaults& faults) {
  for (Device& d : devices_) {
    if (d.Address() != address) continue;
    d.SetFaults(faults);
    return true;
  }
  return false;
}

void Bus::SetRules(std::vector<AnswerRule> rules) { SetModel(DeviceModel(std::move(rules))); }

void Bus::SetModel(DeviceModel model) {
  // The loop below reads the addresses from table_, so this comes first. devices_ then only lists
  // them; Deliver takes the answers from table_.
  table_.emplace(std::move(model));
  devices_.clear();
  for (const std::uint8_t a : table_->Addresses()) devices_.emplace_back(a);
}

std::vector<std::uint64_t> Bus::RuleMatches() const { return table_ ? table_->Matches() : std::vector<std::uint64_t>{}; }

std::vector<AnswerRule> Bus::Rules() const {
  if (table_) return table_->Rules();
  std::vector<AnswerRule> rules;
  for (const Device& d : devices_) rules.push_back(RuleOf(d.Address(), d.Faults()));
  return rules;
}

std::vector<std::uint8_t> Bus::Addresses() const {
  std::vector<std::uint8_t> result;
  for (const Device& d : devices_) result.push_back(d.Address());
  return result;
}

void Bus::Feed(std::span<const std::uint8_t> bytes, TimePoint at) {
  // At 44 us a byte, three bytes fed at 0 end at 44, 88 and 132; a second call at 100 starts at
  // 132.
  TimePoint t = std::max(at, hostLineFree_);
  for (const std::uint8_t b : bytes) {
    t += byteTime_;
    // The echo goes before anything this byte makes a device say.
    if (echo_) Insert({b, t});
    Receive(b, t);
  }
  hostLineFree_ = t;
}

void Bus::Break(TimePoint at) {
  frame_.clear();
  hostLineFree_ = std::max(hostLineFree_, at);
}

void Bus::Receive(std::uint8_t b, TimePoint end) {
  if (frame_.empty()) {
    if (b == protocol::FrameStart) frame_.push_back(b);
    return;
  }
  // This byte is the length. A length of 0 would never equal the growing size, so the frame would
  // go on swallowing bytes.
  if (frame_.size() == protocol::LengthOffset && b < protocol::MinFrameLength) {
    // No frame is that short: resynchronise on the next start byte.
    frame_.clear();
    if (b == protocol::FrameStart) frame_.push_back(b);
    return;
  }
  frame_.push_back(b);
  if (frame_.size() == frame_[protocol::LengthOffset]) Deliver(end);
}

void Bus::Deliver(TimePoint end) {
  if (table_) {
    Answer(table_->Respond(frame_), end);
  } else {
    for (Device& d : devices_) Answer(d.Respond(frame_), end);
  }
  // Cleared only now, since the answers above are made from frame_.
  frame_.clear();
}

void Bus::Answer(const sim::Answer& answer, TimePoint end) {
  // A no-reply fault counts as Answered but has no bytes; it must not take a place on the line.
  if (answer.outcome != sim::Answer::Outcome::Answered || answer.bytes.empty()) return;
  // The break takes one character: 10 reply bytes make 11, or 484 us at 44 us each, and the last
  // put lands on slot.end.
  const std::size_t size = answer.bytes.size() + (answer.sendBreak ? 1 : 0);
  const AnswerSlot slot =
      scheduler_.Place(answer.device, end, answer.delay, byteTime_ * static_cast<std::int64_t>(size));
  TimePoint t = slot.start;
  const auto put = [&](std::uint8_t b) {
    t += byteTime_;
    Insert({b, t});
  };
  if (answer.sendBreak) put(BreakByte);
  for (const std::uint8_t b : answer.bytes) put(b);
}

void Bus::Insert(const TimedByte& b) {
  // upper_bound puts a byte after those with the same time, so equal ones keep their order.
  const auto at = std::upper_bound(out_.begin(), out_.end(), b.ready,
                                   [](TimePoint ready, const TimedByte& x) { return ready < x.ready; });
  out_.insert(at, b);
}

void Bus::Inject(std::span<const std::uint8_t> bytes, TimePoint at) {
  // Keeps the queue in arrival order.
  const TimePoint ready = out_.empty() ? at : std::max(at, out_.back().ready);
  for (const std::uint8_t b : bytes) out_.push_back({b, ready});
}

std::size_t Bus::Available(TimePoint now) const {
  // Ready times never decrease along the queue.
  const auto firstLater =
      std::partition_point(out_.begin(), out_.end(), [&](const TimedByte& b) { return b.ready <= now; });
  return static_cast<std::size_t>(firstLater - out_.begin());
}

std::size_t Bus::Take(TimePoint now, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(Available(now), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = out_[i].value;
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::vector<std::uint8_t> Bus::TakeReady(TimePoint now) {
  std::vector<std::uint8_t> bytes(Available(now));
  Take(now, bytes);
  return bytes;
}

std::optional<TimePoint> Bus::NextReady() const {
  if (out_.empty()) return std::nullopt;
  // The front is the earliest; its time may already have passed.
  return out_.front().ready;
}

void Bus::Clear() {
  out_.clear();
  frame_.clear();
  scheduler_.Clear();
}

}  // namespace sim
