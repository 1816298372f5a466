/*
 * Runs a pseudo-terminal whose far side is a device model. One server thread reads what the host
 * writes, feeds it to the model and writes the answers back when they fall due. The other methods
 * set flags or read counters under one mutex. A byte in a wake pipe makes the sleeping thread look
 * at changed flags, and a condition variable tells waiters about progress. The thread must be
 * joined before the terminal or the pipe is closed from outside it.
 */
#include "tools/rs485-bus-sim/PtyBus.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

namespace bussim {
namespace {

constexpr std::size_t ReadChunk = 4096;

// Reads errno, so call it straight after the failing call, before anything else can change errno.
[[noreturn]] void ThrowSystemError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void CloseDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  // With -1 stored, a second close of the same member does nothing, so HangUp() and the destructor
  // can both close the terminal.
  fd = -1;
}

// Hands bytes to the host. When the host's input queue is full the rest is
// lost, as a receiver's overrun loses them on a real line.
void Deliver(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

PtyBus::PtyBus(std::vector<std::uint8_t> addresses, const LineFaults& faults) : bus_(addresses) {
  bus_.SetEcho(faults.echo);
  if (!faults.rules.empty()) bus_.SetRules(faults.rules);
  else for (const auto& [address, f] : faults.devices) bus_.SetFaults(address, f);
  // Raw from the start: no echo, no line editing, no character translation.
  termios raw{};
  cfmakeraw(&raw);
  cfsetspeed(&raw, B9600);
  std::array<char, 256> name{};
  if (::openpty(&master_, &keeper_, name.data(), &raw, nullptr) != 0) ThrowSystemError("openpty");
  portPath_ = name.data();
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The destructor does not run when a constructor throws, so the terminal is closed here, and
    // errno is kept because close() may overwrite it.
    const int saved = errno;
    CloseTerminal();
    errno = saved;
    ThrowSystemError("pipe2");
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(keeper_, F_SETFD, FD_CLOEXEC);
  // Started last, because Serve() uses the model, the terminal and the pipe at once.
  server_ = std::thread([this] { Serve(); });
}

PtyBus::~PtyBus() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The thread may be asleep without a timeout; without this byte the join could wait forever.
  Wake();
  if (server_.joinable()) server_.join();
  {
    std::lock_guard lock(mutex_);
    CloseTerminal();
  }
  CloseDescriptor(wake_[0]);
  CloseDescriptor(wake_[1]);
}

std::uint32_t PtyBus::LineFlags() const {
  std::lock_guard lock(mutex_);
  termios settings{};
  // Settings belong to the terminal, not to a descriptor, so our own slave descriptor shows what
  // the host set. The result is 0 once the terminal is closed.
  if (keeper_ < 0 || tcgetattr(keeper_, &settings) != 0) return 0;
  return static_cast<std::uint32_t>(settings.c_cflag);
}

std::vector<std::uint8_t> PtyBus::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t PtyBus::ReceivedCount() const {
  std::lock_guard lock(mutex_);
  return receivedCount_;
}

void PtyBus::KeepRecord(bool on) {
  std::lock_guard lock(mutex_);
  keepRecord_ = on;
  if (!on) received_ = {};
}

std::size_t PtyBus::Delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

bool PtyBus::WaitReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count runs from construction, not from this call, so a total already reached returns true
  // at once.
  return changed_.wait_for(lock, timeout, [&] { return receivedCount_ >= count; });
}

bool PtyBus::WaitDelivered(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return delivered_ >= count; });
}

bool PtyBus::WaitHungUp(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return hungUp_; });
}

void PtyBus::HangUp() {
  std::unique_lock lock(mutex_);
  stop_ = true;
  // Serve() takes this mutex on each turn; joining while holding it would deadlock.
  lock.unlock();
  Wake();
  if (server_.joinable()) server_.join();
  // LineFlags() may look at the terminal from another thread meanwhile.
  lock.lock();
  CloseTerminal();
  hungUp_ = true;
  changed_.notify_all();
}

