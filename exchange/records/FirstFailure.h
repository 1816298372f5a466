#pragma once
// The first error box of the device calls made on this thread while it
// lives: for the runs, readers and servers of a line, which tell a failure
// once, as a record's failure or as one text ("FT_Write - ...: the system's
// reason"). Other threads (the window's) keep showing theirs.

#include <memory>
#include <optional>
#include <string>

#include "device/D2XXUnit.h"
#include "exchange/records/Record.h"

namespace exchange {

class FirstFailure {
 public:
  FirstFailure() {
    previous_ = D2XXUnit::SetThreadErrorSink([this](const D2XXUnit::ErrorBox& box) {
      if (!first_) first_ = DeviceFailure{box.text, box.detail};
    });
  }
  ~FirstFailure() { D2XXUnit::SetThreadErrorSink(std::move(previous_)); }
  FirstFailure(const FirstFailure&) = delete;
  FirstFailure& operator=(const FirstFailure&) = delete;

  bool Failed() const { return first_.has_value(); }
  std::string Text() const {
    return first_ ? first_->Text() : std::string();
  }
  // Whether a call failed; its text in `error` when one did.
  bool FailedWith(std::string& error) const {
    if (!first_) return false;
    error = Text();
    return true;
  }
  // The failure as a record keeps it; the next failure is then the first.
  std::shared_ptr<const DeviceFailure> Take() {
    auto failure = std::make_shared<const DeviceFailure>(std::move(*first_));
    first_.reset();
    return failure;
  }

 private:
  D2XXUnit::ErrorSink previous_;
  std::optional<DeviceFailure> first_;
};

}  // namespace exchange
