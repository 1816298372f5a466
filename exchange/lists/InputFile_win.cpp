#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exchange/lists/InputFile.h"

namespace exchange {

struct InputFile::Source {
  std::FILE* file = nullptr;
  bool owned = false;
  bool regular = true;
  ~Source() {
    if (owned) std::fclose(file);
  }
};

InputFile::InputFile(const std::filesystem::path& path, std::string_view what, const ReadStop* stop)
    : name_(path == "-" ? std::string("stdin") : path.string()), what_(what), stop_(stop),
      source_(std::make_unique<Source>()) {
  if (path == "-") {
    source_->file = stdin;
    source_->regular = false;
    return;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) Fail("is a directory, not a " + what_);
  source_->file = _wfopen(path.c_str(), L"rb");
  if (source_->file == nullptr) Fail(std::string("cannot be read: ") + std::strerror(errno));
  source_->owned = true;
  struct _stat64 status {};
  source_->regular = _fstat64(_fileno(source_->file), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
}

InputFile::~InputFile() = default;

bool InputFile::Regular() const { return source_->regular; }

std::size_t InputFile::ReadSome(char* buffer, std::size_t size) {
  const std::size_t n = std::fread(buffer, 1, size, source_->file);
  if (n == 0 && std::ferror(source_->file)) Fail(std::string("cannot be read: ") + std::strerror(errno));
  return n;
}

}  // namespace exchange
