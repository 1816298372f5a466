#pragma once
// When the bytes of a reply were on the line, from when the reads that took
// them returned. A read's last byte had ended by the moment the wait told of
// it; on a line with a line time each byte before it had ended a character
// earlier still (bytes of one burst come back to back), so a later read may
// bound an earlier byte closer than its own did. However late the thread woke
// to read, the bounds stay what the line did: a reply is judged by them, not
// by the wake-up.

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace exchange {

using SteadyTime = std::chrono::steady_clock::time_point;

// When the received bytes grew: (bytes received so far, when they had come).
using Arrivals = std::vector<std::pair<std::size_t, SteadyTime>>;

// The latest moment byte `at` (counted from the first received) had ended
// by; `character` is one character's time on the line, zero on a line whose
// bytes may come all at once (a pseudo-terminal). `at` must have come.
SteadyTime EndedBy(const Arrivals& arrivals, std::size_t at, std::chrono::steady_clock::duration character);

// How many of the first `received` bytes had surely ended by `deadline`.
std::size_t ComeBy(const Arrivals& arrivals, std::size_t received, SteadyTime deadline,
                   std::chrono::steady_clock::duration character);

}  // namespace exchange
