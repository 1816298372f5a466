// A stand-in for the vendor's D2XX library, built as a real shared library
// under the vendor's file name. It keeps adapters with descriptions and
// serial numbers, which can be unplugged and plugged back in, records
// every call with its arguments as one line of text, returns scripted
// statuses, and answers like the library does for bad handles and codes.
//
// Control functions (FakeFtd2xx_*) let the tests set it up and read the record.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Status = std::uint32_t;
using Dword = std::uint32_t;

constexpr Status Ok = 0;
constexpr Status InvalidHandle = 1;
constexpr Status DeviceNotFound = 2;
constexpr Status IoError = 4;
constexpr Status InvalidParameter = 6;

constexpr Dword OpenBySerialNumber = 1;
constexpr Dword OpenByDescription = 2;
constexpr Dword ListNumberOnly = 0x80000000u;
constexpr Dword ListByIndexSerialNumber = 0x40000001u;
constexpr Dword ListByIndexDescription = 0x40000002u;
constexpr Dword PurgeReceive = 1;
constexpr std::size_t DescriptionSize = 64;
// What a fresh adapter reports, as the chip's own default does.
constexpr std::uint8_t DefaultLatencyTimer = 16;
// Handles are addresses in a block of our own, so a handle that is not ours is seen.
constexpr std::uintptr_t HandleBase = 0x5A000;

// One adapter as it was added. Unplugged, it is not listed and its handles
// fail; plugged back in, it is a new attachment that old handles never reach.
struct Adapter {
  std::string description;
  std::string serial;
  std::uint8_t latencyTimer = DefaultLatencyTimer;
  bool plugged = true;
  unsigned attachment = 0;
};

struct OpenAdapter {
  std::size_t adapter;
  unsigned attachment;
};

struct Fake {
  std::mutex mutex;
  std::vector<Adapter> adapters;  // in the order added
  std::map<std::uintptr_t, OpenAdapter> open;  // handle -> adapter
  std::uintptr_t nextHandle = 1;
  std::map<std::string, Status> scripted;
  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;
  std::vector<std::uint8_t> readable;
  std::vector<std::uint8_t> answer;  // readable once the next write is made
  std::uint32_t lineStatus = 0;      // FT_GetModemStatus's bits 8..15, until asked
};

Fake& TheFake() {
  static Fake fake;
  return fake;
}

std::string HandleName(void* handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value > HandleBase && value < HandleBase + 0x1000) return "H" + std::to_string(value - HandleBase);
  return "bad-handle";
}

// What a call on `handle` meets: an unknown handle, an adapter no longer
// there (the library's I/O error), or Ok.
Status HandleStatus(Fake& f, void* handle) {
  const auto it = f.open.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == f.open.end()) return InvalidHandle;
  const Adapter& a = f.adapters[it->second.adapter];
  return a.plugged && a.attachment == it->second.attachment ? Ok : IoError;
}

// The adapters plugged in, in the library's listing order.
std::vector<std::size_t> Listed(const Fake& f) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < f.adapters.size(); ++i) {
    if (f.adapters[i].plugged) listed.push_back(i);
  }
  return listed;
}

void CopyText(const std::string& text, void* out) {
  const std::size_t n = std::min(text.size(), DescriptionSize - 1);
  std::memcpy(out, text.data(), n);
  static_cast<char*>(out)[n] = '\0';
}

// Records the call; returns the scripted status for it, or Ok.
Status Begin(Fake& f, const char* function, const std::string& arguments) {
  f.calls.push_back(std::string(function) + "(" + arguments + ")");
  const auto it = f.scripted.find(function);
  return it == f.scripted.end() ? Ok : it->second;
}

// The open name as the library reads it: up to its NUL, marked when there is one.
std::string NameArgument(const char* name) {
  const std::size_t n = strnlen(name, DescriptionSize * 4);
  std::string text = "\"" + std::string(name, n);
  return text + (n < DescriptionSize * 4 ? "\\0\"" : "\" (unterminated)");
}

