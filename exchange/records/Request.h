#pragma once
// The requests of a run: one request (its header, data, expectations and
// where it came from), and where a run's requests come from in list order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/Corruption.h"
#include "protocol/Frame.h"
#include "protocol/Verdict.h"

namespace exchange {

// One request of a run.
struct RunRequest {
  protocol::FrameHeader header;
  // Empty: the run's next transaction number (counting up, wrapping after 255).
  std::optional<std::uint8_t> transaction;
  std::vector<std::uint8_t> data;
  protocol::Expectations expect;
  // Where the request came from, for reports: a frame list's line, a comment.
  std::size_t line = 0;
  std::string comment;
  // Sent broken on purpose.
  std::optional<protocol::Corruption> corrupt;
};

// Where a run's requests come from, in list order: a list held whole, or a
// frame list read on while the run goes (so a long list starts at its first
// rows and is never held as a whole vector).
class RequestSource {
 public:
  virtual ~RequestSource() = default;
  // The request at `index` (from 0), read on to it if it is not read yet;
  // nothing past the list's end, or where the list could not be read further
  // (Failure() then says why). Valid until the next call.
  virtual const RunRequest* At(std::size_t index) = 0;
  // Requests read so far, and whether they are the whole list.
  virtual std::size_t Read() const = 0;
  virtual bool Whole() const = 0;
  // Why the list ends before its end ("FILE:LINE:COLUMN: message"); empty
  // while it does not.
  virtual const std::string& Failure() const = 0;
};

// Requests held whole by someone else (a plan's vector), not copied.
class RequestSpan final : public RequestSource {
 public:
  explicit RequestSpan(std::span<const RunRequest> requests) : requests_(requests) {}
  const RunRequest* At(std::size_t index) override { return index < requests_.size() ? &requests_[index] : nullptr; }
  std::size_t Read() const override { return requests_.size(); }
  bool Whole() const override { return true; }
  const std::string& Failure() const override { return none_; }

 private:
  std::span<const RunRequest> requests_;
  std::string none_;
};

}  // namespace exchange
