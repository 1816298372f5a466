#pragma once
// What every call below the window gives back: the driver library's status
// and, when the call failed, the reason the system or the library gave for it
// (the error box's detail line), as QtSerialPort pairs an error with its text.
// A call that also gives a value on success returns Expected<T>: the value, or
// the failure with its reason. Nothing travels on a side channel.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace d2xx {

using FT_STATUS = std::uint32_t;

namespace status {
inline constexpr FT_STATUS Ok = 0;
inline constexpr FT_STATUS InvalidHandle = 1;
inline constexpr FT_STATUS DeviceNotFound = 2;
inline constexpr FT_STATUS DeviceNotOpened = 3;
inline constexpr FT_STATUS IoError = 4;
inline constexpr FT_STATUS InsufficientResources = 5;
inline constexpr FT_STATUS InvalidParameter = 6;
inline constexpr FT_STATUS InvalidBaudRate = 7;
inline constexpr FT_STATUS DeviceNotOpenedForErase = 8;
inline constexpr FT_STATUS DeviceNotOpenedForWrite = 9;
inline constexpr FT_STATUS FailedToWrite = 10;
inline constexpr FT_STATUS EepromReadFailed = 11;
inline constexpr FT_STATUS EepromWriteFailed = 12;
inline constexpr FT_STATUS EepromEraseFailed = 13;
inline constexpr FT_STATUS EepromNotPresent = 14;
inline constexpr FT_STATUS EepromNotProgrammed = 15;
inline constexpr FT_STATUS InvalidArgs = 16;
inline constexpr FT_STATUS OtherError = 17;
// A query the backend cannot answer (a vendor library without the function, a
// port the kernel driver serves). The statuses we know have no code of their
// own for that; 17 is the library's catch-all, so a backend answers with it and
// the reason NotSupportedDetail for the error box's detail line.
inline constexpr FT_STATUS NotSupported = OtherError;
}  // namespace status

inline constexpr char NotSupportedDetail[] = "not supported by this driver";

struct Result {
  FT_STATUS status = d2xx::status::Ok;
  std::string detail;

  Result() = default;
  // Implicit, so a call can return a bare status.
  Result(FT_STATUS st, std::string why = {}) : status(st), detail(std::move(why)) {}  // NOLINT
  bool Ok() const { return status == d2xx::status::Ok; }
  // Compares the status alone, as the library's callers compare its codes.
  friend bool operator==(const Result& r, FT_STATUS st) { return r.status == st; }
};

// Prints the status and its reason (for test failure messages).
std::ostream& operator<<(std::ostream& out, const Result& result);

// A value, or the failure that stopped the call from giving one.
template <typename T>
class Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}  // NOLINT: implicit, so a call returns its value
  // A failure; an Ok status here is a fault of the caller's and reads as
  // OtherError, so an Expected without a value never looks like a success.
  Expected(Result failure) : failure_(std::move(failure)) {  // NOLINT
    if (failure_.Ok()) failure_.status = d2xx::status::OtherError;
  }
  Expected(FT_STATUS st, std::string why) : Expected(Result(st, std::move(why))) {}
  // A bare status would otherwise turn into a value of a numeric T.
  Expected(FT_STATUS) = delete;

  bool Ok() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Ok with no reason when there is a value.
  const Result& Failure() const { return failure_; }
  FT_STATUS Status() const { return failure_.status; }
  const std::string& Detail() const { return failure_.detail; }

 private:
  std::optional<T> value_;
  Result failure_;
};

// The one way a failure is told with its reason: "text: reason", or the text
// alone when there is no reason.
std::string WithReason(std::string_view text, std::string_view reason);

// A failure as the user is told it: the failed call's text ("FT_Write -
// General IO error...", an error box's line) and the reason under it.
struct Failure {
  std::string text;
  std::string detail;
  std::string Text() const { return WithReason(text, detail); }
};

}  // namespace d2xx