// FAKE_FTD2XX_FAULT="FT_OpenEx:SIGSEGV" makes that function fault as a broken
// library would: a write through a null pointer, an integer division by zero,
// an illegal instruction, an abort, or the signal raised for the others. The
// sanitizers would catch the first two before the processor does.
__attribute__((no_sanitize("address", "undefined"))) void MaybeFault(const char* function) {
  const char* fault = std::getenv("FAKE_FTD2XX_FAULT");
  if (fault == nullptr) return;
  const std::string wanted(fault);
  const auto colon = wanted.find(':');
  if (wanted.substr(0, colon) != function || colon == std::string::npos) return;
  const std::string kind = wanted.substr(colon + 1);
  // Volatile, so the compiler cannot see the fault coming and put a trap of
  // its own in its place.
  volatile std::uintptr_t nowhere = 0;
  volatile int zero = 0;
  volatile int dividend = 7;
  if (kind == "SIGSEGV") {
    *reinterpret_cast<volatile int*>(nowhere) = 1;
  } else if (kind == "SIGFPE") {
    volatile int quotient = dividend / zero;
    (void)quotient;
  } else if (kind == "SIGILL") {
    __builtin_trap();
  } else if (kind == "SIGABRT") {
    std::abort();
  } else if (kind == "SIGBUS") {
    std::raise(SIGBUS);
  }
}

}  // namespace

// ---- The library functions ---------------------------------------------------

FAKE_EXPORT Status FT_ListDevices(void* arg1, void* arg2, Dword flags) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  if (flags == ListNumberOnly) {
    const Status st = Begin(f, "FT_ListDevices", std::string(arg1 ? "&count" : "NULL") + ", " +
                                                     (arg2 ? "buffer" : "NULL") + ", 0x80000000");
    if (st != Ok) return st;
    if (arg1 == nullptr) return InvalidParameter;
    const auto count = static_cast<Dword>(Listed(f).size());
    std::memcpy(arg1, &count, sizeof count);
    return Ok;
  }
  if (flags == ListByIndexDescription || flags == ListByIndexSerialNumber) {
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    const bool serial = flags == ListByIndexSerialNumber;
    const Status st = Begin(f, "FT_ListDevices",
                            std::to_string(index) + ", " + (arg2 ? "buffer" : "NULL") +
                                (serial ? ", 0x40000001" : ", 0x40000002"));
    if (st != Ok) return st;
    if (arg2 == nullptr) return InvalidParameter;
    const std::vector<std::size_t> listed = Listed(f);
    if (index >= listed.size()) return DeviceNotFound;
    const Adapter& a = f.adapters[listed[index]];
    CopyText(serial ? a.serial : a.description, arg2);
    return Ok;
  }
  Begin(f, "FT_ListDevices", "?, ?, " + std::to_string(flags));
  return InvalidParameter;
}

FAKE_EXPORT Status FT_OpenEx(void* arg1, Dword flags, void** handle) {
  MaybeFault("FT_OpenEx");
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_OpenEx",
                          (arg1 ? NameArgument(static_cast<const char*>(arg1)) : std::string("NULL")) + ", " +
                              std::to_string(flags) + ", " + (handle ? "&handle" : "NULL"));
  if (st != Ok) return st;
  if ((flags != OpenByDescription && flags != OpenBySerialNumber) || arg1 == nullptr || handle == nullptr) {
    return InvalidParameter;
  }
  // The first adapter listed under the name.
  for (const std::size_t i : Listed(f)) {
    const Adapter& a = f.adapters[i];
    if ((flags == OpenByDescription ? a.description : a.serial) == static_cast<const char*>(arg1)) {
      const std::uintptr_t h = HandleBase + f.nextHandle++;
      f.open.emplace(h, OpenAdapter{i, a.attachment});
      *handle = reinterpret_cast<void*>(h);
      return Ok;
    }
  }
  return DeviceNotFound;
}

