#include "device/LatencyQuery.h"

#include "device/D2XXUnit.h"
#include "device/d2xx/D2xx.h"

namespace D2XXUnit {

LatencyAnswer QueryLatencyTimer(const std::string& description) {
  std::string name = description;
  d2xx::FT_HANDLE handle = nullptr;
  const d2xx::FT_STATUS opened = d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &handle);
  if (opened != d2xx::status::Ok) return {std::nullopt, StatusText("FT_OpenEx", opened), d2xx::LastErrorDetail()};
  d2xx::UCHAR milliseconds = 0;
  const d2xx::FT_STATUS asked = d2xx::FT_GetLatencyTimer(handle, &milliseconds);
  const std::string detail = d2xx::LastErrorDetail();  // the close clears it
  d2xx::FT_Close(handle);
  if (asked != d2xx::status::Ok) return {std::nullopt, StatusText("FT_GetLatencyTimer", asked), detail};
  return {milliseconds, {}, {}};
}

}  // namespace D2XXUnit
