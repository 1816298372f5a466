#pragma once
// The error boxes the device unit shows, recorded instead of shown.

#include <string>
#include <vector>

#include "device/D2XXUnit.h"

namespace testsupport {

// Collects every error box shown while it lives, and puts the previous sink
// back when it goes.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  const std::vector<D2XXUnit::ErrorBox>& Boxes() const { return boxes_; }
  std::vector<std::string> Texts() const;
  void Clear() { boxes_.clear(); }
  // For a sink of a test's own that still records what it is shown.
  void Add(const D2XXUnit::ErrorBox& box) { boxes_.push_back(box); }

 private:
  std::vector<D2XXUnit::ErrorBox> boxes_;
  D2XXUnit::ErrorSink previous_;
};

// The boxes of one Send on an adapter that could not be found: the open's,
// then one for every later step on the handle that was never opened.
extern const std::vector<std::string> MissingAdapterBoxes;

}  // namespace testsupport
