/*
 * Reads the rate from the port's device control block, whose DCBlength is set before GetCommState
 * fills the rest.
 */
#include <windows.h>

#include "device/d2xx/serial/BaudReadBack.h"

namespace d2xx {

std::optional<std::uint32_t> ReadBackBaudRate(std::intptr_t nativeHandle) {
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(reinterpret_cast<HANDLE>(nativeHandle), &settings)) return std::nullopt;
  return static_cast<std::uint32_t>(settings.BaudRate);
}

}  // namespace d2xx
