#pragma once
// An adapter's latency timer as its driver library reports it: the adapter
// is opened for a moment, asked and closed. Never while a run owns the
// adapters (the caller sees to it).

#include <optional>
#include <string>

#include "device/d2xx/Result.h"

namespace D2XXUnit {

struct LatencyAnswer {
  std::optional<int> milliseconds;
  // When there is no value: the failed call's text as its error box words it,
  // and the driver's reason.
  d2xx::Failure failure;
};

LatencyAnswer QueryLatencyTimer(const std::string& description);

}  // namespace D2XXUnit
