#pragma once
// What a backend provides to the driver layer. The layer itself checks flags and
// handles, so a backend only ever sees well-formed requests and handles it
// issued itself, and never sees a handle after closing it.

#include <cstdint>
#include <memory>
#include <string>

#include "device/d2xx/D2xx.h"

namespace d2xx {

// A backend's own handle for an open device.
using BackendHandle = std::uintptr_t;

class Backend {
 public:
  virtual ~Backend() = default;

  // Number of attached devices.
  virtual FT_STATUS CountDevices(DWORD& count) = 0;
  // Description of the device at a zero-based index: at most
  // DescriptionBufferSize - 1 bytes, copied verbatim (not necessarily UTF-8).
  virtual FT_STATUS DeviceDescription(DWORD index, std::string& description) = 0;
  // Opens the device whose description equals the given bytes.
  virtual FT_STATUS OpenByDescription(const std::string& description, BackendHandle& handle) = 0;

  virtual FT_STATUS SetDivisor(BackendHandle handle, USHORT divisor) = 0;
  // Codes that fail ValidLineCodes() give InvalidParameter and change nothing.
  virtual FT_STATUS SetDataCharacteristics(BackendHandle handle, UCHAR wordLength, UCHAR stopBits,
                                           UCHAR parity) = 0;
  virtual FT_STATUS SetBreakOn(BackendHandle handle) = 0;
  virtual FT_STATUS SetBreakOff(BackendHandle handle) = 0;
  virtual FT_STATUS Write(BackendHandle handle, const std::uint8_t* data, DWORD count, DWORD& written) = 0;
  virtual FT_STATUS GetQueueStatus(BackendHandle handle, DWORD& rxBytes) = 0;
  // Copies at most `count` waiting bytes into `data`; returns at once.
  virtual FT_STATUS Read(BackendHandle handle, std::uint8_t* data, DWORD count, DWORD& read) = 0;
  // The layer forgets the handle whatever this returns.
  virtual FT_STATUS Close(BackendHandle handle) = 0;

  // OS reason for the failure this backend just reported, if it has one.
  // Called by the layer right after a non-zero status.
  virtual std::string TakeErrorDetail() { return {}; }
};

// Installs the backend that every call goes to and returns the previous one.
// Handles issued by the previous backend become invalid. With no backend
// installed the layer behaves as a bus with no adapters.
std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend);

// The backend in use, or null.
Backend* InstalledBackend();

}  // namespace d2xx
