#pragma once
// The rate the driver really set, read back from the open port: a driver may
// round a rate it cannot make, or refuse it without saying so.

#include <cstdint>
#include <optional>

namespace d2xx {

// The output rate the driver holds for the open port with this native handle,
// or nothing when it cannot be read back.
std::optional<std::uint32_t> ReadBackBaudRate(std::intptr_t nativeHandle);

}  // namespace d2xx
