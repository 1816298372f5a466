#pragma once
// The files a run reads (frame lists, device tables, logs replayed), opened
// and refused in one place. A regular file is read to its end; anything else
// (a pipe, a FIFO, a device such as /dev/zero) is read to at most
// MaxStreamBytes, and a FIFO nobody writes to is waited on, not hung in.
// Every read ends when its stop is given (Ctrl+C).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace exchange {

// Tells reads of an input to end: any thread may give it.
class ReadStop {
 public:
  void Stop() { stopped_.store(true); }
  bool Stopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};

// The most bytes read from an input that is no regular file: a device that
// never ends (/dev/zero) or a pipe that goes on is refused here, not read
// until memory runs out.
inline constexpr std::uint64_t MaxStreamBytes = std::uint64_t{1} << 30;

// How long a read waits for a pipe's bytes before it looks at its stop again.
inline constexpr std::chrono::milliseconds StopPollInterval{100};

// The pieces a file is read in.
inline constexpr std::size_t InputPieceBytes = std::size_t{1} << 16;

class InputFile {
 public:
  // "-" reads standard input, named "stdin" in errors; `what` is the file's
  // kind ("frame list"). Throws TableError ("FILE: message") when the path
  // is a folder or cannot be opened. `stop`, when given, outlives the file.
  InputFile(const std::filesystem::path& path, std::string_view what, const ReadStop* stop = nullptr);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  // Reads at most `size` bytes into `buffer`; 0 at the file's end. Throws
  // TableError when the file cannot be read, when the stop is given, and
  // past MaxStreamBytes of what is no regular file.
  std::size_t Read(char* buffer, std::size_t size);
  // The rest of the file.
  std::string ReadAll();

 private:
  struct Source;
  [[noreturn]] void Fail(const std::string& message) const;
  // Throws when the stop was given.
  void CheckStop() const;
  // What each system does: one read, waiting (and looking at the stop) while
  // a pipe has nothing; and whether the file is a regular one.
  std::size_t ReadSome(char* buffer, std::size_t size);
  bool Regular() const;

  std::string name_;
  std::string what_;
  const ReadStop* stop_;
  std::unique_ptr<Source> source_;
  std::uint64_t read_ = 0;
};

}  // namespace exchange