FAKE_EXPORT Status FT_SetDivisor(void* handle, std::uint16_t divisor) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_SetDivisor", HandleName(handle) + ", " + std::to_string(divisor));
  if (st != Ok) return st;
  return HandleStatus(f, handle);
}

FAKE_EXPORT Status FT_SetDataCharacteristics(void* handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                             std::uint8_t parity) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_SetDataCharacteristics",
                          HandleName(handle) + ", " + std::to_string(wordLength) + ", " + std::to_string(stopBits) +
                              ", " + std::to_string(parity));
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  const bool valid = (wordLength == 7 || wordLength == 8) && (stopBits == 0 || stopBits == 2) && parity <= 4;
  return valid ? Ok : InvalidParameter;
}

namespace {

// Break on and off, RTS up and down take nothing but the handle.
Status HandleOnlyCall(const char* name, void* handle) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, name, HandleName(handle));
  if (st != Ok) return st;
  return HandleStatus(f, handle);
}

}  // namespace

FAKE_EXPORT Status FT_SetBreakOn(void* handle) { return HandleOnlyCall("FT_SetBreakOn", handle); }

FAKE_EXPORT Status FT_SetBreakOff(void* handle) { return HandleOnlyCall("FT_SetBreakOff", handle); }

FAKE_EXPORT Status FT_SetRts(void* handle) { return HandleOnlyCall("FT_SetRts", handle); }

FAKE_EXPORT Status FT_ClrRts(void* handle) { return HandleOnlyCall("FT_ClrRts", handle); }

FAKE_EXPORT Status FT_Write(void* handle, void* buffer, Dword count, Dword* written) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_Write", HandleName(handle) + ", buffer, " + std::to_string(count) + ", &written");
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (count > 0) f.written.insert(f.written.end(), bytes, bytes + count);
  f.readable.insert(f.readable.end(), f.answer.begin(), f.answer.end());
  f.answer.clear();
  *written = count;
  return Ok;
}

FAKE_EXPORT Status FT_GetQueueStatus(void* handle, Dword* rxBytes) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_GetQueueStatus", HandleName(handle) + ", &count");
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  *rxBytes = static_cast<Dword>(f.readable.size());
  return Ok;
}

FAKE_EXPORT Status FT_Read(void* handle, void* buffer, Dword count, Dword* returned) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_Read", HandleName(handle) + ", buffer, " + std::to_string(count) + ", &read");
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  // The real library would wait here for bytes that are not there.
  const std::size_t n = std::min<std::size_t>(count, f.readable.size());
  if (n > 0) std::memcpy(buffer, f.readable.data(), n);
  f.readable.erase(f.readable.begin(), f.readable.begin() + static_cast<std::ptrdiff_t>(n));
  *returned = static_cast<Dword>(n);
  return Ok;
}

FAKE_EXPORT Status FT_Purge(void* handle, Dword mask) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_Purge", HandleName(handle) + ", " + std::to_string(mask));
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  if (mask & PurgeReceive) f.readable.clear();
  return Ok;
}

#ifndef FAKE_FTD2XX_WITHOUT_LATENCY_TIMER
FAKE_EXPORT Status FT_GetLatencyTimer(void* handle, std::uint8_t* timer) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_GetLatencyTimer", HandleName(handle) + ", " + (timer ? "&timer" : "NULL"));
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  if (timer == nullptr) return InvalidParameter;
  *timer = f.adapters[f.open.at(reinterpret_cast<std::uintptr_t>(handle)).adapter].latencyTimer;
  return Ok;
}
#endif

// The line status since it was last asked, then clear.
FAKE_EXPORT Status FT_GetModemStatus(void* handle, Dword* modemStatus) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_GetModemStatus", HandleName(handle));
  if (st != Ok) return st;
  if (const Status h = HandleStatus(f, handle); h != Ok) return h;
  if (modemStatus == nullptr) return InvalidParameter;
  *modemStatus = f.lineStatus << 8;
  f.lineStatus = 0;
  return Ok;
}

