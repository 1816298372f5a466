/*
 * Makes up the traffic of another master on the bus and plays it to a listener. PlanPoll lays out
 * one poll at a time as stretches (request, reply, now and then noise), and Put keeps them in
 * order of start, merging those that overlap. Take plans up to the present, drops stretches
 * already heard and hands out what has arrived, while NextReady tells when to ask again. Times
 * come from the caller, and a stretch remembers how much of it was taken, so a later merge must
 * leave that part alone.
 */
#include "sim/SimulatedMaster.h"

#include <algorithm>
#include <array>

#include "protocol/Frame.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// The master's break before its request (a device's is a character long).
constexpr std::chrono::microseconds MasterBreak{1000};
// What the master asks: command 3, two data bytes.
constexpr std::uint8_t PollCommand = 0x03;

// A byte as a listener at the wrong rate makes it out.
std::uint8_t Garbled(std::uint8_t b) { return static_cast<std::uint8_t>(b * 37 + 11); }

// Where a stretch takes the line: from its break through its last byte.
TimePoint Lead(const auto& s) { return s.breakBefore ? s.start - s.breakLength : s.start; }
// `start` is the time of the first byte, after any break, so the break adds nothing here.
TimePoint End(const auto& s) { return s.start + ByteTime * static_cast<int>(s.bytes.size()); }

}  // namespace

// `polled_` is filled from `devices_`, so `devices_` has to be declared before it in the class.
SimulatedMaster::SimulatedMaster(std::vector<AnswerRule> rules, TimePoint start, bool spoilReplies)
    : devices_(std::move(rules)), spoilReplies_(spoilReplies), polled_(devices_.Addresses()), nextPoll_(start) {
  // The extra address also keeps the list from being empty, which the modulo in PlanPoll depends
  // on.
  polled_.push_back(AbsentAddress);
}

void SimulatedMaster::PlanPoll() {
  const std::uint8_t address = polled_[nextDevice_];
  nextDevice_ = (nextDevice_ + 1) % polled_.size();
  protocol::FrameHeader header;
  header.destination = address;
  header.source = MasterAddress;
  header.transaction = transaction_++;
  header.command = PollCommand;
  const std::array<std::uint8_t, 2> data{static_cast<std::uint8_t>(polls_ & 0xFF), 0x01};

  Stretch request;
  request.breakBefore = true;
  request.breakLength = MasterBreak;
  request.start = nextPoll_ + MasterBreak;
  request.bytes = protocol::MakeFrame(header, data);
  const TimePoint requestEnd = End(request);
  // The answer and the request's end are worked out before Put() takes the request's bytes away.
  const Answer answer = devices_.Respond(request.bytes);
  Put(std::move(request));

  TimePoint lineFree = requestEnd;
  if (answer.outcome == Answer::Outcome::Answered && !answer.bytes.empty()) {
    Stretch reply;
    reply.breakBefore = answer.sendBreak;
    reply.bytes = answer.bytes;
    // The reply's break takes one character of the slot: 10 bytes with a break reserve 11 byte
    // times.
    const auto characters = static_cast<int>(reply.bytes.size() + (reply.breakBefore ? 1 : 0));
    const AnswerSlot slot = scheduler_.Place(answer.device, requestEnd, answer.delay, ByteTime * characters);
    reply.start = reply.breakBefore ? slot.start + reply.breakLength : slot.start;
    if (spoilReplies_ && ++replies_ % SpoiledReplyEvery == 0) reply.bytes.back() ^= 0x5A;
    lineFree = slot.end;
    Put(std::move(reply));
  }
  // Noise has no break and may run into the next request; Put() then merges them.
  if (++polls_ % NoiseEvery == 0) {
    Stretch noise;
    noise.start = lineFree + std::chrono::microseconds(2000);
    noise.bytes = {0x13, 0xA5, 0x02};
    Put(std::move(noise));
  }
  // Counted from the last poll's start, not from the end of its reply, so a late reply can fall on
  // the next request.
  nextPoll_ += MasterPollPeriod;
}

