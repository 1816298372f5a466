#include "exchange/runs/ReplyTiming.h"

#include <algorithm>

namespace exchange {

SteadyTime EndedBy(const Arrivals& arrivals, std::size_t at, std::chrono::steady_clock::duration character) {
  auto bound = SteadyTime::max();
  for (const auto& [have, when] : arrivals) {
    if (have > at) bound = std::min(bound, when - character * static_cast<std::int64_t>(have - 1 - at));
  }
  return bound;
}

std::size_t ComeBy(const Arrivals& arrivals, std::size_t received, SteadyTime deadline,
                   std::chrono::steady_clock::duration character) {
  // Bytes end one after another, so the bounds only grow along the stream.
  std::size_t low = 0;
  std::size_t high = received;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (EndedBy(arrivals, mid, character) <= deadline) low = mid + 1;
    else high = mid;
  }
  return low;
}

}  // namespace exchange
