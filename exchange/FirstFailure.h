#pragma once
// The first error box of the device calls made on this thread while it
// lives, as one text ("FT_Write - ...: the system's reason"): for the
// readers and servers of a line, which tell a failure once and stop.

#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/Result.h"

namespace exchange {

class FirstFailure {
 public:
  FirstFailure() {
    previous_ = D2XXUnit::SetThreadErrorSink([this](const D2XXUnit::ErrorBox& box) {
      if (text_.empty()) text_ = d2xx::WithReason(box.text, box.detail);
    });
  }
  ~FirstFailure() { D2XXUnit::SetThreadErrorSink(std::move(previous_)); }
  FirstFailure(const FirstFailure&) = delete;
  FirstFailure& operator=(const FirstFailure&) = delete;
  bool Failed() const { return !text_.empty(); }
  const std::string& Text() const { return text_; }

 private:
  D2XXUnit::ErrorSink previous_;
  std::string text_;
};

}  // namespace exchange
