#pragma once
// The attached adapters as the adapters panel lists them.

#include <QList>
#include <QString>
#include <functional>

namespace workbench {

struct AdapterInfo {
  QString description;
  QString portName;  // "ttyUSB0"; empty where the backend has no port
  QString serialNumber;
  bool operator==(const AdapterInfo&) const = default;
};

// Lists the adapters attached right now. The program hands the panel the one
// that fits its backend; it must not touch the device layer while a run owns it.
using AdapterLister = std::function<QList<AdapterInfo>()>;

}  // namespace workbench
