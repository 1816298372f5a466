#include <windows.h>

#include <cstddef>
#include <mutex>

#include "device/d2xx/vendor/LibraryFault.h"

namespace d2xx {
namespace {

constexpr std::size_t PathRoom = 4096;
char LibraryPath[PathRoom] = "";

thread_local const char* volatile Running = nullptr;

std::once_flag Installed;
LPTOP_LEVEL_EXCEPTION_FILTER Previous = nullptr;

void Put(const char* text) {
  ::DWORD n = 0;
  while (text[n] != '\0') ++n;
  ::DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, n, &written, nullptr);
}

// An exception nobody handled: when it came from inside the library, say so,
// and let the system end the program as it would have.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  if (const char* call = Running) {
    Put("Fatal error: an unhandled exception while the vendor's D2XX library ");
    Put(LibraryPath);
    Put(" ran ");
    Put(call);
    Put(": the fault is in the vendor's library, not in this program.\n");
  }
  return Previous != nullptr ? Previous(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void WatchLibraryFaults(const std::string& libraryPath) {
  const std::size_t n = libraryPath.copy(LibraryPath, PathRoom - 1);
  LibraryPath[n] = '\0';
  std::call_once(Installed, [] { Previous = SetUnhandledExceptionFilter(OnUnhandledException); });
}

LibraryCall::LibraryCall(const char* function) noexcept : outer_(Running) { Running = function; }

LibraryCall::~LibraryCall() { Running = outer_; }

}  // namespace d2xx
