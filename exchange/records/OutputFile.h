#pragma once
// The files a run writes (records on stdout, a log, a report), every write
// checked: a piece (a record, a header) is written whole or not at all, and
// the first failure is kept with the file's name and the system's reason, so
// the run can stop and say so instead of losing records in silence. A file
// removed while it is written (itself or its folder) is such a failure, seen
// at the next write or sync. A fifo is opened once its reader has it, and a
// full one waited on; an interrupt ends either wait (CancelOutputWaits).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace exchange {

// An open file as the system sees it now.
struct FileState {
  bool regular = false;  // a file (not a pipe, a fifo, a device)
  bool linked = true;    // it still has a name in a folder
  std::uint64_t size = 0;
};

class OutputFile {
 public:
  enum class Mode { Append, Truncate };
  // Nothing but the error text when the file cannot be opened.
  static std::unique_ptr<OutputFile> Open(const std::filesystem::path& path, Mode mode, std::string& error);
  // Standard output, under the name "stdout".
  static std::unique_ptr<OutputFile> Stdout();

  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes and flushes the piece. On failure, what of it reached a regular
  // file is cut off again, Error() says why, and every later write fails.
  // A file no longer in any folder takes nothing more.
  bool Write(std::string_view piece);
  // Flushes to the disk itself (fsync); fails for a removed file too.
  bool Sync();
  bool Failed() const { return !error_.empty(); }
  // "FILE: reason", as the run prints it.
  const std::string& Error() const { return error_; }
  // The reader went away (a closed pipe): a stop, not a fault of the file.
  bool ReaderGone() const { return readerGone_; }
  // A wait for room or for the reader was ended by a stop
  // (CancelOutputWaits): the output did not keep up.
  bool Cancelled() const { return cancelled_; }
  const std::string& Name() const { return name_; }

 private:
  OutputFile(std::FILE* file, std::string name, bool owned) : file_(file), name_(std::move(name)), owned_(owned) {}
  void Fail(int error);
  void Fail(const std::string& reason);
  // False, and failed, when the file was removed under us.
  bool StillThere(const FileState& state);
  friend bool ReplaceFile(const std::filesystem::path&, std::string_view, std::string&);

  std::FILE* file_;
  std::string name_;
  bool owned_;
  bool readerGone_ = false;
  bool cancelled_ = false;
  std::string error_;
};

// Replaces `path` with `content` so that a reader sees either the old file or
// the whole new one, whatever happens meanwhile (a kill, a full disk): written
// to a file beside it, flushed to the disk, then renamed over it. False and
// `error` ("FILE: reason") when that failed; the old file then stays.
bool ReplaceFile(const std::filesystem::path& path, std::string_view content, std::string& error);

// What a failure of an output file is called: the system's text, and ours
// for an interrupted wait for a fifo's reader.
std::string OutputErrorText(int error);
// Why a file that is no longer in any folder is written no more.
inline constexpr char OutputRemovedReason[] = "removed while being written (the file or its folder)";

// The system's side, for every writer of files (records, captures):
// Opens `path` to write, appending or from empty, unbuffered (each piece goes
// to the system at once, through WriteAll). A fifo waits for its reader until
// one comes or the waits are cancelled (ECANCELED). Null with `error` set on
// failure.
std::FILE* OpenForWriting(const std::filesystem::path& path, bool append, int& error);
// Writes all of `bytes`; a full fifo is waited on until there is room or the
// waits are cancelled (ECANCELED). False with `error` set on failure.
bool WriteAll(std::FILE* file, std::span<const std::uint8_t> bytes, int& error);
// The same for a descriptor that blocks (a pipe, a terminal given as
// stdout): it waits for room before each part, so that no write blocks past
// a cancel.
bool WriteWhenReady(std::FILE* file, std::span<const std::uint8_t> bytes, int& error);
FileState StateOf(std::FILE* file);
// Cuts a regular file back to `size` bytes (a half-written piece); nothing
// for anything else.
void CutBack(std::FILE* file, std::uint64_t size);
// Flushes an open file to the disk itself.
bool SyncToDisk(std::FILE* file);
// Ends every wait for a fifo's reader or room in it at once, and every one
// after: called, from any thread, when the program is asked to stop. What
// has room at once is still written: a reader that keeps up loses nothing.
void CancelOutputWaits();

}  // namespace exchange
