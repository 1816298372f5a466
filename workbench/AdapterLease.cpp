#include "workbench/AdapterLease.h"

#include <utility>

namespace workbench {

AdapterLease::Hold::Hold(Hold&& other) noexcept
    : lease_(std::move(other.lease_)), id_(std::exchange(other.id_, 0)) {}

AdapterLease::Hold& AdapterLease::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Reset();
    lease_ = std::move(other.lease_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void AdapterLease::Hold::Reset() {
  const std::uint64_t id = std::exchange(id_, 0);
  if (id != 0 && lease_) lease_->Give(id);
  lease_.clear();
}

AdapterLease::Hold AdapterLease::Take(LeaseHolder holder, const QString& reason, QString& refusal) {
  if (Held()) {
    refusal = reason_;
    return {};
  }
  holding_ = ++lastId_;
  holder_ = holder;
  reason_ = reason;
  emit Changed(true, holder_, reason_);
  return Hold(this, holding_);
}

void AdapterLease::Give(std::uint64_t id) {
  if (id != holding_) return;
  holding_ = 0;
  reason_.clear();
  emit Changed(false, holder_, QString());
}

bool TakeLease(AdapterLease* lease, const QString& reason, AdapterLease::Hold& hold, QString& refusal) {
  if (!lease) return true;
  hold = lease->Take(LeaseHolder::WorkbenchJob, reason, refusal);
  return static_cast<bool>(hold);
}

}  // namespace workbench
