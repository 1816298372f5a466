#pragma once
// Why an adapter did not open for a page, in the workbench's own words: not
// there, or there but without the transmitter switching asked for, or
// another reason; the driver's words are kept as the details.

#include <QString>
#include <string>

#include "workbench/LineBar.h"

namespace workbench {

struct OpenFailureText {
  QString text;
  // The driver's reason, as it gave it.
  QString details;
};

// Looks once more at `adapter` to tell the cases apart: call it on the thread
// that holds the device layer, with nothing else holding the adapter.
OpenFailureText OpenFailure(const QString& adapter, const LineChoice& choice, const std::string& driverError);

}  // namespace workbench
