#pragma once
// The transmit and receive buffers of the device access unit. The frame is laid
// out in OutBuffer from offset 0 and written from there; replies are read into
// InBuffer from offset 0. Both live for the whole run and are never reallocated.
// Header-only, so the frame code can use them without the device layer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace D2XXUnit {

inline constexpr std::size_t BufferSize = 65536;

inline std::array<std::uint8_t, BufferSize> OutBuffer{};
inline std::array<std::uint8_t, BufferSize> InBuffer{};

}  // namespace D2XXUnit
