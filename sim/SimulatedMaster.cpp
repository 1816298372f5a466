/*
 * Lays out a polling master's traffic as a queue of timed stretches and hands it to a listener
 * piece by piece. PlanPoll appends at the back, while Take consumes from the front and NextReady
 * looks there, both after planning ahead through PlanUntil. Progress is kept in the front
 * stretch's taken count and breakTaken flag, so a later call resumes where the last one stopped.
 */
#include "sim/SimulatedMaster.h"

#include <algorithm>
#include <array>

#include "protocol/Frame.h"
#include "sim/Device.h"

namespace sim {
namespace {

// The master's break before its request, and a device's before its reply.
constexpr std::chrono::microseconds MasterBreak{1000};
constexpr std::chrono::microseconds DeviceBreak{ByteTime};
// What the master asks: command 3, two data bytes.
constexpr std::uint8_t PollCommand = 0x03;

// A byte as a listener at the wrong rate makes it out.
std::uint8_t Garbled(std::uint8_t b) { return static_cast<std::uint8_t>(b * 37 + 11); }

}  // namespace

SimulatedMaster::SimulatedMaster(std::vector<std::uint8_t> devices, TimePoint start)
    : devices_(std::move(devices)), nextPoll_(start) {
  // Keeps the list non-empty, so the modulo in PlanPoll never divides by zero; devices 1 and 2
  // give the cycle 1, 2, 0x7F.
  devices_.push_back(AbsentAddress);
}

void SimulatedMaster::PlanPoll() {
  const std::uint8_t address = devices_[nextDevice_];
  nextDevice_ = (nextDevice_ + 1) % devices_.size();
  protocol::FrameHeader header;
  header.destination = address;
  header.source = MasterAddress;
  header.transaction = transaction_++;
  header.command = PollCommand;
  const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(polls_ & 0xFF), 0x01};

  Stretch request;
  request.breakBefore = true;
  request.start = nextPoll_ + MasterBreak;
  request.bytes = protocol::MakeFrame(header, data);
  const TimePoint requestEnd = request.start + ByteTime * static_cast<int>(request.bytes.size());
  // Copied before the move below, because the device's answer is worked out from these bytes.
  const std::vector<std::uint8_t> requestBytes = request.bytes;
  stretches_.push_back(std::move(request));

  TimePoint lineFree = requestEnd;
  if (address != AbsentAddress) {
    Stretch reply;
    reply.breakBefore = true;
    reply.start = requestEnd + Turnaround + DeviceBreak;
    reply.bytes = Device(address).Answer(requestBytes);
    if (++replies_ % SpoiledReplyEvery == 0 && !reply.bytes.empty()) reply.bytes.back() ^= 0x5A;
    lineFree = reply.start + ByteTime * static_cast<int>(reply.bytes.size());
    stretches_.push_back(std::move(reply));
  }
  if (++polls_ % NoiseEvery == 0) {
    Stretch noise;
    noise.start = lineFree + std::chrono::microseconds(2000);
    noise.bytes = {0x13, 0xA5, 0x02};
    stretches_.push_back(std::move(noise));
  }
  // Counts from the schedule, not from the end of the traffic, so reply length never shifts later
  // polls.
  nextPoll_ += MasterPollPeriod;
}

void SimulatedMaster::PlanUntil(TimePoint until) {
  while (stretches_.empty() || stretches_.back().start <= until) PlanPoll();
}

TimePoint SimulatedMaster::NextReady() {
  PlanUntil(nextPoll_);
  const Stretch& s = stretches_.front();
  if (s.breakBefore && !s.breakTaken) return s.start;
  return s.start + ByteTime * static_cast<int>(s.taken + 1);
}

bool SimulatedMaster::Take(TimePoint now, std::size_t maxBytes, bool understood, d2xx::CaptureChunk& chunk) {
  PlanUntil(now);
  // A finished stretch is dropped only on the next call, which keeps a chunk within one stretch.
  // One without bytes stays until its break is reported.
  while (!stretches_.empty() && stretches_.front().taken == stretches_.front().bytes.size() &&
         (!stretches_.front().breakBefore || stretches_.front().breakTaken)) {
    stretches_.pop_front();
  }
  PlanUntil(now);
  Stretch& s = stretches_.front();
  if (s.start > now) return false;
  const std::size_t at = chunk.bytes.size();
  bool took = false;
  if (s.breakBefore && !s.breakTaken) {
    chunk.marks.push_back({at, d2xx::CaptureMarkKind::Break});
    s.breakTaken = true;
    chunk.arrival = s.start;
    took = true;
  }
  const auto arrived = static_cast<std::size_t>((now - s.start) / ByteTime);
  const std::size_t ready = std::min(arrived, s.bytes.size());
  // The inner min stops the unsigned subtraction from wrapping if now is earlier than before. With
  // 7 bytes arrived, 4 taken and maxBytes 2, count is 2.
  const std::size_t count = std::min(ready - std::min(ready, s.taken), maxBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = s.bytes[s.taken + i];
    if (understood) {
      chunk.bytes.push_back(b);
    } else {
      // Counted from the stretch's start, so bytes 2, 5 and 8 are marked however the reads are
      // split.
      if ((s.taken + i) % 3 == 2) chunk.marks.push_back({chunk.bytes.size(), d2xx::CaptureMarkKind::FramingError});
      chunk.bytes.push_back(Garbled(b));
    }
  }
  s.taken += count;
  if (count > 0) {
    chunk.arrival = s.start + ByteTime * static_cast<int>(s.taken);
    took = true;
  }
  return took;
}

}  // namespace sim
