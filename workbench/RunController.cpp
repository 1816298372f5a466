#include "workbench/RunController.h"

#include <utility>

#include "device/D2XXUnit.h"

namespace workbench {

namespace {

// The window takes the run's records this often.
constexpr std::chrono::milliseconds DeliverInterval{40};

}  // namespace

RunController::RunController(QObject* parent) : QObject(parent), harness_(DeliverInterval) {
  connect(&harness_, &JobHarness::Poll, this, &RunController::Deliver);
  connect(&harness_, &JobHarness::Finished, this, &RunController::Finish);
}

RunController::~RunController() = default;

bool RunController::Start(exchange::RunPlan plan, AdapterLease::Hold hold) {
  if (run_) return false;
  auto run = std::make_shared<exchange::Run>(std::move(plan));
  planned_ = run->Planned();
  stepped_ = 0;
  goneReason_.clear();
  lineRefused_.clear();
  batch_.Reset();
  // Each notice as soon as it is found, a refusal during the wait for a lost
  // adapter included; on the worker, which holds the device layer while the
  // run runs, so the rate the adapter made is the one its last open set.
  run->OnNotice([this](const std::string& notice) {
    batch_.With([&](Batch& b) {
      b.notices << QString::fromStdString(notice);
      b.madeBaud = D2XXUnit::ActualBaudRate;
    });
  });
  const auto work = [this, run] {
    while (std::optional<exchange::Record> record = run->Step()) {
      batch_.With([&](Batch& b) { b.records.push_back(std::move(*record)); });
      ++stepped_;
    }
  };
  if (!harness_.Start(work, std::move(hold), [run] { run->Stop(); })) return false;
  run_ = std::move(run);
  emit Started();
  return true;
}

void RunController::Stop() { harness_.Stop(); }

void RunController::Deliver() {
  Batch taken = batch_.With([](Batch& b) { return std::exchange(b, Batch{}); });
  // The records first: a notice is read against where the run then is.
  if (!taken.records.empty()) emit RecordsArrived(taken.records);
  if (!taken.notices.isEmpty()) emit Noticed(taken.notices, taken.madeBaud);
}

void RunController::Finish(bool stopped) {
  if (run_ && run_->AdapterGone()) goneReason_ = run_->GoneReason();
  if (run_) lineRefused_ = run_->LineRefused();
  run_.reset();
  emit Finished(stopped);
}

}  // namespace workbench
