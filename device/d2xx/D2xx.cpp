#include "device/d2xx/D2xx.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "device/d2xx/Backend.h"
#include "device/d2xx/Divisor.h"

namespace d2xx {
namespace {

// The longest one wait holds the layer: a run waiting out a long reply window
// lets the window's calls in between.
constexpr std::chrono::milliseconds LongestHeldWait{5};
// How often a backend without a wait of its own has its queue looked at.
constexpr std::chrono::microseconds QueuePollPeriod{200};

struct Layer {
  std::unique_ptr<Backend> backend;
  // The one handle table. Our handles are small counters that are never
  // reused, so a stale handle can never reach a device opened later. Declared
  // after the backend, so the devices go before the backend they may use.
  std::unordered_map<std::uintptr_t, std::unique_ptr<OpenDevice>> open;
  std::uintptr_t nextHandle = 1;
  // A run on a worker thread and the window's device box may call at the same
  // time: one call at a time reaches the table and the backend.
  std::mutex calls;
};

Layer& TheLayer() {
  static Layer layer;
  return layer;
}

// Runs one call, one at a time.
template <typename Call>
Result Run(Call&& call) {
  Layer& layer = TheLayer();
  const std::lock_guard lock(layer.calls);
  return call(layer);
}

// Runs a call on an open device; stale or unknown handles never reach a backend.
// `refused` names a malformed argument the layer turns away by itself.
template <typename Call>
Result OnDevice(FT_HANDLE handle, Call&& call, bool refused = false) {
  return Run([&](Layer& layer) -> Result {
    const auto it = layer.open.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == layer.open.end()) return status::InvalidHandle;
    if (refused) return status::InvalidParameter;
    return call(*it->second);
  });
}

// A query the device answers from what it knows, with no call of its own
// that could fail: its answer goes to `out`.
template <typename T, typename Answer>
Result AnswerOf(FT_HANDLE handle, T* out, Answer&& answer) {
  return OnDevice(
      handle,
      [&](OpenDevice& d) {
        *out = answer(d);
        return Result();
      },
      out == nullptr);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Result& result) {
  out << "status " << result.status;
  if (!result.detail.empty()) out << " (" << result.detail << ')';
  return out;
}

std::string WithReason(std::string_view text, std::string_view reason) {
  std::string told(text);
  if (!reason.empty()) told.append(": ").append(reason);
  return told;
}

std::unique_ptr<Backend> InstallBackend(std::unique_ptr<Backend> backend) {
  Layer& layer = TheLayer();
  const std::lock_guard lock(layer.calls);
  layer.open.clear();  // each device still open closes itself, while its backend is there
  std::swap(layer.backend, backend);
  return backend;
}

Backend* InstalledBackend() { return TheLayer().backend.get(); }

Result FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
  return Run([&](Layer& layer) -> Result {
    if (flags == ListNumberOnly) {
      if (arg1 == nullptr) return status::InvalidParameter;
      DWORD count = 0;
      Result counted = layer.backend ? layer.backend->CountDevices(count) : Result();
      if (counted.Ok()) std::memcpy(arg1, &count, sizeof count);
      return counted;
    }
    if (flags == ListByIndexDescription || flags == ListByIndexSerialNumber) {
      if (arg2 == nullptr) return status::InvalidParameter;
      const auto index = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(arg1));
      if (!layer.backend) return status::DeviceNotFound;
      std::string text;
      Result found = flags == ListByIndexDescription ? layer.backend->DeviceDescription(index, text)
                                                      : layer.backend->DeviceSerialNumber(index, text);
      if (!found.Ok()) return found;
      const std::size_t n = std::min(text.size(), DescriptionBufferSize - 1);
      auto* out = static_cast<char*>(arg2);
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
      return status::Ok;
    }
    return status::InvalidParameter;
  });
}

Result FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle) {
  return Run([&](Layer& layer) -> Result {
    if (flags != OpenByDescription || arg1 == nullptr || handle == nullptr) return status::InvalidParameter;
    if (!layer.backend) return status::DeviceNotFound;
    std::unique_ptr<OpenDevice> device;
    Result opened = layer.backend->OpenByDescription(std::string(static_cast<const char*>(arg1)), device);
    if (!opened.Ok()) return opened;
    if (!device) return status::OtherError;  // a backend that reports an open without a device
    const std::uintptr_t ours = layer.nextHandle++;
    layer.open.emplace(ours, std::move(device));
    *handle = reinterpret_cast<FT_HANDLE>(ours);
    return status::Ok;
  });
}

Result FT_SetDivisor(FT_HANDLE handle, USHORT divisor) {
  return OnDevice(handle, [&](OpenDevice& d) { return d.SetDivisor(divisor); });
}

Result FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  return OnDevice(
      handle, [&](OpenDevice& d) { return d.SetDataCharacteristics(wordLength, stopBits, parity); },
      !ValidLineCodes(wordLength, stopBits, parity));
}

Result FT_SetBreakOn(FT_HANDLE handle) {
  return OnDevice(handle, [](OpenDevice& d) { return d.SetBreakOn(); });
}

