#include "exchange/serve/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

namespace exchange {
namespace {

constexpr std::size_t ReadBytes = 4096;
constexpr std::uint8_t BreakByte = 0x00;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Where a symbolic link leads, or nothing when `path` is no link.
std::optional<std::string> LinkTarget(const std::string& path) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  return std::string(target.data(), static_cast<std::size_t>(n));
}

// A link a serve made: one to a port in the folder our own port is in.
bool LeadsToAPort(const std::string& target, const std::string& port) {
  const std::filesystem::path t(target);
  return t.is_absolute() && t.parent_path() == std::filesystem::path(port).parent_path() && t.has_filename();
}

// A fresh name beside `path`, never one already there.
std::string FreshNameBeside(const std::string& path) {
  return path + ".new-" + std::to_string(std::random_device{}());
}

class PtyLine final : public ServeLine {
 public:
  PtyLine(int master, int keeper) : master_(master), keeper_(keeper) {}
  ~PtyLine() override {
    ::close(master_);
    ::close(keeper_);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool Read(ServeClock::time_point deadline, d2xx::CaptureChunk& chunk, std::string& error) override {
    chunk.Clear();
    const auto left = std::max(deadline - ServeClock::now(), ServeClock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd fd{master_, POLLIN, 0};
    const int ready = ::ppoll(&fd, 1, &wait, nullptr);
    if (ready < 0 && errno != EINTR) {
      error = Reason("poll");
      return false;
    }
    if (ready <= 0 || !(fd.revents & POLLIN)) {
      chunk.arrival = ServeClock::now();
      return true;
    }
    chunk.bytes.resize(ReadBytes);
    const ssize_t n = ::read(master_, chunk.bytes.data(), chunk.bytes.size());
    chunk.arrival = ServeClock::now();
    if (n < 0) {
      chunk.bytes.clear();
      if (errno == EAGAIN || errno == EINTR) return true;
      error = Reason("read");
      return false;
    }
    chunk.bytes.resize(static_cast<std::size_t>(n));
    return true;
  }

  bool Break(std::chrono::microseconds, std::string& error) override {
    const std::uint8_t b = BreakByte;
    return Write(std::span(&b, 1), error);
  }

  bool Write(std::span<const std::uint8_t> bytes, std::string& error) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The master program's input is full: what does not fit is lost, as
        // a receiver's overrun loses it on a real line.
        return true;
      }
      if (n <= 0) {
        error = Reason("write");
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int master_;
  int keeper_;  // a slave descriptor of our own: the terminal stays up between opens
};

}  // namespace

std::unique_ptr<PtyLink> PtyLink::Make(const std::string& path, const std::string& port, std::string& error) {
  bool leftOver = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    const std::optional<std::string> target = S_ISLNK(st.st_mode) ? LinkTarget(path) : std::nullopt;
    if (!target) {
      error = path + ": something other than a link is there; it is left as it is";
      return nullptr;
    }
    if (!LeadsToAPort(*target, port)) {
      error = path + ": a link to " + *target + ", not to a terminal's port; it is left as it is";
      return nullptr;
    }
    struct stat portState {};
    if (::stat(target->c_str(), &portState) == 0) {
      error = path + ": in use: it leads to " + *target + ", a terminal that is open (another serve?)";
      return nullptr;
    }
    // Left by a serve that was killed: its terminal is gone.
    leftOver = true;
  } else if (errno != ENOENT) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }

  std::string fresh;
  for (;;) {
    fresh = FreshNameBeside(path);
    if (::symlink(port.c_str(), fresh.c_str()) == 0) break;
    if (errno != EEXIST) {
      error = path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  struct stat made {};
  ::lstat(fresh.c_str(), &made);
  // Over the left-over link, or where nothing is, and never over what
  // another serve put there meanwhile.
  int moved = leftOver ? ::rename(fresh.c_str(), path.c_str())
                       : ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && !leftOver && errno == EINVAL) {
    // A file system without the no-replace rename: a hard link of the link
    // is made only where nothing is.
    moved = ::link(fresh.c_str(), path.c_str());
    if (moved == 0) ::unlink(fresh.c_str());
  }
  if (moved != 0) {
    error = path + ": " + (errno == EEXIST ? std::string("in use: another serve made it meanwhile") : std::strerror(errno));
    ::unlink(fresh.c_str());
    return nullptr;
  }
  return std::unique_ptr<PtyLink>(new PtyLink(path, port, static_cast<unsigned long long>(made.st_ino)));
}

PtyLink::~PtyLink() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  if (static_cast<unsigned long long>(st.st_ino) != inode_ || LinkTarget(path_) != port_) return;
  ::unlink(path_.c_str());
}

std::unique_ptr<ServeLine> OpenPtyLine(std::string& path, std::string& error) {
  termios raw{};
  cfmakeraw(&raw);
  cfsetspeed(&raw, B9600);
  std::array<char, 256> name{};
  int master = -1;
  int keeper = -1;
  if (::openpty(&master, &keeper, name.data(), &raw, nullptr) != 0) {
    error = Reason("openpty");
    return nullptr;
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(keeper, F_SETFD, FD_CLOEXEC);
  path = name.data();
  return std::make_unique<PtyLine>(master, keeper);
}

}  // namespace exchange
