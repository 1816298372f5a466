#pragma once
// The files a run writes (records on stdout, a log, a report), every write
// checked: a piece (a record, a header) is written whole or not at all, and
// the first failure is kept with the file's name and the system's reason, so
// the run can stop and say so instead of losing records in silence.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace exchange {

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
  bool Write(std::string_view piece);
  // Flushes to the disk itself (fsync).
  bool Sync();
  bool Failed() const { return !error_.empty(); }
  // "FILE: reason", as the run prints it.
  const std::string& Error() const { return error_; }
  // The reader went away (a closed pipe): a stop, not a fault of the file.
  bool ReaderGone() const { return readerGone_; }
  const std::string& Name() const { return name_; }

 private:
  OutputFile(std::FILE* file, std::string name, bool owned) : file_(file), name_(std::move(name)), owned_(owned) {}
  void Fail(int error);
  friend bool ReplaceFile(const std::filesystem::path&, std::string_view, std::string&);

  std::FILE* file_;
  std::string name_;
  bool owned_;
  bool readerGone_ = false;
  std::string error_;
};

// Replaces `path` with `content` so that a reader sees either the old file or
// the whole new one, whatever happens meanwhile (a kill, a full disk): written
// to a file beside it, flushed to the disk, then renamed over it. False and
// `error` ("FILE: reason") when that failed; the old file then stays.
bool ReplaceFile(const std::filesystem::path& path, std::string_view content, std::string& error);

// Flushes an open file to the disk itself.
bool SyncToDisk(std::FILE* file);

}  // namespace exchange
