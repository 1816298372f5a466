#include "device/d2xx/vendor/VendorLibraryBackend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "device/d2xx/DirectedLine.h"
#include "device/d2xx/Divisor.h"
#include "device/d2xx/OpenName.h"
#include "device/d2xx/vendor/LibraryFault.h"
#include "device/d2xx/vendor/SharedLibrary.h"

// The 32-bit Windows library uses the standard calling convention; everywhere
// else there is only one.
#if defined(_WIN32) && !defined(_WIN64)
#define RS485_D2XX_API __stdcall
#else
#define RS485_D2XX_API
#endif

namespace d2xx {
namespace {

// The library's own handle for an open device.
using LibraryHandle = void*;

// The functions as the library exports them: the ten the driver layer calls,
// the purge that starts every open with an empty receive queue, and the
// latency-timer query and RTS calls, which not every build of the library has.
extern "C" {
using ListDevicesFn = FT_STATUS RS485_D2XX_API(void*, void*, DWORD);
using OpenExFn = FT_STATUS RS485_D2XX_API(void*, DWORD, LibraryHandle*);
using SetDivisorFn = FT_STATUS RS485_D2XX_API(LibraryHandle, USHORT);
using SetDataCharacteristicsFn = FT_STATUS RS485_D2XX_API(LibraryHandle, UCHAR, UCHAR, UCHAR);
using SetBreakFn = FT_STATUS RS485_D2XX_API(LibraryHandle);
using TransferFn = FT_STATUS RS485_D2XX_API(LibraryHandle, void*, DWORD, DWORD*);
using GetQueueStatusFn = FT_STATUS RS485_D2XX_API(LibraryHandle, DWORD*);
using CloseFn = FT_STATUS RS485_D2XX_API(LibraryHandle);
using PurgeFn = FT_STATUS RS485_D2XX_API(LibraryHandle, DWORD);
using GetLatencyTimerFn = FT_STATUS RS485_D2XX_API(LibraryHandle, UCHAR*);
using GetModemStatusFn = FT_STATUS RS485_D2XX_API(LibraryHandle, DWORD*);
}

// FT_Purge: the receive queue.
constexpr DWORD PurgeReceive = 1;

constexpr std::size_t LongestDescription = DescriptionBufferSize - 1;

struct Functions {
  ListDevicesFn* listDevices = nullptr;
  OpenExFn* openEx = nullptr;
  SetDivisorFn* setDivisor = nullptr;
  SetDataCharacteristicsFn* setDataCharacteristics = nullptr;
  SetBreakFn* setBreakOn = nullptr;
  SetBreakFn* setBreakOff = nullptr;
  TransferFn* write = nullptr;
  GetQueueStatusFn* getQueueStatus = nullptr;
  TransferFn* read = nullptr;
  CloseFn* close = nullptr;
  PurgeFn* purge = nullptr;
  GetLatencyTimerFn* getLatencyTimer = nullptr;  // null: the library has none
  GetModemStatusFn* getModemStatus = nullptr;    // null: a capture sees no line status
  SetBreakFn* setRts = nullptr;                  // null, with clrRts: no RTS control
  SetBreakFn* clrRts = nullptr;
};

template <typename Fn>
void BindOptional(const SharedLibrary& library, const char* name, Fn*& slot) {
  slot = reinterpret_cast<Fn*>(library.Symbol(name));
}

template <typename Fn>
void Bind(const SharedLibrary& library, const char* name, Fn*& slot, std::string& missing) {
  BindOptional(library, name, slot);
  if (slot == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
}

constexpr char GetLatencyTimerName[] = "FT_GetLatencyTimer";

// FT_Write returns once the library holds the bytes; the chip has them within
// a USB frame or two more, and sends them at the line's pace.
constexpr std::chrono::microseconds UsbHandOver{1000};

// Calls a library function with the fault watch naming it: a fault inside it
// is reported as the library's.
template <typename Fn, typename... Args>
FT_STATUS Call(const char* name, Fn* fn, Args... args) {
  const LibraryCall running(name);
  return fn(args...);
}


// One listing call by index (description or serial number): the text, or
// the library's status.
FT_STATUS ListedText(const Functions& fn, DWORD index, DWORD flags, std::string& text) {
  std::array<char, DescriptionBufferSize> buffer{};
  // With these flags the first argument is the index itself, not a pointer.
  void* byIndex = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
  const FT_STATUS st = Call("FT_ListDevices", fn.listDevices, byIndex, buffer.data(), flags);
  if (st != status::Ok) return st;
  // The library fills at most the buffer; a text without its NUL is cut there.
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  text.assign(buffer.begin(), end);
  return st;
}

// The identity of the adapter opened by `description`, from the library's
// own listing: its serial number when the adapters under that description
// have one between them. Unknown where the listing cannot tell: it
// fails, the adapter reports no serial number, or several adapters share the
// description (the library does not say which of them it opened).
AdapterIdentity IdentityByListing(const Functions& fn, const std::string& description) {
  DWORD count = 0;
  if (Call("FT_ListDevices", fn.listDevices, &count, nullptr, ListNumberOnly) != status::Ok) return {};
  std::optional<std::string> serial;
  for (DWORD index = 0; index < count; ++index) {
    std::string listed;
    if (ListedText(fn, index, ListByIndexDescription, listed) != status::Ok) return {};
    if (listed != description) continue;
    std::string number;
    if (ListedText(fn, index, ListByIndexSerialNumber, number) != status::Ok || number.empty()) return {};
    if (serial && *serial != number) return {};
    serial = std::move(number);
  }
  return serial ? AdapterIdentity::SerialNumber(std::move(*serial)) : AdapterIdentity();
}

// The library's calls under direction control. It has no drain and no
// transmitter state: a frame is taken as sent once the library has had it for
// the frame's line time and the USB hand-over, and RTS goes down then.
class VendorLine final : public LineControl {
 public:
  VendorLine(const Functions& fn, const LibraryHandle& device) : fn_(fn), device_(device) {}

  void SetCharacterTime(std::chrono::nanoseconds t) { characterTime_ = t; }

  Result SetRts(bool high) override {
    if (fn_.setRts == nullptr || fn_.clrRts == nullptr) return {status::NotSupported, "the library has no FT_SetRts"};
    return high ? Call("FT_SetRts", fn_.setRts, device_) : Call("FT_ClrRts", fn_.clrRts, device_);
  }
  Result SetBreak(bool on) override {
    return on ? Call("FT_SetBreakOn", fn_.setBreakOn, device_) : Call("FT_SetBreakOff", fn_.setBreakOff, device_);
  }
  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    DWORD n = 0;
    const FT_STATUS st = Call("FT_Write", fn_.write, device_, const_cast<std::uint8_t*>(data), count, &n);
    written = std::min(n, count);
    lastWrite_ = written;
    return st;
  }
  Result Drain() override {
    std::this_thread::sleep_for(characterTime_ * lastWrite_ + UsbHandOver);
    return status::Ok;
  }
  // The drain waited the whole frame out.
  Result TransmitterEmpty(bool& empty) override {
    empty = true;
    return status::Ok;
  }
  Result SetRs485(const Rs485Mode&) override {
    return {status::NotSupported, "the library drives the chip itself, past the kernel's serial driver"};
  }

 private:
  const Functions& fn_;
  const LibraryHandle& device_;
  std::chrono::nanoseconds characterTime_{44'000};
  DWORD lastWrite_ = 0;
};

// One device the library opened. The library reports statuses only, so no
// result carries a reason of its own.
class VendorDevice final : public OpenDevice {
 public:
  // `description` is the name it was opened by; `identity` what it is known
  // as already (opened by serial number), else Unknown: the listing tells.
  VendorDevice(const Functions& fn, LibraryHandle device, std::string description, AdapterIdentity identity)
      : fn_(fn), device_(device), description_(std::move(description)), identity_(std::move(identity)) {}
  ~VendorDevice() override {
    if (device_ != nullptr) {
      directed_.Release();
      Call("FT_Close", fn_.close, device_);
    }
  }
  VendorDevice(const VendorDevice&) = delete;
  VendorDevice& operator=(const VendorDevice&) = delete;

  Result SetDivisor(USHORT divisor) override {
    const FT_STATUS st = Call("FT_SetDivisor", fn_.setDivisor, device_, divisor);
    if (st == status::Ok) {
      if (const std::optional<std::uint32_t> rate = BaudRateForDivisor(divisor)) baud_ = *rate;
      UpdateCharacterTime();
    }
    return st;
  }

  Result SetDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override {
    const FT_STATUS st =
        Call("FT_SetDataCharacteristics", fn_.setDataCharacteristics, device_, wordLength, stopBits, parity);
    if (st == status::Ok) {
      characterBits_ = CharacterBits(wordLength, stopBits, parity);
      UpdateCharacterTime();
    }
    return st;
  }

  Result SetDirection(const DirectionSetting& setting) override { return directed_.SetDirection(setting); }
  Result SetBreakOn() override { return directed_.SetBreakOn(); }
  Result SetBreakOff() override { return directed_.SetBreakOff(); }
  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    return directed_.Write(data, count, written);
  }

  Result GetQueueStatus(DWORD& rxBytes) override {
    DWORD n = 0;
    const FT_STATUS st = Call("FT_GetQueueStatus", fn_.getQueueStatus, device_, &n);
    if (st == status::Ok) rxBytes = n;
    return st;
  }

  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override {
    // The library's read waits for the full count with no time-out of ours set,
    // so it is never asked for more than is already waiting.
    DWORD ask = count;
    if (count > 0) {
      DWORD waiting = 0;
      const FT_STATUS st = Call("FT_GetQueueStatus", fn_.getQueueStatus, device_, &waiting);
      if (st != status::Ok) return st;
      ask = std::min(count, waiting);
    }
    DWORD n = 0;
    const FT_STATUS st = Call("FT_Read", fn_.read, device_, data, ask, &n);
    read = std::min(n, ask);
    return st;
  }

  Result Close() override {
    directed_.Release();
    return Call("FT_Close", fn_.close, std::exchange(device_, nullptr));
  }

  // A capture read asks the chip's line status after each read: a break or
  // an error since the last one is marked at the start of the bytes.
  Result ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                     CaptureChunk& chunk) override {
    Result read = OpenDevice::ReadCapture(deadline, maxBytes, chunk);
    if (!read.Ok() || fn_.getModemStatus == nullptr) return read;
    DWORD modem = 0;
    if (Call("FT_GetModemStatus", fn_.getModemStatus, device_, &modem) == status::Ok) AddLineStatusMarks(modem, chunk);
    return read;
  }
  CaptureMarks CaptureMarksSeen() const override {
    return fn_.getModemStatus ? CaptureMarks::PerRead : CaptureMarks::None;
  }

