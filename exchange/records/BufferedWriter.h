#pragma once
// One output file written by a thread of its own, so that whoever makes the
// pieces (records) never waits for the file: a reader that stops reading, a
// slow pipe, a slow disk. The pieces wait in a bounded buffer; a piece that
// does not fit is not written and is counted, and so are the ones after it
// until the buffer has drained to half. The first piece that goes in after
// such a gap is preceded by a note of how many were not written (made by the
// owner, in the output's own format), so a reader sees where the gap is.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "exchange/records/OutputFile.h"

namespace exchange {

// Bytes a writer holds at most: a few seconds of a busy serve's records.
inline constexpr std::size_t DefaultWriterBufferBytes = 1024 * 1024;

class BufferedWriter {
 public:
  // The note before the pieces that come after `notWritten` were not;
  // empty for none.
  using GapNote = std::function<std::string(std::uint64_t notWritten)>;

  BufferedWriter(std::unique_ptr<OutputFile> file, GapNote note, std::size_t capacity = DefaultWriterBufferBytes);
  // Closes, as Close does.
  ~BufferedWriter();
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Takes the piece to be written, never waiting for the file. False when it
  // will not be: no room (counted in NotWritten), or the file has failed.
  bool Put(std::string piece);
  // Writes what is held (the note of a last gap included) and ends the
  // thread. A wait that the program's stop cancels (CancelOutputWaits) ends
  // it too, as a failure of the file; the pieces then left, and the one it
  // was writing, count as not written.
  void Close();

  // Pieces given up for want of room, or left when a stop ended the wait.
  std::uint64_t NotWritten() const;
  // The file failed (Error: "FILE: reason"), or its reader went away.
  bool Failed() const;
  bool ReaderGone() const;
  std::string Error() const;
  const std::string& Name() const { return name_; }
  // The file itself, once closed (to sync it).
  OutputFile& File() { return *file_; }

 private:
  struct Piece {
    std::string bytes;
    // A gap's note is no record of its own.
    bool note = false;
  };
  void Run();
  // With the lock held: the gap's note goes in, if there was a gap.
  void NoteGap();

  std::unique_ptr<OutputFile> file_;
  const std::string name_;
  GapNote note_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> pieces_;
  // Bytes held, the piece being written included.
  std::size_t held_ = 0;
  // Since the buffer was last full: nothing goes in until it is half empty.
  bool full_ = false;
  std::uint64_t notWritten_ = 0;
  std::uint64_t sinceNote_ = 0;
  bool closing_ = false;
  std::optional<std::string> error_;
  bool readerGone_ = false;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace exchange