void SimulatedMaster::Put(Stretch s) {
  s.collided.resize(s.bytes.size());
  for (auto it = stretches_.begin(); it != stretches_.end();) {
    // Stretches that only touch, one ending just as the other begins, do not collide.
    if (!(Lead(*it) < End(s) && Lead(s) < End(*it))) {
      ++it;
      continue;
    }
    // The earlier keeps its place (and what the listener took of it); the
    // later's characters fall on its own, a break as a character held low.
    // On a line either talker pulls low, both send a 0 bit where one does.
    Stretch first = std::move(*it);
    Stretch second = std::move(s);
    // The one that leads becomes the first, unless the listener has already taken part of the
    // other, whose place and count must then hold.
    if (Lead(second) < Lead(first) && first.taken == 0 && !first.breakTaken) std::swap(first, second);
    std::vector<std::pair<std::uint8_t, bool>> chars;
    // Rounds up to whole characters: if a byte took 44 us, a 1000 us break would be 23 of them.
    if (second.breakBefore) chars.resize((second.breakLength + ByteTime - 1us) / ByteTime, {0x00, true});
    for (std::size_t k = 0; k < second.bytes.size(); ++k) chars.emplace_back(second.bytes[k], second.collided[k]);
    const auto lead = Lead(second) - first.start;
    for (std::size_t k = 0; k < chars.size(); ++k) {
      // A character falls on the byte its middle lies in: starting 1.8 byte times in, its middle
      // is at 2.3, so it hits byte 2.
      const auto at = lead + ByteTime * static_cast<int>(k) + ByteTime / 2;
      if (at < Clock::duration::zero()) continue;  // under the first's own break
      const auto i = static_cast<std::size_t>(at / ByteTime);
      if (i >= first.bytes.size()) {
        first.bytes.push_back(chars[k].first);
        first.collided.push_back(chars[k].second);
      } else if (i >= first.taken) {
        // Both talkers' zeros win, so 0xF0 and 0x3C give 0x30. Bytes the listener already has are
        // not changed.
        first.bytes[i] &= chars[k].first;
        first.collided[i] = true;
      }
    }
    // The merged stretch may now reach further, so it goes on to be checked against the rest of
    // the list.
    s = std::move(first);
    it = stretches_.erase(it);
  }
  const auto at = std::upper_bound(stretches_.begin(), stretches_.end(), s.start,
                                   [](TimePoint t, const Stretch& x) { return t < x.start; });
  stretches_.insert(at, std::move(s));
}

// Ends because each poll moves `nextPoll_` on, and leaves at least one stretch for the callers to
// look at.
void SimulatedMaster::PlanUntil(TimePoint until) {
  // Every stretch of a poll starts after the poll begins.
  while (stretches_.empty() || nextPoll_ <= until) PlanPoll();
}

TimePoint SimulatedMaster::NextReady() {
  PlanUntil(nextPoll_);
  const Stretch& s = stretches_.front();
  if (s.breakBefore && !s.breakTaken) return s.start;
  // A byte is ready when its last bit is in: with 2 taken, the third is complete 3 byte times
  // after the start.
  return s.start + ByteTime * static_cast<int>(s.taken + 1);
}

// Serves one stretch per call and adds to `chunk` without clearing it. False means nothing new was
// complete by `now`.
bool SimulatedMaster::Take(TimePoint now, std::size_t maxBytes, bool understood, d2xx::CaptureChunk& chunk) {
  PlanUntil(now);
  while (!stretches_.empty() && stretches_.front().taken == stretches_.front().bytes.size() &&
         (!stretches_.front().breakBefore || stretches_.front().breakTaken)) {
    stretches_.pop_front();
  }
  // Dropping heard stretches may have emptied the list, and front() below needs one.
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
  // Whole bytes only: 2.9 byte times after the start, 2 have arrived.
  const auto arrived = static_cast<std::size_t>((now - s.start) / ByteTime);
  const std::size_t ready = std::min(arrived, s.bytes.size());
  // The inner min keeps the unsigned subtraction from wrapping. With 5 ready, 3 taken and room for
  // 10, this gives 2.
  const std::size_t count = std::min(ready - std::min(ready, s.taken), maxBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = s.taken + i;
    const std::uint8_t b = s.bytes[k];
    // Counting by place in the stretch marks the same bytes (2, 5, 8) however the reads divide it.
    if (s.collided[k] || (!understood && k % 3 == 2)) {
      chunk.marks.push_back({chunk.bytes.size(), d2xx::CaptureMarkKind::FramingError});
    }
    chunk.bytes.push_back(understood ? b : Garbled(b));
  }
  s.taken += count;
  if (count > 0) {
    // The time the last byte taken was complete, not the time of the read.
    chunk.arrival = s.start + ByteTime * static_cast<int>(s.taken);
    took = true;
  }
  return took;
}

}  // namespace sim