void PtyBus::HangUpOnAnswer() {
  {
    std::lock_guard lock(mutex_);
    hangUpOnAnswer_ = true;
  }
  Wake();
}

void PtyBus::StopReading() {
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
  }
  Wake();
}

void PtyBus::Flood(std::uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    flood_ = value;
  }
  Wake();
}

void PtyBus::Speak(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  if (master_ < 0) return;
  Deliver(master_, bytes.data(), bytes.size());
  delivered_ += bytes.size();
  changed_.notify_all();
}

// The pipe does not block. If it is full the byte is dropped, but those already in it wake the
// thread just the same.
void PtyBus::Wake() {
  const char one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &one, 1);
}

void PtyBus::CloseTerminal() {
  CloseDescriptor(master_);
  CloseDescriptor(keeper_);
}

// The server thread's loop. After construction only this thread touches bus_, so the model is used
// without the mutex; the flags and counters shared with callers need it.
void PtyBus::Serve() {
  std::array<std::uint8_t, ReadChunk> chunk{};
  std::array<std::uint8_t, ReadChunk> floodChunk{};
  for (;;) {
    bool reading = false;
    std::optional<std::uint8_t> flood;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      reading = reading_;
      flood = flood_;
    }

    // Sleep until the host writes, a command comes, or the next answer byte is due.
    const std::optional<sim::TimePoint> due = bus_.NextReady();
    timespec wait{};
    // A null timeout sleeps until a descriptor is ready, which is right when no answer is due.
    timespec* timeout = nullptr;
    if (due) {
      // An overdue answer gives zero, as ppoll() rejects a negative time. With 1.25 s left, ns is
      // 1,250,000,000, split into 1 s and 250,000,000 ns.
      const auto left = std::max(*due - sim::Clock::now(), sim::Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      timeout = &wait;
    }
    // POLLOUT is asked for only while flooding: a terminal with room is always writable, and the
    // loop would spin.
    const auto events = static_cast<short>((reading ? POLLIN : 0) | (flood ? POLLOUT : 0));
    std::array<pollfd, 2> fds{{{master_, events, 0}, {wake_[0], POLLIN, 0}}};
    if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) return;

    if (fds[1].revents & POLLIN) {
      char drain[64];
      // Empties the pipe, since a leftover byte would end the next sleep at once. The loop ends
      // because reading an empty non-blocking pipe fails.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }

    if (reading && (fds[0].revents & POLLIN)) {
      const ssize_t n = ::read(master_, chunk.data(), chunk.size());
      if (n > 0) {
        const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(n));
        bus_.Feed(bytes, sim::Clock::now());
        std::lock_guard lock(mutex_);
        if (keepRecord_) received_.insert(received_.end(), bytes.begin(), bytes.end());
        receivedCount_ += bytes.size();
        changed_.notify_all();
      }
    }

    {
      std::lock_guard lock(mutex_);
      // Stands after Feed() and before TakeReady(), so an answer to bytes just read closes the
      // terminal before any of it is sent.
      if (hangUpOnAnswer_ && bus_.Pending() > 0) {
        CloseTerminal();
        hungUp_ = true;
        stop_ = true;
        changed_.notify_all();
        return;
      }
    }

    if (flood && (fds[0].revents & POLLOUT)) {
      // Fills whatever room the terminal has; the answers below wait their turn.
      floodChunk.fill(*flood);
      ssize_t n = 0;
      while ((n = ::write(master_, floodChunk.data(), floodChunk.size())) > 0) {
      }
    }

    const std::vector<std::uint8_t> ready = bus_.TakeReady(sim::Clock::now());
    if (!ready.empty()) {
      Deliver(master_, ready.data(), ready.size());
      std::lock_guard lock(mutex_);
      delivered_ += ready.size();
      changed_.notify_all();
    }
  }
}

}  // namespace bussim
