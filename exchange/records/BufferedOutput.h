#pragma once
// An output file written in blocks: whole records wait in a buffer that goes
// to the file once it holds a block, once the first of them has waited the
// flush interval (FlushIfDue, which the writer's loop calls between reads),
// and at the end (Flush). A write then costs one system call a block rather
// than one a record, and a reader (or a file cut back after a failed write)
// still meets whole records only. With no interval every record is written
// at once, as an unbuffered file (the default).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/records/OutputFile.h"

namespace exchange {

// How long a record waits at most before the file gets it (a capture's
// pcapng waits as long).
inline constexpr std::chrono::milliseconds DefaultRecordFlushInterval{100};
// What waits at most before it is written, whatever the time.
inline constexpr std::size_t RecordBlockBytes = 64 * 1024;

class BufferedOutput {
 public:
  explicit BufferedOutput(std::unique_ptr<OutputFile> file, std::chrono::milliseconds flushInterval = {});
  // Writes what still waits; a failure then has no one left to tell.
  ~BufferedOutput();
  BufferedOutput(const BufferedOutput&) = delete;
  BufferedOutput& operator=(const BufferedOutput&) = delete;

  // What waits is written first when records are to go at once again.
  void SetFlushInterval(std::chrono::milliseconds flushInterval);
  // Takes one whole piece (a record, a header). False once the file failed.
  bool Write(std::string_view piece);
  // Writes what waits when the first of it has waited the flush interval.
  bool FlushIfDue(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Writes what waits.
  bool Flush();
  // Writes what waits and syncs the file to the disk (OutputFile::Sync).
  bool Sync();

  bool Failed() const { return file_->Failed(); }
  const std::string& Error() const { return file_->Error(); }
  bool ReaderGone() const { return file_->ReaderGone(); }
  // Bytes taken and not yet written.
  std::size_t Waiting() const { return buffer_.size(); }

 private:
  std::unique_ptr<OutputFile> file_;
  std::chrono::milliseconds interval_;
  std::string buffer_;
  std::chrono::steady_clock::time_point waitingSince_{};
};

}  // namespace exchange
