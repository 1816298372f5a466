// The exchange's calls on the port's own descriptor: each one system call
// (a write, a read, a break ioctl, one poll for a wait), with no copy through
// Qt's ring buffer and no Qt signal.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QSerialPort>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "device/d2xx/serial/PortIo.h"
#include "device/d2xx/serial/PortLocation.h"
#include "device/d2xx/serial/QtPort.h"
#include "device/d2xx/serial/SystemError.h"

namespace d2xx {
namespace {

DWORD Count(std::size_t bytes) {
  return static_cast<DWORD>(std::min<std::size_t>(bytes, std::numeric_limits<DWORD>::max()));
}

class NativePortIo final : public PortIo {
 public:
  NativePortIo(int fd, std::string location) : fd_(fd), location_(std::move(location)), buffer_(ReadBufferBytes) {}

  Result SetRts(bool high) override {
    int bits = TIOCM_RTS;
    if (ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &bits) == 0) return status::Ok;
    return Failure(errno);
  }

  Result SetBreak(bool on) override {
    if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return status::Ok;
    return Failure(errno);
  }

  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteDeadlineMilliseconds);
    while (written < count) {
      const ssize_t n = ::write(fd_, data + written, count - written);
      if (n > 0) {
        written += static_cast<DWORD>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failure(errno);
      // The system's buffer is full: wait until it takes more, or the deadline.
      if (Result room = WaitWritable(deadline); !room.Ok()) return room;
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (written == count) return status::Ok;
    // What the system holds and has not sent goes too, so the next exchange
    // starts clean.
    tcflush(fd_, TCOFLUSH);
    return {status::IoError, "The port took " + std::to_string(written) + " of " + std::to_string(count) +
                                 " bytes within " + std::to_string(WriteDeadlineMilliseconds) + " ms"};
  }

  Result QueueStatus(DWORD& rxBytes) override {
    if (Result taken = TakeWaiting(); !taken.Ok()) return taken;
    rxBytes = Count(Held());
    return status::Ok;
  }

  Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) override {
    rxBytes = 0;
    // Bytes taken in before are there at once; otherwise one blocking wait on
    // the line, and one read of what came.
    if (Held() == 0) {
      const Expected<LineWait> waited = WaitReadable(fd_, deadline);
      if (!waited.Ok()) return {waited.Status(), WithReason(location_, waited.Detail())};
      if (*waited == LineWait::TimedOut) return status::Ok;
      if (Result taken = ReadOnce(); !taken.Ok()) return taken;
    }
    rxBytes = Count(Held());
    return status::Ok;
  }

  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override {
    read = 0;
    if (count == 0 || Held() < count) {
      if (Result taken = TakeWaiting(); !taken.Ok() && Held() == 0) return taken;
    }
    const std::size_t n = std::min<std::size_t>(count, Held());
    std::memcpy(data, buffer_.data() + head_, n);
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
    read = static_cast<DWORD>(n);
    return status::Ok;
  }

 private:
  std::size_t Held() const { return tail_ - head_; }

  // Takes in what the system holds, without waiting, until the buffer is
  // full or a read finds the system's queue empty.
  Result TakeWaiting() {
    for (int reads = 0; reads < MaxDrainReads && Held() < buffer_.size(); ++reads) {
      const std::size_t asked = Room();
      std::size_t got = 0;
      if (Result r = ReadInto(got); !r.Ok()) return r;
      if (got < asked) break;
    }
    return status::Ok;
  }

  Result ReadOnce() {
    std::size_t got = 0;
    return ReadInto(got);
  }

  // Room at the buffer's end, moving what it holds to the front when that
  // makes more.
  std::size_t Room() {
    if (head_ > 0 && tail_ == buffer_.size()) {
      std::memmove(buffer_.data(), buffer_.data() + head_, Held());
      tail_ -= head_;
      head_ = 0;
    }
    return buffer_.size() - tail_;
  }

  // One read of what the system holds into the buffer.
  Result ReadInto(std::size_t& got) {
    got = 0;
    const std::size_t room = Room();
    if (room == 0) return status::Ok;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data() + tail_, room);
      if (n > 0) {
        got = static_cast<std::size_t>(n);
        tail_ += got;
        return status::Ok;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return status::Ok;  // nothing there
      // The port reads with at least one byte to wait for: the end of its
      // input is a line that went away.
      if (n == 0) {
        if (LineHungUp(fd_)) return {status::IoError, HungUpDetail(location_)};
        return status::Ok;
      }
      return Failure(errno);
    }
  }

  // Waits until the system takes more bytes, the deadline passes (Ok), or
  // the line fails.
  Result WaitWritable(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return status::Ok;
      pollfd line{fd_, POLLOUT, 0};
      const int ready = poll(&line, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Failure(errno);
      if (ready > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return LineHungUp(fd_) ? Result(status::IoError, HungUpDetail(location_))
                               : Result(status::IoError, WithReason(location_, "the port failed"));
      }
      return status::Ok;
    }
  }

  // A failed call's result: a line the far side closed says so, whatever
  // error number it left.
  Result Failure(int error) const {
    if (LineHungUp(fd_)) return {status::IoError, HungUpDetail(location_)};
    return SystemFailure(status::IoError, location_, error);
  }

  int fd_;
  std::string location_;
  // What reads took in and the caller has not read yet: [head_, tail_).
  std::vector<std::uint8_t> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace

Expected<std::unique_ptr<PortIo>> StartPortIo(QSerialPort& port) {
  const int fd = static_cast<int>(NativeHandle(port));
  const std::string location = port.objectName().toStdString();
  // Qt reads the port by itself whenever an event loop runs on its thread;
  // the reads here would then miss what it took. Its notifiers are its own
  // children, and nothing here calls Qt in a way that turns them on again.
  for (QSocketNotifier* notifier : port.findChildren<QSocketNotifier*>()) notifier->setEnabled(false);
  // A read waits for at least one byte (without blocking: the port is
  // non-blocking), so one that gives none is the line's end, never "nothing
  // yet": that needs no further call to tell them apart.
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return SystemFailure(status::IoError, location, errno);
  if (tio.c_cc[VMIN] != 1 || tio.c_cc[VTIME] != 0) {
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return SystemFailure(status::IoError, location, errno);
  }
  // Every call returns at once; the waits are polls of their own.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
    return SystemFailure(status::IoError, location, errno);
  }
  return std::unique_ptr<PortIo>(std::make_unique<NativePortIo>(fd, location));
}

}  // namespace d2xx
