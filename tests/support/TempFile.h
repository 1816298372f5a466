#pragma once
// A file in the system's temporary folder for one test, named after the test's
// own name and the process (so parallel test binaries never share one), and
// removed when the test is done with it.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace testsupport {

class TempFile {
 public:
  // "frames.csv" becomes frames.csv-<pid>: the file's stem stays the name's,
  // as a report that names a list after its file shows. With `text`, the
  // file holds it from the start.
  explicit TempFile(const std::string& name, std::string_view text = {})
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    if (!text.empty()) std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string Path() const { return path_.string(); }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
