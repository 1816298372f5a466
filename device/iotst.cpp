#include "device/iotst.h"

#include "device/D2XXUnit.h"

namespace iotst {

void BuildDeviceList(DeviceSlots& list) {
  if (D2XXUnit::GetFTDeviceCount() != d2xx::status::Ok) return;
  std::size_t next = 0;
  // The count is signed: zero or less queries nothing.
  for (std::int32_t index = 0; index < D2XXUnit::DeviceCount && next < list.size(); ++index) {
    if (D2XXUnit::GetFTDeviceDescription(index) == d2xx::status::Ok) list[next++] = D2XXUnit::DeviceDescription;
  }
}

}  // namespace iotst
