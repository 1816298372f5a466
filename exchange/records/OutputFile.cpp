#include "exchange/records/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace exchange {
namespace {

std::string Reason(int error) { return OutputErrorText(error); }

}  // namespace

std::string OutputErrorText(int error) {
  if (error == ECANCELED) return "interrupted while waiting for its reader";
  return std::strerror(error);
}

std::unique_ptr<OutputFile> OutputFile::Open(const std::filesystem::path& path, Mode mode, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = path.string() + ": is a directory";
    return nullptr;
  }
  int failure = 0;
  std::FILE* file = OpenForWriting(path, mode == Mode::Append, failure);
  if (!file) {
    error = path.string() + ": " + Reason(failure);
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(file, path.string(), true));
}

std::unique_ptr<OutputFile> OutputFile::Stdout() {
  return std::unique_ptr<OutputFile>(new OutputFile(stdout, "stdout", false));
}

OutputFile::~OutputFile() {
  if (owned_) std::fclose(file_);
  else std::fflush(file_);
}

void OutputFile::Fail(int error) {
  readerGone_ = error == EPIPE;
  cancelled_ = error == ECANCELED;
  error_ = name_ + ": " + Reason(error ? error : EIO);
}

void OutputFile::Fail(const std::string& reason) { error_ = name_ + ": " + reason; }

bool OutputFile::StillThere(const FileState& state) {
  if (!state.regular || state.linked) return true;
  Fail(std::string(OutputRemovedReason));
  return false;
}

bool OutputFile::Write(std::string_view piece) {
  if (Failed()) return false;
  if (piece.empty()) return true;
  const FileState state = StateOf(file_);
  if (!StillThere(state)) return false;
  int error = 0;
  if (owned_) {
    // Where the piece begins, to cut a half-written one off again (a regular
    // file only; a pipe or a terminal has no place to go back to). Every
    // piece goes at the end, appended or after the one before.
    if (WriteAll(file_, std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), error)) {
      return true;
    }
    CutBack(file_, state.size);
  } else if (!state.regular) {
    // A pipe or a terminal that is not read must not hold the program past
    // a stop: what stdio holds goes first, then the piece when there is room.
    std::fflush(file_);
    if (WriteWhenReady(file_, std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), error)) {
      return true;
    }
  } else {
    // What the stream still holds goes first; then the piece in one go, not
    // through the stream's buffer a few kilobytes at a time (a block of
    // records would take three system calls).
    errno = 0;
    if (std::fflush(file_) == 0 &&
        WriteAll(file_, std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), error)) {
      return true;
    }
    if (error == 0) error = errno;
    std::clearerr(file_);
  }
  Fail(error);
  return false;
}

bool OutputFile::Sync() {
  if (Failed() || !StillThere(StateOf(file_))) return false;
  errno = 0;
  if (std::fflush(file_) == 0 && SyncToDisk(file_)) return true;
  // A terminal or a pipe cannot be synced, and needs not be.
  if (errno == EINVAL || errno == ENOTSUP || errno == EROFS) return true;
  Fail(errno);
  return false;
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view content, std::string& error) {
  // A new file of a name nobody can have guessed, never one already there.
  std::filesystem::path temporary = path;
  temporary += ".partial-" + std::to_string(std::random_device{}());
  {
    std::FILE* file = std::fopen(temporary.string().c_str(), "wbx");
    if (!file) {
      error = path.string() + ": " + Reason(errno);
      return false;
    }
    const std::unique_ptr<OutputFile> out(new OutputFile(file, temporary.string(), true));
    if (!out->Write(content) || !out->Sync()) {
      error = path.string() + ": " + out->Error().substr(out->Name().size() + 2);
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    error = path.string() + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace exchange
