// The system's side of an output file on Unix: a fifo waits for its reader
// and a full one for room without ever blocking past an interrupt, and a
// file removed under us is seen by its link count.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "exchange/records/OutputFile.h"

namespace exchange {
namespace {

// How often an open tries again while a fifo has no reader.
constexpr std::chrono::milliseconds ReaderPoll{20};
constexpr mode_t NewFileMode = 0666;

// A pipe that becomes readable, for good, once the waits are cancelled: every
// wait polls it beside its own descriptor and so ends at once.
class Cancel {
 public:
  static Cancel& Instance() {
    static Cancel cancel;
    return cancel;
  }
  void Set() {
    cancelled_.store(true);
    const char byte = 1;
    if (ends_[1] >= 0) (void)!::write(ends_[1], &byte, 1);
  }
  bool IsSet() const { return cancelled_.load(); }
  int Fd() const { return ends_[0]; }

 private:
  Cancel() {
    if (::pipe(ends_.data()) != 0) {
      ends_ = {-1, -1};
      return;
    }
    for (const int fd : ends_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  std::array<int, 2> ends_{-1, -1};
  std::atomic<bool> cancelled_{false};
};

// Waits until `fd` can take `events` (or, without one, the time passes);
// false once the waits are cancelled.
bool WaitUnlessCancelled(int fd, short events, int timeoutMs) {
  Cancel& cancel = Cancel::Instance();
  if (cancel.IsSet()) {
    // A descriptor ready now is no wait: what fits still goes out.
    pollfd self{fd, events, 0};
    return fd >= 0 && ::poll(&self, 1, 0) > 0;
  }
  std::array<pollfd, 2> fds{{{cancel.Fd(), POLLIN, 0}, {fd, events, 0}}};
  const int n = ::poll(fds.data(), fd >= 0 ? 2 : 1, timeoutMs);
  if (fd >= 0 && n > 0 && fds[1].revents != 0) return true;
  return !(n > 0 && fds[0].revents != 0) && !cancel.IsSet();
}

}  // namespace

void CancelOutputWaits() { Cancel::Instance().Set(); }

std::FILE* OpenForWriting(const std::filesystem::path& path, bool append, int& error) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), flags, NewFileMode);
    if (fd >= 0) break;
    // A fifo without a reader: opened once one comes (Wireshark opens its
    // end after it has started us).
    if (errno == ENXIO) {
      if (!WaitUnlessCancelled(-1, 0, static_cast<int>(ReaderPoll.count()))) {
        error = ECANCELED;
        return nullptr;
      }
      continue;
    }
    if (errno == EINTR) continue;
    error = errno;
    return nullptr;
  }
  // Only a fifo or a socket is written without blocking (a full one is then
  // waited on in WriteAll); a file or a device is written as usual.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  if (!file) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  // Every piece goes through WriteAll to the descriptor, never the stream's buffer.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool WriteAll(std::FILE* file, std::span<const std::uint8_t> bytes, int& error) {
  const int fd = ::fileno(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A reader that does not read: wait for room, but never past an interrupt.
      if (!WaitUnlessCancelled(fd, POLLOUT, -1)) {
        error = ECANCELED;
        return false;
      }
      continue;
    }
    error = n < 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool WriteWhenReady(std::FILE* file, std::span<const std::uint8_t> bytes, int& error) {
  const int fd = ::fileno(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitUnlessCancelled(fd, POLLOUT, -1)) {
      error = ECANCELED;
      return false;
    }
    // A pipe with room takes this much without blocking.
    const std::size_t part = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
    const ssize_t n = ::write(fd, bytes.data() + done, part);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    error = n < 0 ? errno : EIO;
    return false;
  }
  return true;
}

FileState StateOf(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) return {};
  return {S_ISREG(st.st_mode), st.st_nlink > 0, static_cast<std::uint64_t>(st.st_size)};
}

void CutBack(std::FILE* file, std::uint64_t size) {
  if (StateOf(file).regular) (void)!::ftruncate(::fileno(file), static_cast<off_t>(size));
}

bool SyncToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

}  // namespace exchange
