#include "workbench/WindowSend.h"

#include <algorithm>

#include "protocol/Frame.h"

namespace workbench {

exchange::Record RecordOfWindowSend(std::int64_t timeMs, std::shared_ptr<const std::string> adapter,
                                    const std::vector<D2XXUnit::ErrorBox>& failures) {
  const auto sent = static_cast<std::size_t>(std::clamp<int>(protocol::FrameLength, 0, static_cast<int>(D2XXUnit::OutBuffer.size())));
  // After a failed driver call the queue count is not this Send's: nothing
  // was read.
  const std::size_t received =
      failures.empty() ? std::min<std::size_t>(D2XXUnit::RxQueueCount, D2XXUnit::InBuffer.size()) : 0;

  exchange::Record record;
  record.timeMs = timeMs;
  record.adapter = std::move(adapter);
  record.bytes.reserve(sent + received);
  record.bytes.assign(D2XXUnit::OutBuffer.begin(), D2XXUnit::OutBuffer.begin() + static_cast<std::ptrdiff_t>(sent));
  record.bytes.insert(record.bytes.end(), D2XXUnit::InBuffer.begin(),
                      D2XXUnit::InBuffer.begin() + static_cast<std::ptrdiff_t>(received));
  record.requestSize = static_cast<std::uint16_t>(sent);
  record.reply = protocol::DecodeReply(record.Received(), record.Request());
  if (!failures.empty()) {
    record.judgement.verdict = protocol::Verdict::DeviceError;
    record.failure = std::make_shared<const exchange::DeviceFailure>(
        exchange::DeviceFailure{failures.front().text, failures.front().detail});
  } else {
    const protocol::FrameView request = record.RequestFrame();
    record.judgement = protocol::Judge(request.header, record.reply, record.Received(), protocol::Expectations{});
  }
  return record;
}

}  // namespace workbench
