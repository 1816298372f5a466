#pragma once
// The one loop every subcommand's job runs in. From the subcommand's row it
// reads the shared options, gives the simulated bus its table, makes the job,
// and then, the same for every job: the interrupt's stop, the record output
// (stdout, --log, --count), the steps with their progress line, the wait for
// a lost adapter, the end with its summary and exit status.

#include <functional>

#include "app/CommandOptions.h"

namespace app {

struct Subcommand;

// Runs the subcommand's job on the installed backend, its options parsed;
// returns the exit status. Usage errors are thrown (UsageError).
int RunJob(const Subcommand& row, const Options& options, BusChoice bus);

// Called by the interrupt guard: the first interrupt stops the job in
// progress (a run after its exchange in progress, a wait at once), or what
// an InterruptStop holds (a table being read), a second one ends the program
// at once.
void InterruptRun();

// While it lives, the first interrupt calls `onStop` (from the interrupt's
// own thread); the stop it replaced comes back when it ends.
class InterruptStop {
 public:
  explicit InterruptStop(std::function<void()> onStop);
  ~InterruptStop();
  InterruptStop(const InterruptStop&) = delete;
  InterruptStop& operator=(const InterruptStop&) = delete;

 private:
  std::function<void()> previous_;
};

}  // namespace app