Result FT_SetBreakOff(FT_HANDLE handle) {
  return OnDevice(handle, [](OpenDevice& d) { return d.SetBreakOff(); });
}

Result FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
  const bool refused = bytesWritten == nullptr || (buffer == nullptr && bytesToWrite != 0);
  return OnDevice(
      handle,
      [&](OpenDevice& d) {
        *bytesWritten = 0;
        return d.Write(static_cast<const std::uint8_t*>(buffer), bytesToWrite, *bytesWritten);
      },
      refused);
}

Result FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes) {
  return OnDevice(handle, [&](OpenDevice& d) { return d.GetQueueStatus(*rxBytes); }, rxBytes == nullptr);
}

Result FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned) {
  const bool refused = bytesReturned == nullptr || (buffer == nullptr && bytesToRead != 0);
  return OnDevice(
      handle,
      [&](OpenDevice& d) {
        *bytesReturned = 0;
        return d.Read(static_cast<std::uint8_t*>(buffer), bytesToRead, *bytesReturned);
      },
      refused);
}

Result FT_GetLatencyTimer(FT_HANDLE handle, UCHAR* milliseconds) {
  return OnDevice(
      handle, [&](OpenDevice& d) { return d.GetLatencyTimer(*milliseconds); }, milliseconds == nullptr);
}

Result WaitForReceive(FT_HANDLE handle, std::chrono::steady_clock::time_point deadline, DWORD* rxBytes) {
  for (;;) {
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + LongestHeldWait);
    Result st = OnDevice(
        handle,
        [&](OpenDevice& d) {
          *rxBytes = 0;
          return d.WaitForReceive(until, *rxBytes);
        },
        rxBytes == nullptr);
    if (!st.Ok() || *rxBytes > 0 || std::chrono::steady_clock::now() >= deadline) return st;
  }
}

Result OpenDevice::WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) {
  if (Result looked = GetQueueStatus(rxBytes); !looked.Ok() || rxBytes > 0) return looked;
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return status::Ok;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(QueuePollPeriod, deadline - now));
  return GetQueueStatus(rxBytes);
}

Result OpenDevice::SetBaudRate(DWORD baud, DWORD& actual) {
  const std::optional<DivisorChoice> choice = DivisorForBaud(baud, BaudTolerancePermille);
  if (!choice) {
    return {status::InvalidBaudRate, "No divisor of the adapter's 3 MHz clock makes " + std::to_string(baud) +
                                         " baud within " + std::to_string(BaudTolerancePermille / 10) + " %"};
  }
  Result set = SetDivisor(choice->divisor);
  if (set.Ok()) actual = choice->baud;
  return set;
}

Result OpenDevice::SetDirection(const DirectionSetting& setting) {
  if (setting.mode == DirectionMode::Auto) return status::Ok;
  return {status::NotSupported, "this adapter's driver has no direction control"};
}

Result SetBaudRate(FT_HANDLE handle, DWORD baud, DWORD* actual) {
  return OnDevice(handle, [&](OpenDevice& d) { return d.SetBaudRate(baud, *actual); }, actual == nullptr || baud == 0);
}

Result SetDirection(FT_HANDLE handle, const DirectionSetting* setting) {
  return OnDevice(handle, [&](OpenDevice& d) { return d.SetDirection(*setting); }, setting == nullptr);
}

Result GetDeviceIdentity(FT_HANDLE handle, AdapterIdentity* identity) {
  return AnswerOf(handle, identity, [](const OpenDevice& d) { return d.Identity(); });
}

Result GetLineTraits(FT_HANDLE handle, LineTraits* traits) {
  return AnswerOf(handle, traits, [](const OpenDevice& d) { return d.Traits(); });
}

Result FT_Close(FT_HANDLE handle) {
  return Run([&](Layer& layer) -> Result {
    const auto it = layer.open.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == layer.open.end()) return status::InvalidHandle;
    // The handle is gone whatever the close gives; the device object goes with it.
    const std::unique_ptr<OpenDevice> device = std::move(it->second);
    layer.open.erase(it);
    return device->Close();
  });
}

// The capture read waits in slices, as WaitForReceive does, so a long wait
// never holds the layer.
Result ReadCapture(FT_HANDLE handle, std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                      CaptureChunk* chunk) {
  for (;;) {
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + LongestHeldWait);
    Result st = OnDevice(
        handle,
        [&](OpenDevice& d) {
          chunk->Clear();
          return d.ReadCapture(until, maxBytes, *chunk);
        },
        chunk == nullptr);
    if (!st.Ok() || !chunk->bytes.empty() || !chunk->marks.empty() ||
        std::chrono::steady_clock::now() >= deadline) {
      return st;
    }
  }
}

Result GetCaptureMarks(FT_HANDLE handle, CaptureMarks* marks) {
  return AnswerOf(handle, marks, [](const OpenDevice& d) { return d.CaptureMarksSeen(); });
}

}  // namespace d2xx
