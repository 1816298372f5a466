/*
 * Turns Ctrl+C and Ctrl+Break into a flag and a callback for the InterruptGuard constructed last,
 * and tells whether stderr is a terminal. The constructor publishes pointers to the guard's own
 * members before it registers the handler; the destructor unregisters first and clears the
 * pointers after.
 */
#include <windows.h>
#include <io.h>
#include <stdio.h>

#include <mutex>

#include "app/Console.h"

namespace app {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
namespace {

std::mutex guardMutex;
InterruptGuard* current = nullptr;
std::function<void()>* currentCall = nullptr;
std::atomic<bool>* currentFlag = nullptr;

// Windows calls console handlers on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // Held through the callback as well, so the destructor cannot finish while the callback still
  // runs.
  std::lock_guard lock(guardMutex);
  if (current == nullptr) return FALSE;
  currentFlag->store(true);
  (*currentCall)();
  return TRUE;
}

}  // namespace

struct InterruptGuard::Waiter {};

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)), waiter_(std::make_unique<Waiter>()) {
  {
    std::lock_guard lock(guardMutex);
    current = this;
    currentCall = &onInterrupt_;
    currentFlag = &interrupted_;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  std::lock_guard lock(guardMutex);
  current = nullptr;
  currentCall = nullptr;
  currentFlag = nullptr;
}

}  // namespace app
