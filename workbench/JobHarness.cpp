/*
 * Runs one job at a time on a worker thread and brings its end back to the harness's own thread.
 * The worker's last act is to queue a call to Ended, which joins the thread, emits the last Poll
 * and then Finished. StopAndWait calls Ended directly instead, so a generation number marks the
 * call still in the queue as belonging to a closed job.
 */
#include "workbench/JobHarness.h"

#include <utility>

namespace workbench {

JobHarness::JobHarness(std::chrono::milliseconds period, QObject* parent) : QObject(parent), period_(period) {
  poll_.setInterval(period_);
  connect(&poll_, &QTimer::timeout, this, &JobHarness::Poll);
}

JobHarness::~JobHarness() {
  stop_->Stop();
  if (onStop_) onStop_();
  if (worker_.joinable()) worker_.join();
}

bool JobHarness::Start(Work work, AdapterLease::Hold hold, std::function<void()> onStop) {
  if (running_) return false;
  running_ = true;
  hold_ = std::move(hold);
  onStop_ = std::move(onStop);
  stop_ = std::make_unique<exchange::StopSignal>();
  const std::uint64_t generation = ++generation_;
  worker_ = std::thread([this, generation, work = std::move(work)] {
    work();
    QMetaObject::invokeMethod(this, [this, generation] { Ended(generation); }, Qt::QueuedConnection);
  });
  poll_.start();
  return true;
}

void JobHarness::Stop() {
  if (!running_) return;
  stop_->Stop();
  if (onStop_) onStop_();
}

void JobHarness::StopAndWait() {
  if (!running_) return;
  Stop();
  Ended(generation_);
}

void JobHarness::Ended(std::uint64_t generation) {
  // After StopAndWait the queued call still arrives. By then running_ is false, or a new Start has
  // raised generation_, say from 4 to 5, and the call for 4 is dropped.
  if (generation != generation_ || !running_) return;
  if (worker_.joinable()) worker_.join();
  poll_.stop();
  emit Poll();
  const bool stopped = stop_->Stopped();
  // Cleared before Finished is emitted, so a slot on that signal can start the next job.
  running_ = false;
  onStop_ = nullptr;
  hold_.Reset();
  emit Finished(stopped);
}

QString AdapterOutage::Text() const {
  if (verdict == protocol::Verdict::AdapterBack) return JobHarness::tr("через %1 мс").arg(away.count());
  return JobHarness::tr("Подробности: %1").arg(QString::fromStdString(reason));
}

bool JobHarness::AwaitAdapter(const std::string& why, const std::function<bool()>& reopen,
                              const std::function<void(AdapterOutage)>& row) {
  row({protocol::Verdict::AdapterGone, why, {}});
  const auto lost = std::chrono::steady_clock::now();
  if (!exchange::WaitForAdapter(lost, exchange::ReconnectForEver, reopen,
                                [this](std::chrono::steady_clock::duration d) { return stop_->WaitFor(d); })) {
    return false;
  }
  row({protocol::Verdict::AdapterBack, {},
       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost)});
  return true;
}

}  // namespace workbench
