#pragma once
// What a backend provides to the driver layer. The layer itself checks flags,
// arguments and handles, and keeps the only handle table: a backend opens a
// device and hands back an object for it, and only ever sees well-formed
// requests on devices it opened itself and has not closed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "device/d2xx/Capture.h"
#include "device/d2xx/D2xx.h"

namespace d2xx {

// One device as its backend opened it. The layer keeps it under the handle it
// gave out, calls Close() once when the program closes that handle, and then
// destroys it. A device destroyed without Close() (its backend replaced while
// it was open) closes itself: a safety net, not the way the program closes.
class OpenDevice {
 public:
  virtual ~OpenDevice() = default;

  virtual Result SetDivisor(USHORT divisor) = 0;
  // Only codes that ValidLineCodes() accepts: the layer refuses the others.
  virtual Result SetDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) = 0;
  virtual Result SetBreakOn() = 0;
  virtual Result SetBreakOff() = 0;
  virtual Result Write(const std::uint8_t* data, DWORD count, DWORD& written) = 0;
  virtual Result GetQueueStatus(DWORD& rxBytes) = 0;
  // Copies at most `count` waiting bytes into `data`; returns at once.
  virtual Result Read(std::uint8_t* data, DWORD count, DWORD& read) = 0;
  // Waits until received bytes wait to be read or `deadline` passes, and then
  // gives their count as GetQueueStatus does (0 when none came). It may return
  // earlier with none: the layer calls again until the deadline. A backend with
  // a blocking wait of its own waits there; this one looks at the queue, and
  // if it is empty sleeps a short while and looks once more.
  virtual Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes);
  // The layer forgets the device whatever this returns.
  virtual Result Close() = 0;
  // Sets `milliseconds` only on success. A backend that has no such query
  // keeps this answer.
  virtual Result GetLatencyTimer(UCHAR& /*milliseconds*/) { return {status::NotSupported, NotSupportedDetail}; }
  // Sets the rate nearest to `baud` and gives it in `actual`. This one sets
  // the chip's nearest divisor (as the vendor library does); a port that
  // takes any rate overrides it.
  virtual Result SetBaudRate(DWORD baud, DWORD& actual);
  // Auto is what every adapter does by itself; the other modes need a driver
  // that has them.
  virtual Result SetDirection(const DirectionSetting& setting);
  // See GetDeviceIdentity; Unknown where the backend cannot tell.
  virtual AdapterIdentity Identity() const { return {}; }
  // See GetLineTraits: a line time, and no modem lines unless the backend has
  // them.
  virtual LineTraits Traits() const { return {}; }
  // A capture read (device/d2xx/Capture.h): waits as WaitForReceive does,
  // then hands over at most `maxBytes` bytes with their marks and the time.
  // This one has no marks: a backend whose driver reports breaks and errors
  // overrides it, and CaptureMarksSeen() with it.
  virtual Result ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                             CaptureChunk& chunk);
  virtual CaptureMarks CaptureMarksSeen() const { return CaptureMarks::None; }
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Number of attached devices.
  virtual Result CountDevices(DWORD& count) = 0;
  // Description of the device at a zero-based index: at most
  // DescriptionBufferSize - 1 bytes, copied verbatim (not necessarily UTF-8).
  virtual Result DeviceDescription(DWORD index, std::string& description) = 0;
  // USB serial number of the device at a zero-based index, where the backend
  // knows one (at most DescriptionBufferSize - 1 bytes).
  virtual Result DeviceSerialNumber(DWORD /*index*/, std::string& /*serial*/) { return status::NotSupported; }
  // Opens the device whose description equals the given bytes; on success
  // `device` holds it.
  virtual Result OpenByDescription(const std::string& description, std::unique_ptr<OpenDevice>& device) = 0;
};

// Installs the backend that every call goes to and returns the previous one.
// Devices open on the previous backend are closed first and their handles
// become invalid. With no backend installed the layer behaves as a bus with no
// adapters.
std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend);

// The backend in use, or null.
Backend* InstalledBackend();

}  // namespace d2xx