#ifndef FAKE_FTD2XX_WITHOUT_CLOSE
FAKE_EXPORT Status FT_Close(void* handle) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const Status st = Begin(f, "FT_Close", HandleName(handle));
  if (st != Ok) return st;
  return f.open.erase(reinterpret_cast<std::uintptr_t>(handle)) ? Ok : InvalidHandle;
}
#endif

// ---- Control ----------------------------------------------------------------

FAKE_EXPORT void FakeFtd2xx_Reset() {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  f.adapters.clear();
  f.open.clear();
  f.nextHandle = 1;
  f.scripted.clear();
  f.calls.clear();
  f.written.clear();
  f.readable.clear();
  f.answer.clear();
  f.lineStatus = 0;
}

// What the next FT_GetModemStatus reports in its line-status byte.
FAKE_EXPORT void FakeFtd2xx_SetLineStatus(std::uint32_t lineStatus) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  f.lineStatus = lineStatus;
}

// An adapter plugged in, with its serial number; null gives it one of its
// own ("FAKE0001" for the first added).
FAKE_EXPORT void FakeFtd2xx_AddAdapter(const char* description, const char* serial) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  Adapter a;
  a.description = description;
  if (serial != nullptr) {
    a.serial = serial;
  } else {
    const std::string number = std::to_string(f.adapters.size() + 1);
    a.serial = "FAKE" + std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number;
  }
  f.adapters.push_back(std::move(a));
}

// What FT_GetLatencyTimer reports for the adapter added `index`-th (from 0).
FAKE_EXPORT void FakeFtd2xx_SetLatencyTimer(std::size_t index, std::uint8_t milliseconds) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  if (index < f.adapters.size()) f.adapters[index].latencyTimer = milliseconds;
}

// The adapter added `index`-th pulled out: no longer listed or opened, and
// every call on its handles fails with the library's I/O error until closed.
FAKE_EXPORT void FakeFtd2xx_Unplug(std::size_t index) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  if (index < f.adapters.size()) f.adapters[index].plugged = false;
}

// It plugged back in, as a new attachment (its old handles stay dead); with
// `serial`, another adapter under the same description has taken its place.
FAKE_EXPORT void FakeFtd2xx_Replug(std::size_t index, const char* serial) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  if (index >= f.adapters.size()) return;
  Adapter& a = f.adapters[index];
  a.plugged = true;
  ++a.attachment;
  if (serial != nullptr) a.serial = serial;
}

// Every later call of `function` returns `status` without effect; 0 lifts it.
FAKE_EXPORT void FakeFtd2xx_Script(const char* function, Status status) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  if (status == Ok) {
    f.scripted.erase(function);
  } else {
    f.scripted[function] = status;
  }
}

FAKE_EXPORT void FakeFtd2xx_QueueReadable(const std::uint8_t* bytes, Dword count) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  f.readable.insert(f.readable.end(), bytes, bytes + count);
}

// Bytes that become readable when the next write is made, as a device's answer.
FAKE_EXPORT void FakeFtd2xx_QueueAnswer(const std::uint8_t* bytes, Dword count) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  f.answer.assign(bytes, bytes + count);
}

FAKE_EXPORT std::size_t FakeFtd2xx_CallCount() {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  return f.calls.size();
}

// Copies call `index` into `out` (NUL-terminated, cut to `size`).
FAKE_EXPORT void FakeFtd2xx_Call(std::size_t index, char* out, std::size_t size) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const std::string& c = index < f.calls.size() ? f.calls[index] : std::string();
  const std::size_t n = std::min(c.size(), size - 1);
  std::memcpy(out, c.data(), n);
  out[n] = '\0';
}

FAKE_EXPORT std::size_t FakeFtd2xx_Written(std::uint8_t* out, std::size_t size) {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  const std::size_t n = std::min(size, f.written.size());
  if (n > 0) std::memcpy(out, f.written.data(), n);
  return f.written.size();
}

FAKE_EXPORT std::size_t FakeFtd2xx_OpenCount() {
  Fake& f = TheFake();
  std::lock_guard lock(f.mutex);
  return f.open.size();
}
