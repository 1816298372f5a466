#pragma once
// Runs a plan on the workbench's job harness. The run owns the device layer
// (it holds the adapter lease) while it runs; its records are collected on
// the worker and handed to the window a few dozen times a second, in
// batches, so a run at full speed never floods the window's event loop. Stop
// takes effect after the exchange in progress, and ends a wait for a lost
// adapter at once.

#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "exchange/records/Record.h"
#include "exchange/runs/Run.h"
#include "workbench/AdapterLease.h"
#include "workbench/JobHarness.h"

namespace workbench {

class RunController : public QObject {
  Q_OBJECT

 public:
  explicit RunController(QObject* parent = nullptr);
  // Stops a run in progress and waits for its exchange to end.
  ~RunController() override;

  // Runs the plan holding `hold` until the run is over. False when a run is
  // already going.
  bool Start(exchange::RunPlan plan, AdapterLease::Hold hold = {});
  void Stop();
  bool Running() const { return run_ != nullptr; }
  std::uint64_t Planned() const { return planned_; }
  // Exchanges the worker has finished, handed on or not; any thread.
  std::uint64_t Stepped() const { return stepped_.load(); }
  // Why the last run ended without its adapter (missing at the start, or
  // gone and not back): the driver's words; empty when it did not.
  const std::string& GoneReason() const { return goneReason_; }
  // Why the last run never began: its adapter's port refused the line (what
  // it refused, in the driver's words); empty when it did not.
  const std::string& LineRefused() const { return lineRefused_; }

 signals:
  void Started();
  // Records of the run since the last batch, in order.
  void RecordsArrived(const std::vector<exchange::Record>& records);
  // What the run had to tell besides its records (the driver's words), with
  // the rate the adapter made at its last open; after the records of the
  // same batch.
  void Noticed(const QStringList& notices, quint32 madeBaud);
  // The run is over: every record has been handed on.
  void Finished(bool stopped);

 private:
  struct Batch {
    std::vector<exchange::Record> records;
    QStringList notices;
    quint32 madeBaud = 0;
  };
  void Deliver();
  void Finish(bool stopped);

  std::shared_ptr<exchange::Run> run_;
  JobBatch<Batch> batch_;
  std::uint64_t planned_ = 0;
  std::atomic<std::uint64_t> stepped_{0};
  std::string goneReason_;
  std::string lineRefused_;
  // Last: its worker, which fills the batch, ends before the batch goes.
  JobHarness harness_;
};

}  // namespace workbench
