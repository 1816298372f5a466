#pragma once
// The attached adapters as the adapters panel lists them.

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace workbench {

struct AdapterInfo {
  QString description;
  QString portName;  // "ttyUSB0"; empty where the backend has no port
  QString serialNumber;
  bool operator==(const AdapterInfo&) const = default;
};

// Lists the adapters attached right now. The program hands the panel the one
// that fits its backend. It may list through the driver layer, which takes the
// calls of a run and of the window one at a time, but never opens an adapter:
// a run may own it.
using AdapterLister = std::function<QList<AdapterInfo>()>;

// An adapter's latency timer as its driver library reports it.
struct LibraryTimer {
  std::optional<int> milliseconds;  // nothing when the library gave no value
  QString reason;                   // then why not, in the driver's words
};

// Asks the driver library for an adapter's latency timer; this opens the
// adapter for a moment. The panel asks only on its own refresh and never while
// a run owns the adapters. No query: the timers come from sysfs.
using LatencyQuery = std::function<LibraryTimer(const AdapterInfo&)>;

}  // namespace workbench
