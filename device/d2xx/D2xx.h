#pragma once
// The driver layer: the ten calls of the adapter vendor's driver library that a
// Send makes, and its latency-timer query, shaped like the library's own
// (argument conventions, flags and status codes), with our own declarations.
// Each call forwards to the one installed backend (serial port, vendor library
// or simulated bus).
//
// Handles are opaque and pointer-sized. A handle that was never opened, or has
// been closed, gets status InvalidHandle and touches nothing; unknown flags,
// missing out-arguments and line codes the library does not know get
// InvalidParameter. These checks are all here, before any backend is called.
//
// Each call gives its status as the library does, and with it the reason the
// system or the library gave when it failed (the error box's detail line).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/d2xx/Identity.h"
#include "device/d2xx/Result.h"

namespace d2xx {

using FT_HANDLE = void*;
using DWORD = std::uint32_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;

// FT_OpenEx: the first argument is a NUL-terminated description.
inline constexpr DWORD OpenByDescription = 2;
// FT_ListDevices: the first argument receives the number of devices.
inline constexpr DWORD ListNumberOnly = 0x80000000u;
// FT_ListDevices: the first argument is a zero-based index (the value itself,
// not a pointer to it); combined with OpenByDescription, the second receives
// that device's description.
inline constexpr DWORD ListByIndex = 0x40000000u;
inline constexpr DWORD ListByIndexDescription = ListByIndex | OpenByDescription;
// FT_OpenEx: the first argument is a NUL-terminated USB serial number.
inline constexpr DWORD OpenBySerialNumber = 1;
// FT_ListDevices by index with OpenBySerialNumber: the second argument
// receives that device's serial number.
inline constexpr DWORD ListByIndexSerialNumber = ListByIndex | OpenBySerialNumber;

// FT_SetDataCharacteristics codes: 7 or 8 data bits; stop bits 0 (one) or 2
// (two); parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
inline constexpr UCHAR SevenDataBits = 7;
inline constexpr UCHAR EightDataBits = 8;
inline constexpr UCHAR OneStopBit = 0;
inline constexpr UCHAR TwoStopBits = 2;
inline constexpr UCHAR NoParity = 0;
inline constexpr UCHAR SpaceParity = 4;

inline constexpr bool ValidLineCodes(UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  return (wordLength == SevenDataBits || wordLength == EightDataBits) &&
         (stopBits == OneStopBit || stopBits == TwoStopBits) && parity <= SpaceParity;
}

// Longest description the library hands back, NUL included.
inline constexpr std::size_t DescriptionBufferSize = 64;

Result FT_ListDevices(void* arg1, void* arg2, DWORD flags);
Result FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle);
Result FT_SetDivisor(FT_HANDLE handle, USHORT divisor);
Result FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity);
Result FT_SetBreakOn(FT_HANDLE handle);
Result FT_SetBreakOff(FT_HANDLE handle);
Result FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
Result FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes);
Result FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned);
Result FT_Close(FT_HANDLE handle);
// The adapter's latency timer in milliseconds: how long the chip holds a short
// packet before it passes it on. Not one of a Send's calls: only the workbench
// asks it. Backends without such a query answer status::NotSupported.
Result FT_GetLatencyTimer(FT_HANDLE handle, UCHAR* milliseconds);

// Not one of the library's calls: waits until the receive queue holds bytes
// or `deadline` passes, in one blocking wait where the backend has one, then
// reports the queue as FT_GetQueueStatus does (0 when nothing came). A device
// that already has bytes waiting answers at once.
Result WaitForReceive(FT_HANDLE handle, std::chrono::steady_clock::time_point deadline, DWORD* rxBytes);

// Not one of the library's calls: sets the line's rate as near to `baud` as
// the adapter makes it and gives the rate it makes in `actual`. A serial port
// takes any rate its driver keeps; the vendor library and the simulated bus
// take the chip's divisor nearest to it. InvalidBaudRate when the nearest is
// more than BaudTolerancePermille away.
inline constexpr std::uint32_t BaudTolerancePermille = 30;
Result SetBaudRate(FT_HANDLE handle, DWORD baud, DWORD* actual);

// How the adapter's transmitter is enabled for a frame. Auto: the adapter
// does it itself. Kernel: the kernel's RS-485 mode raises RTS for each write,
// with the delays before and after. Rts, RtsInverted: RTS is raised (or
// dropped, inverted) right before the write and put back once the frame has
// left the transmitter.
enum class DirectionMode : std::uint8_t { Auto, Kernel, Rts, RtsInverted };
struct DirectionSetting {
  DirectionMode mode = DirectionMode::Auto;
  std::uint32_t delayBeforeUs = 0;
  std::uint32_t delayAfterUs = 0;
  bool operator==(const DirectionSetting&) const = default;
};
// Not one of the library's calls: NotSupported with the reason where the
// driver has no such mode.
Result SetDirection(FT_HANDLE handle, const DirectionSetting* setting);

// Not one of the library's calls: what tells this adapter from any other that
// may later take its name (its serial number, USB path, or terminal); Unknown
// where the backend cannot tell.
Result GetDeviceIdentity(FT_HANDLE handle, AdapterIdentity* identity);

// What the line of an open adapter can do, beyond its capture marks
// (GetCaptureMarks).
struct LineTraits {
  // Bytes take their time on the wire, so a reply cannot come before the
  // request's line time; a pseudo-terminal passes them on at once.
  bool lineTime = true;
  // RTS can be switched (direction control by RTS); a pseudo-terminal and
  // the simulated bus have none.
  bool modemLines = false;
  // The line the devices on the far side listen at, where the backend knows
  // it (the simulated bus): its rate (0 where unknown) and framing codes.
  DWORD devicesBaud = 0;
  UCHAR devicesWordLength = EightDataBits;
  UCHAR devicesStopBits = TwoStopBits;
  UCHAR devicesParity = NoParity;
  bool operator==(const LineTraits&) const = default;
};
// Not one of the library's calls.
Result GetLineTraits(FT_HANDLE handle, LineTraits* traits);

}  // namespace d2xx