  // Read from the listing when first asked (right after the open), not at
  // each open: an open that nobody asks it of makes no more library calls.
  AdapterIdentity Identity() const override {
    if (!identityRead_) {
      identityRead_ = true;
      if (!identity_.Known()) identity_ = IdentityByListing(fn_, description_);
    }
    return identity_;
  }
  // The chip's RTS where the library has its calls.
  LineTraits Traits() const override { return {true, fn_.setRts != nullptr && fn_.clrRts != nullptr}; }

  Result GetLatencyTimer(UCHAR& milliseconds) override {
    if (fn_.getLatencyTimer == nullptr) {
      return {status::NotSupported, std::string("the D2XX library has no ") + GetLatencyTimerName};
    }
    UCHAR value = 0;
    const FT_STATUS st = Call("FT_GetLatencyTimer", fn_.getLatencyTimer, device_, &value);
    if (st == status::Ok) milliseconds = value;
    return st;
  }

 private:
  void UpdateCharacterTime() {
    const std::chrono::nanoseconds t = CharacterTime(characterBits_, baud_);
    line_.SetCharacterTime(t);
    directed_.SetCharacterTime(t);
  }

  Functions fn_;
  LibraryHandle device_;  // null once closed
  std::string description_;
  mutable AdapterIdentity identity_;
  mutable bool identityRead_ = false;
  VendorLine line_{fn_, device_};
  DirectedLine directed_{line_, VendorLibraryFileName()};
  DWORD baud_ = 250'000;
  int characterBits_ = 11;
};

class VendorLibraryBackend final : public Backend {
 public:
  VendorLibraryBackend(std::unique_ptr<SharedLibrary> library, const Functions& fn)
      : library_(std::move(library)), fn_(fn) {}
  ~VendorLibraryBackend() override {
    const LibraryCall running("its clean-up code");
    library_.reset();
  }
  VendorLibraryBackend(const VendorLibraryBackend&) = delete;
  VendorLibraryBackend& operator=(const VendorLibraryBackend&) = delete;

