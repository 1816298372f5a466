#pragma once
// The vendor's library runs inside this process: a fault in it would end the
// program with no word of where it happened. While a LibraryCall lives on a
// thread, a fatal fault on that thread (Unix: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) writes to stderr which of the library's functions was running and
// that the fault is in the library, and then ends the program as the fault
// would have (the exit status stays the signal's). Faults anywhere else are
// left to whatever handled them before.

#include <string>

namespace d2xx {

// Sets the handlers up, once, and keeps `libraryPath` for the message. Called
// before the library is loaded, so its own start-up code is watched too.
void WatchLibraryFaults(const std::string& libraryPath);

// Names the library function the calling thread is in, for its lifetime.
class LibraryCall {
 public:
  explicit LibraryCall(const char* function) noexcept;
  ~LibraryCall();
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

 private:
  const char* outer_;
};

}  // namespace d2xx
