// The system's side of an output file on Windows: a file open here cannot be
// removed, and there are no fifos to wait for.
#include <io.h>
#include <cerrno>
#include <sys/stat.h>

#include "exchange/records/OutputFile.h"

namespace exchange {

void CancelOutputWaits() {}

std::FILE* OpenForWriting(const std::filesystem::path& path, bool append, int& error) {
  std::FILE* file = ::_wfopen(path.c_str(), append ? L"ab" : L"wb");
  if (!file) {
    error = errno;
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool WriteAll(std::FILE* file, std::span<const std::uint8_t> bytes, int& error) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
  error = errno ? errno : EIO;
  std::clearerr(file);
  return false;
}

bool WriteWhenReady(std::FILE* file, std::span<const std::uint8_t> bytes, int& error) {
  return WriteAll(file, bytes, error);
}

FileState StateOf(std::FILE* file) {
  struct _stat64 st {};
  if (::_fstat64(::_fileno(file), &st) != 0) return {};
  return {(st.st_mode & _S_IFREG) != 0, true, static_cast<std::uint64_t>(st.st_size)};
}

void CutBack(std::FILE* file, std::uint64_t size) {
  if (StateOf(file).regular) (void)::_chsize_s(::_fileno(file), static_cast<__int64>(size));
}

bool SyncToDisk(std::FILE* file) { return ::_commit(::_fileno(file)) == 0; }

}  // namespace exchange
