#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exchange/lists/InputFile.h"

namespace exchange {

struct InputFile::Source {
  int fd = -1;
  bool owned = false;
  bool regular = false;
  ~Source() {
    if (owned) ::close(fd);
  }
};

InputFile::InputFile(const std::filesystem::path& path, std::string_view what, const ReadStop* stop)
    : name_(path == "-" ? std::string("stdin") : path.string()), what_(what), stop_(stop),
      source_(std::make_unique<Source>()) {
  if (path == "-") {
    source_->fd = STDIN_FILENO;
  } else {
    // Without O_NONBLOCK, opening a FIFO nobody writes to waits in open()
    // for ever, where no stop reaches it.
    source_->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source_->fd < 0) Fail(std::string("cannot be read: ") + std::strerror(errno));
    source_->owned = true;
  }
  struct stat status {};
  if (::fstat(source_->fd, &status) != 0) Fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(status.st_mode)) Fail("is a directory, not a " + what_);
  source_->regular = S_ISREG(status.st_mode);
}

InputFile::~InputFile() = default;

bool InputFile::Regular() const { return source_->regular; }

std::size_t InputFile::ReadSome(char* buffer, std::size_t size) {
  for (;;) {
    CheckStop();
    if (!source_->regular) {
      // A FIFO that no writer has opened yet reports nothing (not its end):
      // it is waited on, a slice at a time.
      pollfd wait{source_->fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(StopPollInterval.count()));
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) Fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    const ssize_t n = ::read(source_->fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    Fail(std::string("cannot be read: ") + std::strerror(errno));
  }
}

}  // namespace exchange
