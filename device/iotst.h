#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "device/ByteToHex.h"

namespace iotst {

inline constexpr std::size_t DeviceListSlots = 20;
using DeviceSlots = std::array<std::string, DeviceListSlots>;

// Fills the list with the descriptions of the attached devices, in the driver's
// order, from the first slot on. A failed count leaves the list as it was; a
// device whose description cannot be read takes no slot; devices past the last
// slot are left out. Slots after the last one written are not touched.
void BuildDeviceList(DeviceSlots& list);

}  // namespace iotst
