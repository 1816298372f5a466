#include "exchange/serve/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace exchange {
namespace {

constexpr std::size_t ReadBytes = 4096;
constexpr std::uint8_t BreakByte = 0x00;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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
