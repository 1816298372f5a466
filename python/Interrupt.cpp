#include "python/Interrupt.h"

#include <pybind11/pybind11.h>
#include <pythread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace python {
namespace {

std::atomic<unsigned long> mainThread{0};
std::atomic<bool> interrupted{false};
int wakePipe[2] = {-1, -1};
std::mutex stopMutex;
std::function<void()> currentStop;
struct sigaction pythonAction {};

void OnInterrupt(int) {
  const int saved = errno;
  interrupted.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
  errno = saved;
}

// The watcher: one thread for the module's life, asleep on the pipe.
void StartWatcher() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe(wakePipe) != 0) return;
    std::thread([] {
      char byte = 0;
      while (true) {
        const ssize_t n = ::read(wakePipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const std::lock_guard<std::mutex> lock(stopMutex);
        if (currentStop) currentStop();
      }
    }).detach();
  });
}

}  // namespace

void NoteMainThread() { mainThread.store(PyThread_get_thread_ident()); }

InterruptWatch::InterruptWatch(std::function<void()> stop) {
  if (PyThread_get_thread_ident() != mainThread.load()) return;
  struct sigaction now {};
  if (::sigaction(SIGINT, nullptr, &now) != 0) return;
  // Ignored or left to the system: not ours to change.
  if (!(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL)) return;
  StartWatcher();
  if (wakePipe[1] < 0) return;
  {
    const std::lock_guard<std::mutex> lock(stopMutex);
    currentStop = std::move(stop);
  }
  interrupted.store(false);
  struct sigaction ours {};
  ours.sa_handler = OnInterrupt;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &ours, &pythonAction) != 0) return;
  installed_ = true;
  // One that came just before ours took over is Python's to act on now, not
  // after the wait.
  if (PyErr_CheckSignals() != 0) {
    ::sigaction(SIGINT, &pythonAction, nullptr);
    installed_ = false;
    const std::lock_guard<std::mutex> lock(stopMutex);
    currentStop = nullptr;
    throw py::error_already_set();
  }
}

InterruptWatch::~InterruptWatch() {
  if (!installed_) return;
  ::sigaction(SIGINT, &pythonAction, nullptr);
  const std::lock_guard<std::mutex> lock(stopMutex);
  currentStop = nullptr;
}

bool InterruptWatch::Interrupted() const { return installed_ && interrupted.load(); }

void RaiseIfInterrupted(bool interruptedNow) {
  if (interruptedNow) PyErr_SetInterrupt();
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace python
