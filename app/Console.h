#pragma once
// The console of a run without the window: Ctrl+C stops the run after the
// exchange in progress instead of ending the program in the middle of one, and
// progress is shown only where a person watches.

#include <atomic>
#include <functional>
#include <memory>

namespace app {

// Whether stderr is a terminal (not a file, a pipe or a CI log).
bool StderrIsTerminal();

class InterruptGuard {
 public:
  // While the guard lives, an interrupt (Ctrl+C, a terminate request, a
  // hang-up, a quit) calls
  // `onInterrupt` from another thread, once per interrupt. Make the guard
  // before any other thread starts, so the interrupt comes to it alone.
  explicit InterruptGuard(std::function<void()> onInterrupt);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  bool Interrupted() const { return interrupted_.load(); }

 private:
  struct Waiter;
  std::function<void()> onInterrupt_;
  std::atomic<bool> interrupted_{false};
  std::unique_ptr<Waiter> waiter_;
};

}  // namespace app