  Result CountDevices(DWORD& count) override {
    DWORD n = 0;
    const FT_STATUS st = Call("FT_ListDevices", fn_.listDevices, &n, nullptr, ListNumberOnly);
    if (st == status::Ok) count = n;
    return st;
  }

  Result DeviceDescription(DWORD index, std::string& description) override {
    std::string text;
    const FT_STATUS st = ListedText(fn_, index, ListByIndexDescription, text);
    if (st == status::Ok) description = std::move(text);
    return st;
  }

  Result DeviceSerialNumber(DWORD index, std::string& serial) override {
    std::string text;
    const FT_STATUS st = ListedText(fn_, index, ListByIndexSerialNumber, text);
    if (st == status::Ok) serial = std::move(text);
    return st;
  }

  Result OpenByDescription(const std::string& description, std::unique_ptr<OpenDevice>& device) override {
    if (HoldsNul(description)) return {status::DeviceNotFound, NulNameDetail(description)};
    // The library hands out descriptions of at most this many bytes: a longer
    // name describes none of its adapters, and what the library would make of
    // it (a cut to its own buffer) is not ours to find out.
    if (description.size() > LongestDescription) {
      return {status::DeviceNotFound, EscapedBytes(description) + ": the name is too long for an adapter's description (" +
                                          std::to_string(description.size()) + " bytes; the D2XX library's hold at most " +
                                          std::to_string(LongestDescription) + ")"};
    }
    LibraryHandle opened = nullptr;
    AdapterIdentity identity;
    FT_STATUS st = status::DeviceNotFound;
    // "serial:NUMBER" opens the adapter with that serial number, of any
    // description; a description that merely reads so is still found.
    if (OpenName open = ParseOpenName(description); open.by == OpenName::By::SerialNumber) {
      st = Call("FT_OpenEx", fn_.openEx, open.value.data(), OpenBySerialNumber, &opened);
      if (st == status::Ok) identity = AdapterIdentity::SerialNumber(std::move(open.value));
    }
    if (st == status::DeviceNotFound) {
      std::string name = description;  // the library gets a NUL-terminated copy it may not keep
      st = Call("FT_OpenEx", fn_.openEx, name.data(), d2xx::OpenByDescription, &opened);
    }
    if (st != status::Ok) return st;
    auto kept = std::make_unique<VendorDevice>(fn_, opened, description, std::move(identity));
    // The adapter keeps what it received before the open; that is no reply.
    if (const FT_STATUS purged = Call("FT_Purge", fn_.purge, opened, PurgeReceive); purged != status::Ok) return purged;
    device = std::move(kept);
    return st;
  }

