#pragma once
// Runs a plan on a worker thread. The run owns the device layer while it
// runs; its records are collected on the worker and handed to the window a
// few dozen times a second, in batches, so a run at full speed never floods
// the window's event loop. Stop takes effect after the exchange in progress.

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange/records/Record.h"
#include "exchange/runs/Run.h"

namespace workbench {

class RunController : public QObject {
  Q_OBJECT

 public:
  explicit RunController(QObject* parent = nullptr);
  // Stops a run in progress and waits for its exchange to end.
  ~RunController() override;

  // False when a run is already going.
  bool Start(exchange::RunPlan plan);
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
  void Deliver();
  void Finish();

  std::shared_ptr<exchange::Run> run_;
  std::thread worker_;
  std::mutex pendingMutex_;
  std::vector<exchange::Record> pending_;
  QStringList pendingNotices_;
  quint32 madeBaud_ = 0;
  std::uint64_t planned_ = 0;
  std::atomic<std::uint64_t> stepped_{0};
  std::string goneReason_;
  std::string lineRefused_;
  QTimer deliver_;
};

}  // namespace workbench
