/*
 * Places each answer no earlier than its device is free, and marks it when it crosses another
 * device's answer.
 */
#include "sim/AnswerScheduler.h"

#include <algorithm>

namespace sim {

AnswerSlot AnswerScheduler::Place(std::uint8_t device, TimePoint heard, std::chrono::nanoseconds delay,
                                  std::chrono::nanoseconds length) {
  // What has left the line by now can meet no later answer.
  std::erase_if(onLine_, [&](const OnLine& a) { return a.end <= heard; });
  AnswerSlot slot;
  // With the device busy until 1500 us, a request heard at 200 with a delay of 1000 starts at
  // 1500, not 1200.
  slot.start = std::max(heard + std::chrono::duration_cast<Clock::duration>(delay), deviceFree_[device]);
  slot.end = slot.start + std::chrono::duration_cast<Clock::duration>(length);
  slot.overlaps = std::any_of(onLine_.begin(), onLine_.end(), [&](const OnLine& a) {
    // Ends are exclusive, so back-to-back answers do not overlap.
    return a.device != device && a.start < slot.end && slot.start < a.end;
  });
  if (slot.overlaps) ++overlaps_;
  deviceFree_[device] = slot.end;
  onLine_.push_back({device, slot.start, slot.end});
  return slot;
}

void AnswerScheduler::Clear() {
  deviceFree_.fill(TimePoint{});
  onLine_.clear();
}

}  // namespace sim
