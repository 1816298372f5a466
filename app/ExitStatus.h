#pragma once
// How a run without the window ends: its exit status, and the error that ends
// it for a mistake in its command line or its files.

#include <stdexcept>

namespace app {

inline constexpr int ExitPassed = 0;
// An exchange failed, no address answered a scan, or the run was interrupted.
inline constexpr int ExitFailed = 1;
// A usage error, a list or table that cannot be read, an output that cannot
// be written.
inline constexpr int ExitUsage = 2;
// The adapter is gone: missing at the start, or lost and not back in time.
inline constexpr int ExitAdapterGone = 2;
// A program ended by a second interrupt, as shells count.
inline constexpr int ExitSecondInterrupt = 130;

// A usage, file or output error: the message, and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace app
