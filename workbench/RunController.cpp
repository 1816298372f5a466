#include "workbench/RunController.h"

#include "device/D2XXUnit.h"

namespace workbench {

namespace {

// The window takes the run's records this often.
constexpr int DeliverIntervalMs = 40;

}  // namespace

RunController::RunController(QObject* parent) : QObject(parent) {
  deliver_.setInterval(DeliverIntervalMs);
  connect(&deliver_, &QTimer::timeout, this, &RunController::Deliver);
}

RunController::~RunController() {
  if (run_) run_->Stop();
  if (worker_.joinable()) worker_.join();
}

bool RunController::Start(exchange::RunPlan plan) {
  if (run_) return false;
  run_ = std::make_shared<exchange::Run>(std::move(plan));
  planned_ = run_->Planned();
  stepped_ = 0;
  goneReason_.clear();
  lineRefused_.clear();
  // Each notice as soon as it is found, a refusal during the wait for a lost
  // adapter included; on the worker, which holds the device layer while the
  // run runs, so the rate the adapter made is the one its last open set.
  run_->OnNotice([this](const std::string& notice) {
    const std::lock_guard lock(pendingMutex_);
    pendingNotices_ << QString::fromStdString(notice);
    madeBaud_ = D2XXUnit::ActualBaudRate;
  });
  worker_ = std::thread([this, run = run_] {
    while (std::optional<exchange::Record> record = run->Step()) {
      const std::lock_guard lock(pendingMutex_);
      pending_.push_back(std::move(*record));
      ++stepped_;
    }
    QMetaObject::invokeMethod(this, &RunController::Finish, Qt::QueuedConnection);
  });
  deliver_.start();
  emit Started();
  return true;
}

void RunController::Stop() {
  if (run_) run_->Stop();
}

void RunController::Deliver() {
  std::vector<exchange::Record> batch;
  QStringList notices;
  quint32 made = 0;
  {
    const std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
    notices.swap(pendingNotices_);
    made = madeBaud_;
  }
  // The records first: a notice is read against where the run then is.
  if (!batch.empty()) emit RecordsArrived(batch);
  if (!notices.isEmpty()) emit Noticed(notices, made);
}

void RunController::Finish() {
  if (worker_.joinable()) worker_.join();
  deliver_.stop();
  Deliver();
  const bool stopped = run_ && run_->StopRequested();
  if (run_ && run_->AdapterGone()) goneReason_ = run_->GoneReason();
  if (run_) lineRefused_ = run_->LineRefused();
  run_.reset();
  emit Finished(stopped);
}

}  // namespace workbench
