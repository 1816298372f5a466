#pragma once
// What a subcommand does, as the job loop (app/JobLoop.h) drives it: it
// begins (opens its adapter or line, writes what stands before its records),
// steps (each step's records to the output), may lose its adapter (the loop
// waits for the same one), finishes and sums up. The loop owns the rest: the
// shared options, the record output, the stop an interrupt gives, the
// progress line and the adapter's wait.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/CommandOptions.h"
#include "app/RecordOutput.h"
#include "app/SharedOptions.h"
#include "exchange/session/Reconnect.h"

namespace app {

// What a job is made from.
struct JobInput {
  const Options& options;
  const SharedValues& shared;
  BusChoice bus;
  // Given by an interrupt (from its own thread): ends a wait at once.
  exchange::StopSignal& stop;
};

enum class StepResult : std::uint8_t {
  Going,
  Over,
  // The adapter went away: the loop waits for it (LostReason, Reopen).
  AdapterLost,
};

class Job {
 public:
  virtual ~Job() = default;

  // Opens what the job works on and writes what stands before its records;
  // an exit status ends the job there (after its own message on stderr).
  virtual std::optional<int> Begin(RecordOutput& output) = 0;
  virtual StepResult Step(RecordOutput& output) = 0;
  // After AdapterLost: why, how long to wait, and one try at the same
  // adapter again.
  virtual std::string LostReason() const { return {}; }
  virtual std::chrono::seconds ReconnectLimit() const { return std::chrono::seconds(0); }
  virtual bool Reopen() { return false; }
  // Whether the step just done has a progress line to show, and its text.
  virtual bool ShowsProgress() const { return false; }
  virtual std::string ProgressText() const { return {}; }
  // Whether its records are written by threads of their own (a job whose
  // timing must never wait for an output that is slow or not read).
  virtual bool NeverWaitsForOutput() const { return false; }
  // From the interrupt's own thread, besides the loop's stop signal.
  virtual void Interrupt() {}
  // After the last step: the records still held, the job's own files closed.
  virtual void Finish(RecordOutput& output) = 0;
  // Once the output is closed: the summary on stderr, and the exit status.
  virtual int End(RecordOutput& output, bool interrupted) = 0;
};

}  // namespace app
