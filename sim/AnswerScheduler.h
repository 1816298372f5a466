#pragma once
// When the devices' answers go on the line: one clock per device. The device
// model says what a device answers and how long after the request; here that
// answer gets its place in time. A device answers its requests in the order
// they came, each once its own previous answer has left the line; another
// device never holds it back. A late answer is simply later. Two devices'
// answers that are on the line at the same moment overlap there, as they
// would on a real bus, and the overlap is counted.
//
// The simulated bus, a device behind a pseudo-terminal and a served device
// all place their answers here. No clock: the caller says when the request
// ended. Places are asked for in the order the requests were heard.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/Clock.h"

namespace sim {

struct AnswerSlot {
  // When its first character (the break, where it has one) starts, and when
  // its last has left the line.
  TimePoint start{};
  TimePoint end{};
  // Another device's answer is on the line during some of it.
  bool overlaps = false;
};

class AnswerScheduler {
 public:
  // The place of `device`'s answer to a request whose last byte ended at
  // `heard`: `delay` after it, or once the device's own previous answer has
  // left the line, whichever is later. `length` is its time on the line.
  AnswerSlot Place(std::uint8_t device, TimePoint heard, std::chrono::nanoseconds delay,
                   std::chrono::nanoseconds length);

  // Answers placed so far that overlapped another device's.
  std::uint64_t Overlaps() const { return overlaps_; }

  // The line starts afresh: every answer placed is forgotten (the count stays).
  void Clear();

 private:
  struct OnLine {
    std::uint8_t device;
    TimePoint start;
    TimePoint end;
  };

  // When each device's own last answer leaves the line.
  std::array<TimePoint, 256> deviceFree_{};
  // Answers that may still be on the line when the next request is heard.
  std::vector<OnLine> onLine_;
  std::uint64_t overlaps_ = 0;
};

}  // namespace sim
