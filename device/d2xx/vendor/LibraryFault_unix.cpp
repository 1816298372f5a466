#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <mutex>

#include "device/d2xx/vendor/LibraryFault.h"

namespace d2xx {
namespace {

constexpr int WatchedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t WatchedCount = std::size(WatchedSignals);

// What the signals did before, so a fault outside the library goes on as if we
// were not here.
struct sigaction Previous[WatchedCount];

// The library's path as the message names it; written before the library is
// loaded and never while one of its functions runs.
constexpr std::size_t PathRoom = 4096;
char LibraryPath[PathRoom] = "";

// The library function this thread is in, or null. Read by the handler on the
// thread that faulted.
thread_local const char* volatile Running = nullptr;

std::once_flag Installed;

// Only calls that are safe in a signal handler from here on: write, sigaction,
// raise.

void Put(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  while (n > 0) {
    const ssize_t written = write(STDERR_FILENO, text, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    n -= static_cast<std::size_t>(written);
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "a fatal signal";
  }
}

void Restore(int signal, const struct sigaction& action) { sigaction(signal, &action, nullptr); }

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  std::size_t slot = 0;
  while (slot < WatchedCount && WatchedSignals[slot] != signal) ++slot;
  const char* call = Running;
  if (call != nullptr) {
    Put("Fatal error: ");
    Put(SignalName(signal));
    Put(" while the vendor's D2XX library ");
    Put(LibraryPath);
    Put(" ran ");
    Put(call);
    Put(": the fault is in the vendor's library, not in this program.\n");
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    Restore(signal, fallback);
  } else if (slot < WatchedCount) {
    Restore(signal, Previous[slot]);
  }
  errno = savedErrno;
  // A fault the processor raised comes back when the faulting instruction runs
  // again, now with the restored action; a signal sent by a call (abort,
  // raise) is sent again, taken as soon as this handler returns.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void Install() {
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < WatchedCount; ++i) sigaction(WatchedSignals[i], &action, &Previous[i]);
}

}  // namespace

void WatchLibraryFaults(const std::string& libraryPath) {
  const std::size_t n = libraryPath.copy(LibraryPath, PathRoom - 1);
  LibraryPath[n] = '\0';
  std::call_once(Installed, Install);
}

LibraryCall::LibraryCall(const char* function) noexcept : outer_(Running) { Running = function; }

LibraryCall::~LibraryCall() { Running = outer_; }

}  // namespace d2xx
