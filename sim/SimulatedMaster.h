#pragma once
// Another master on a simulated bus: what an adapter that only listens hears
// there. The master polls each device of the bus in turn, and one address
// where nothing answers: a break, its request, and after the turnaround the
// device's break and reply. Now and then a reply's checksum is spoiled and a
// few bytes of noise cross the line, so every verdict of a capture shows up.
// Nothing here reads a clock: every call takes the time.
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
#include "sim/Bus.h"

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
  SimulatedMaster(std::vector<std::uint8_t> devices, TimePoint start);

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
    std::vector<std::uint8_t> bytes;
    // The first byte's start (the break ends there).
    TimePoint start{};
    std::size_t taken = 0;
    bool breakTaken = false;
  };

  // Plans the next poll, so the stretches reach past `until`.
  void PlanUntil(TimePoint until);
  void PlanPoll();

  std::vector<std::uint8_t> devices_;
  std::deque<Stretch> stretches_;
  TimePoint nextPoll_;
  std::uint64_t polls_ = 0;
  std::uint32_t replies_ = 0;
  std::uint8_t transaction_ = 0;
  std::size_t nextDevice_ = 0;
};

}  // namespace sim
