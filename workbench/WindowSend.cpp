#include "workbench/WindowSend.h"

#include <QCoreApplication>
#include <algorithm>

#include "protocol/Frame.h"

namespace workbench {

QString WindowSendOwnsAdapterText() {
  return QCoreApplication::translate("workbench::WindowSend", "Идёт отправка в главном окне: адаптер занят до её конца.");
}

AdapterLease::Hold TakeLeaseForWindowSend(AdapterLease& lease) {
  QString busy;
  return lease.Take(LeaseHolder::WindowSend, WindowSendOwnsAdapterText(), busy);
}

exchange::Record RecordOfWindowSend(std::int64_t timeMs, std::shared_ptr<const std::string> adapter,
                                    const std::vector<D2XXUnit::ErrorBox>& failures) {
  const auto sent = static_cast<std::size_t>(std::clamp<int>(protocol::FrameLength, 0, static_cast<int>(D2XXUnit::OutBuffer.size())));
  // After a failed driver call the queue count is not this Send's: nothing
  // was read.
  const std::size_t received =
      failures.empty() ? std::min<std::size_t>(D2XXUnit::RxQueueCount, D2XXUnit::InBuffer.size()) : 0;

  exchange::ExchangeResult result;
  result.timeMs = timeMs;
  result.adapter = std::move(adapter);
  result.request = std::span(D2XXUnit::OutBuffer).first(sent);
  result.received = std::span(D2XXUnit::InBuffer).first(received);
  if (!failures.empty()) {
    result.failure = std::make_shared<const exchange::DeviceFailure>(
        exchange::DeviceFailure{failures.front().text, failures.front().detail});
  }
  // The window's Send sends one frame with the transaction typed: its reply
  // is judged as any run's.
  exchange::Record record = exchange::MakeRecord(result);
  return record;
}

}  // namespace workbench
