#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "app/Console.h"

namespace app {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// The stop signals are blocked in every thread and taken by sigwait on one of
// our own, where anything may be called (a signal handler could call almost
// nothing). SIGUSR2 tells that thread to end with the guard.
struct InterruptGuard::Waiter {
  sigset_t signals{};
  sigset_t previous{};
  std::thread thread;
};

InterruptGuard::InterruptGuard(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)), waiter_(std::make_unique<Waiter>()) {
  sigemptyset(&waiter_->signals);
  // A closed terminal (SIGHUP) and Ctrl+\ (SIGQUIT) end an overnight run as
  // Ctrl+C does: with its records whole and its summary written.
  sigaddset(&waiter_->signals, SIGINT);
  sigaddset(&waiter_->signals, SIGTERM);
  sigaddset(&waiter_->signals, SIGHUP);
  sigaddset(&waiter_->signals, SIGQUIT);
  sigaddset(&waiter_->signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &waiter_->signals, &waiter_->previous);
  // A reader that went away (`| head -1`) is a failed write the run sees and
  // stops on, not a signal that ends it with nothing said.
  std::signal(SIGPIPE, SIG_IGN);
  waiter_->thread = std::thread([this] {
    for (;;) {
      int received = 0;
      if (sigwait(&waiter_->signals, &received) != 0 || received == SIGUSR2) return;
      interrupted_.store(true);
      onInterrupt_();
    }
  });
}

InterruptGuard::~InterruptGuard() {
  pthread_kill(waiter_->thread.native_handle(), SIGUSR2);
  waiter_->thread.join();
  // An interrupt that came in since stays pending until the mask is restored;
  // it then ends the program as it would have without the guard.
  pthread_sigmask(SIG_SETMASK, &waiter_->previous, nullptr);
}

}  // namespace app
