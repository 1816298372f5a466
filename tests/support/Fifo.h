#pragma once
// A FIFO in the temporary folder for one test, and its writing end once a
// reader has it open: a writer's open without a reader fails (ENXIO), so the
// test knows the reader is there without waiting on a guess. Unix only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/TempFile.h"

namespace testsupport {

class Fifo {
 public:
  explicit Fifo(const std::string& name) : file_(name) { ::mkfifo(file_.Path().c_str(), 0600); }
  ~Fifo() { CloseWriter(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  std::string Path() const { return file_.Path(); }

  // Opens the writing end once a reader has the FIFO open; false when none
  // has by the deadline.
  bool OpenWriterOnceRead(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while ((writer_ = ::open(file_.Path().c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool Write(std::string_view text) const {
    return ::write(writer_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The reader then sees the FIFO's end.
  void CloseWriter() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  TempFile file_;
  int writer_ = -1;
};

}  // namespace testsupport
