#pragma once
// One worker job of the workbench: a run or scan, a capture, serving, a table
// read. The job runs on a thread of its own and puts what it finds into a
// batch under a mutex; the page takes the batch on a timer a few times a
// second, so a job at full speed never floods the window's event loop. A
// stop is one signal that also ends a wait for a lost adapter at once. A job
// that needs the adapter holds the window's lease until it has ended and its
// last batch is taken.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "exchange/session/Reconnect.h"
#include "protocol/Verdict.h"
#include "workbench/AdapterLease.h"

namespace workbench {

// An adapter that went away, or came back, as a page's row tells it.
struct AdapterOutage {
  // AdapterGone or AdapterBack.
  protocol::Verdict verdict = protocol::Verdict::AdapterGone;
  // Gone: the driver's words.
  std::string reason;
  // Back: how long it was away.
  std::chrono::milliseconds away{0};

  // What the row says beside its verdict.
  QString Text() const;
};

// What a job's worker hands to its page: filled on the worker, taken on the
// GUI thread, always under the batch's mutex.
template <typename T>
class JobBatch {
 public:
  // Runs `use` on the batch while holding its mutex.
  template <typename Use>
  decltype(auto) With(Use&& use) {
    const std::lock_guard lock(mutex_);
    return use(value_);
  }
  // Empties it for the next job (no worker runs then).
  void Reset() {
    const std::lock_guard lock(mutex_);
    value_ = T{};
  }

 private:
  std::mutex mutex_;
  T value_{};
};

class JobHarness : public QObject {
  Q_OBJECT

 public:
  // The worker's body; it returns when the job is done or `StopRequested`.
  using Work = std::function<void()>;

  // `period`: how often Poll comes while a job runs.
  explicit JobHarness(std::chrono::milliseconds period, QObject* parent = nullptr);
  // Stops a job in progress and waits for its worker; no signal then.
  ~JobHarness() override;

  // Starts `work` on a worker, holding `hold` (if any) until it ends;
  // `onStop` is told of a stop besides the harness's own signal (a run has
  // a stop of its own). False when a job is already going.
  bool Start(Work work, AdapterLease::Hold hold = {}, std::function<void()> onStop = {});
  // Asks the job to end; Finished comes once it has.
  void Stop();
  // Asks the job to end and waits for it: Finished has come on return.
  void StopAndWait();
  // From Start until Finished.
  bool Running() const { return running_; }

  // Any thread, the worker's above all.
  bool StopRequested() const { return stop_->Stopped(); }
  // On the worker, after its adapter failed with `why`, as listen and serve
  // do: one `row` says it is gone, the same adapter is waited for until
  // `reopen` has it back, and one more `row` says so; false at once on a
  // stop.
  bool AwaitAdapter(const std::string& why, const std::function<bool()>& reopen,
                    const std::function<void(AdapterOutage)>& row);

  // What every page says while its job waits for its adapter.
  static QString AdapterWaitText() { return tr("Адаптер отключён, жду…"); }

 signals:
  // Time to take the batch: every period while the job runs, and once more
  // after its worker has ended.
  void Poll();
  // The job is over: the last Poll has come and the adapter is given back.
  // `stopped`: it was asked to stop.
  void Finished(bool stopped);

 private:
  // On the GUI thread once worker `generation` has ended.
  void Ended(std::uint64_t generation);

  std::chrono::milliseconds period_;
  QTimer poll_;
  std::thread worker_;
  // A stop stays given: each job has its own. Replaced only while no
  // worker runs.
  std::unique_ptr<exchange::StopSignal> stop_ = std::make_unique<exchange::StopSignal>();
  std::function<void()> onStop_;
  AdapterLease::Hold hold_;
  // Each job's number: an end posted by a job already waited for is not the
  // next one's.
  std::uint64_t generation_ = 0;
  bool running_ = false;
};

}  // namespace workbench
