#pragma once
// Device access: status reporting, the operations on the one device in use and
// the device count and description queries. Every operation makes exactly one
// driver call and reports a failure itself; callers never see errors.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "device/Buffers.h"
#include "device/d2xx/D2xx.h"

namespace D2XXUnit {

using d2xx::FT_STATUS;

// ---- Status reporting -------------------------------------------------------

// One error box: the exact text, and optionally the OS reason shown under it.
using ErrorBox = d2xx::Failure;

// Where error boxes go. The program installs a modal message box; tests
// install a recorder. Returns the sink that was installed before.
using ErrorSink = std::function<void(const ErrorBox&)>;
ErrorSink SetErrorSink(ErrorSink sink);

// Error boxes of the driver calls made on the calling thread go to `sink`
// instead while it is set, and the other threads keep the program's sink: a
// run on a worker thread keeps its failures as records and never shows a box
// from there. An empty sink ends the override. Returns the thread's previous
// override (empty when there was none).
ErrorSink SetThreadErrorSink(ErrorSink sink);

// Shows `name` followed by the status's fixed text in a modal error box.
// Status 0 shows nothing; a status without a text shows a box with empty text.
void ReportDeviceStatus(std::string_view name, FT_STATUS status, std::string_view detail = {});

// The text such a box would show, for a failure told elsewhere than in a box.
std::string StatusText(std::string_view name, FT_STATUS status);

// ---- Device operations ------------------------------------------------------

inline constexpr std::size_t OpenNameBufferSize = 50;
inline constexpr std::size_t MaxOpenNameLength = OpenNameBufferSize - 1;

extern d2xx::FT_HANDLE DeviceHandle;
extern std::array<char, OpenNameBufferSize> OpenNameBuffer;
extern std::uint8_t WordLength;
extern std::uint8_t StopBits;
extern std::uint8_t Parity;
extern std::uint32_t RxQueueCount;

// Copies the description into OpenNameBuffer when it fits there whole and
// holds no NUL byte; otherwise leaves the buffer empty and returns false.
bool LoadOpenName(std::string_view description);
// Opens by the whole description, never a cut of it: through OpenNameBuffer
// when it fits, otherwise handed on whole. A name holding a NUL byte is refused
// as not found, with no driver call.
FT_STATUS Open_USB_Device_By_Device_Description(std::string_view description);
FT_STATUS SetDeviceDivisor(std::int32_t divisor);
FT_STATUS SetDeviceDataCharacteristics();
// Sets the rate nearest to `baud` the adapter makes; that rate is then in
// ActualBaudRate. A failure is reported under FT_SetBaudRate.
extern std::uint32_t ActualBaudRate;
FT_STATUS SetDeviceBaudRate(std::uint32_t baud);
// The transmitter's direction control; a driver without the mode asked for
// reports it under SetDirection.
FT_STATUS SetDeviceDirection(const d2xx::DirectionSetting& setting);
// What tells the open adapter from another that may take its name later;
// Unknown when the driver cannot tell. Never reported in a box.
d2xx::AdapterIdentity DeviceIdentity();
// What the open adapter's line can do; a line time and no modem lines when
// the driver cannot tell. Never reported in a box.
d2xx::LineTraits DeviceLineTraits();
FT_STATUS SetDeviceBreakOn();
FT_STATUS SetDeviceBreakOff();
// Writes `count` bytes of OutBuffer from offset 0; returns the bytes written.
std::uint32_t WriteDevice(std::uint32_t count);
FT_STATUS GetDeviceQueueStatus();
// Waits until bytes have come in or `deadline` passes, in one blocking wait
// where the driver has one, and stores the receive queue's count in
// RxQueueCount as GetDeviceQueueStatus does (0 when nothing came). A failure
// is reported under that call's name.
FT_STATUS WaitDeviceQueueStatus(std::chrono::steady_clock::time_point deadline);
// Reads into InBuffer from offset 0; returns the bytes read. Never asks for more
// than InBuffer holds: the rest stays in the device's queue.
std::uint32_t ReadDevice(std::uint32_t count);
FT_STATUS CloseDevice();

// ---- Device enumeration -----------------------------------------------------

extern std::int32_t DeviceCount;
extern std::array<char, d2xx::DescriptionBufferSize> ListNameBuffer;
extern std::string DeviceDescription;

FT_STATUS GetFTDeviceCount();
FT_STATUS GetFTDeviceDescription(std::int32_t index);

}  // namespace D2XXUnit
