/*
 * Asks through a handle of its own, leaving the shared DeviceHandle alone, and returns failures in
 * the answer instead of showing a box.
 */
#include "device/LatencyQuery.h"

#include "device/D2XXUnit.h"
#include "device/d2xx/D2xx.h"

namespace D2XXUnit {

LatencyAnswer QueryLatencyTimer(const std::string& description) {
  // FT_OpenEx takes a non-const pointer, hence the copy.
  std::string name = description;
  d2xx::FT_HANDLE handle = nullptr;
  const d2xx::Result opened = d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &handle);
  if (!opened.Ok()) return {std::nullopt, {StatusText("FT_OpenEx", opened.status), opened.detail}};
  d2xx::UCHAR milliseconds = 0;
  const d2xx::Result asked = d2xx::FT_GetLatencyTimer(handle, &milliseconds);
  // Closed before the result is checked, so a failed query leaves no handle open.
  d2xx::FT_Close(handle);
  if (!asked.Ok()) return {std::nullopt, {StatusText("FT_GetLatencyTimer", asked.status), asked.detail}};
  return {milliseconds, {}};
}

}  // namespace D2XXUnit
