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

std::vector<std::uint8_t> Bus::Addresses() const {
  std::vector<std::uint8_t> result;
  for (const Device& d : devices_) result.push_back(d.Address());
  return result;
}

void Bus::Feed(std::span<const std::uint8_t> bytes, TimePoint at) {
  TimePoint t = std::max(at, hostLineFree_);
  for (const std::uint8_t b : bytes) {
    t += byteTime_;
    // The echo goes before anything this byte makes a device say.
    if (echo_) out_.push_back({b, out_.empty() ? t : std::max(t, out_.back().ready)});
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
  for (const Device& d : devices_) {
    const std::vector<std::uint8_t> reply = d.Answer(frame_);
    if (reply.empty()) continue;
    const TimePoint start = std::max(end + Turnaround + d.Faults().delay, deviceLineFree_);
    const std::uint8_t breakByte[] = {BreakByte};
    Queue(breakByte, start);
    Queue(reply, deviceLineFree_);
  }
  frame_.clear();
}

void Bus::Queue(std::span<const std::uint8_t> bytes, TimePoint start) {
  TimePoint t = start;
  for (const std::uint8_t b : bytes) {
    t += byteTime_;
    out_.push_back({b, t});
  }
  deviceLineFree_ = std::max(deviceLineFree_, t);
}

void Bus::Inject(std::span<const std::uint8_t> bytes, TimePoint at) {
  // Keeps the queue in arrival order.
  const TimePoint ready = out_.empty() ? at : std::max(at, out_.back().ready);
  for (const std::uint8_t b : bytes) out_.push_back({b, ready});
  if (!bytes.empty()) deviceLineFree_ = std::max(deviceLineFree_, ready);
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
  return out_.front().ready;
}

void Bus::Clear() {
  out_.clear();
  frame_.clear();
}

}  // namespace sim
