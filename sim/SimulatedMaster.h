#pragma once
// Another master on a simulated bus: what an adapter that only listens hears
// there. The master polls each device of the bus in turn, and one address
// where nothing answers: a break, its request, and the device's answer as its
// answer rules say (its break and reply after the turnaround, unless the rule
// says otherwise), placed on the device's own clock, so a late answer comes
// in the middle of later polls. Whatever meets on the line (a late answer and
// a poll) collides there: the listener hears the characters that overlap
// garbled, with framing errors. Now and then a few bytes of noise cross the
// line, and on the bus's own devices (no table) a reply's checksum is
// spoiled, so every verdict of a capture shows up. Nothing here reads a
// clock: every call takes the time.
//
// The listener hears the traffic as the driver would hand it over, with exact
// marks and times: each take brings bytes that stood back to back on the line
// (never across a pause) up to the last one that has fully arrived, and the
// time that byte ended. At a line setting other than the bus's, the same
// traffic comes in garbled, with framing errors, as a wrong rate gives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "device/d2xx/Capture.h"
#include "sim/AnswerScheduler.h"
#include "sim/Bus.h"
#include "sim/DeviceModel.h"

namespace sim {

// One poll of the simulated master every this often.
inline constexpr std::chrono::microseconds MasterPollPeriod{10'000};
// The master's address, and the address it polls where no device is.
inline constexpr std::uint8_t MasterAddress = 0x00;
inline constexpr std::uint8_t AbsentAddress = 0x7F;
// Every this many replies one comes with a wrong checksum; every this many
// polls a little noise follows.
inline constexpr std::uint32_t SpoiledReplyEvery = 20;
inline constexpr std::uint32_t NoiseEvery = 50;

class SimulatedMaster {
 public:
  // The devices answer by `rules`; `spoilReplies`: every SpoiledReplyEvery-th
  // reply comes with a wrong checksum.
  SimulatedMaster(std::vector<AnswerRule> rules, TimePoint start, bool spoilReplies = true);

  // Moves what has arrived by `now` into `chunk` (appending): at most
  // `maxBytes` bytes, all of one stretch of back-to-back bytes, the break
  // before them as a mark; chunk.arrival is when the last of them ended.
  // `understood`: the listener's line setting is the bus's. False when
  // nothing has arrived.
  bool Take(TimePoint now, std::size_t maxBytes, bool understood, d2xx::CaptureChunk& chunk);
  // When the next byte or break is complete on the line.
  TimePoint NextReady();

  // Polls begun so far.
  std::uint64_t Polls() const { return polls_; }

 private:
  struct Stretch {
    bool breakBefore = false;
    std::chrono::microseconds breakLength{ByteTime};
    std::vector<std::uint8_t> bytes;
    // The first byte's start (the break ends there).
    TimePoint start{};
    std::size_t taken = 0;
    bool breakTaken = false;
    // Bytes two talkers sent at once, read with a framing error.
    std::vector<bool> collided;
  };

  // Plans the polls that begin by `until`.
  void PlanUntil(TimePoint until);
  void PlanPoll();
  // Puts a stretch on the line, in the order they start; the stretches it
  // meets become one with it.
  void Put(Stretch s);

  DeviceModel devices_;
  AnswerScheduler scheduler_;
  bool spoilReplies_;
  // The addresses polled in turn.
  std::vector<std::uint8_t> polled_;
  std::deque<Stretch> stretches_;
  TimePoint nextPoll_;
  std::uint64_t polls_ = 0;
  std::uint32_t replies_ = 0;
  std::uint8_t transaction_ = 0;
  std::size_t nextDevice_ = 0;
};

}  // namespace sim
