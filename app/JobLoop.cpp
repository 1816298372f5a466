#include "app/JobLoop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "app/Job.h"
#include "app/SubcommandTable.h"
#include "exchange/records/OutputFile.h"

namespace app {
namespace {

// What the first interrupt stops: the job in progress, if any.
std::mutex currentMutex;
std::function<void()> currentStop;
std::atomic<int> interrupts{0};

}  // namespace

InterruptStop::InterruptStop(std::function<void()> onStop) {
  std::lock_guard lock(currentMutex);
  previous_ = std::exchange(currentStop, std::move(onStop));
}

InterruptStop::~InterruptStop() {
  std::lock_guard lock(currentMutex);
  currentStop = std::move(previous_);
}

void InterruptRun() {
  // No output waits past a stop: a fifo without its reader, a full one.
  exchange::CancelOutputWaits();
  if (interrupts.fetch_add(1) >= 1) {
    // Every record written so far is on its way already: each is written
    // whole and flushed. The JUnit report is written only whole, so the
    // previous one stays.
    std::fflush(nullptr);
    std::_Exit(ExitSecondInterrupt);
  }
  std::lock_guard lock(currentMutex);
  if (currentStop) currentStop();
}

int RunJob(const Subcommand& row, const Options& options, BusChoice bus) {
  const SharedValues shared = ReadSharedOptions(options, row.shared, row.reading);
  if (row.shared.Has(Shared::SimulateTable)) ApplySimulateTable(options, bus);
  exchange::StopSignal stop;
  const std::unique_ptr<Job> job = row.job(JobInput{options, shared, bus, stop});
  const InterruptStop current([&stop, &job] {
    stop.Stop();
    job->Interrupt();
  });

  RecordOutput output(shared.log, shared.format, shared.count,
                      job->NeverWaitsForOutput() ? RecordOutput::Writing::OwnThreads : RecordOutput::Writing::Direct);
  if (const std::optional<int> status = job->Begin(output)) return *status;
  while (!stop.Stopped() && !output.Ended() && !output.CountReached()) {
    const StepResult step = job->Step(output);
    if (step == StepResult::Over) break;
    if (step == StepResult::AdapterLost) {
      // One record says the adapter went away; the same one is waited for,
      // or the job ends.
      if (!output.AwaitAdapter(job->LostReason(), job->ReconnectLimit(), stop, [&] { return job->Reopen(); })) break;
      continue;
    }
    if (job->ShowsProgress()) output.Progress([&] { return job->ProgressText(); });
  }
  const bool interrupted = stop.Stopped();
  job->Finish(output);
  output.Close();
  return job->End(output, interrupted);
}

}  // namespace app