 private:
  // The driver layer closes every device before the backend, and so before
  // the library is unloaded.
  std::unique_ptr<SharedLibrary> library_;
  Functions fn_;
};

}  // namespace

const char* VendorLibraryFileName() {
#if defined(_WIN32)
  return "FTD2XX.DLL";
#elif defined(__APPLE__)
  return "libftd2xx.dylib";
#else
  return "libftd2xx.so";
#endif
}

VendorLoadResult LoadVendorLibrary(const std::string& absolutePathOrEmpty) {
  const std::string name = absolutePathOrEmpty.empty() ? VendorLibraryFileName() : absolutePathOrEmpty;
  const std::string what = "The D2XX driver library " + name;
  if (!absolutePathOrEmpty.empty() && !IsAbsoluteLibraryPath(absolutePathOrEmpty)) {
    return {status::InvalidParameter, what + " is not an absolute path; give the library's full path."};
  }

  WatchLibraryFaults(name);
  std::unique_ptr<SharedLibrary> library;
  {
    const LibraryCall running("its start-up code");
    Expected<std::unique_ptr<SharedLibrary>> opened = SharedLibrary::Open(name);
    if (!opened.Ok()) return {opened.Status(), WithReason(what + " could not be loaded", opened.Detail())};
    library = std::move(*opened);
  }

  Functions fn;
  std::string missing;
  Bind(*library, "FT_ListDevices", fn.listDevices, missing);
  Bind(*library, "FT_OpenEx", fn.openEx, missing);
  Bind(*library, "FT_SetDivisor", fn.setDivisor, missing);
  Bind(*library, "FT_SetDataCharacteristics", fn.setDataCharacteristics, missing);
  Bind(*library, "FT_SetBreakOn", fn.setBreakOn, missing);
  Bind(*library, "FT_SetBreakOff", fn.setBreakOff, missing);
  Bind(*library, "FT_Write", fn.write, missing);
  Bind(*library, "FT_GetQueueStatus", fn.getQueueStatus, missing);
  Bind(*library, "FT_Read", fn.read, missing);
  Bind(*library, "FT_Close", fn.close, missing);
  Bind(*library, "FT_Purge", fn.purge, missing);
  if (!missing.empty()) return {status::DeviceNotFound, what + " lacks the function(s) " + missing + "."};
  // Only the workbench's adapters page asks it; without it the page says so.
  BindOptional(*library, GetLatencyTimerName, fn.getLatencyTimer);
  // Only --direction rts and rts-inverted need them.
  BindOptional(*library, "FT_SetRts", fn.setRts);
  BindOptional(*library, "FT_ClrRts", fn.clrRts);
  // Only a capture asks it; without it a capture sees bytes only.
  BindOptional(*library, "FT_GetModemStatus", fn.getModemStatus);

  return std::unique_ptr<Backend>(std::make_unique<VendorLibraryBackend>(std::move(library), fn));
}

}  // namespace d2xx
