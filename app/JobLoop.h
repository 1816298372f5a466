#pragma once
// The one loop every subcommand's job runs in. From the subcommand's row it
// reads the shared options, gives the simulated bus its table, makes the job,
// and then, the same for every job: the interrupt's stop, the record output
// (stdout, --log, --count), the steps with their progress line, the wait for
// a lost adapter, the end with its summary and exit status.

#include "app/CommandOptions.h"

namespace app {

struct Subcommand;

// Runs the subcommand's job on the installed backend, its options parsed;
// returns the exit status. Usage errors are thrown (UsageError).
int RunJob(const Subcommand& row, const Options& options, BusChoice bus);

// Called by the interrupt guard: the first interrupt stops the job in
// progress (a run after its exchange in progress, a wait at once), a second
// one ends the program at once.
void InterruptRun();

}  // namespace app
