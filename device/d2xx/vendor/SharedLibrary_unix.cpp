#include <dlfcn.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device/d2xx/vendor/SharedLibrary.h"

namespace d2xx {
namespace {

// The loader's configuration lists the system's library directories; an
// include names more files, by pattern.
constexpr const char* LoaderConfiguration = "/etc/ld.so.conf";
constexpr int MaxIncludeDepth = 8;
// Where the loader looks after everything it was told.
constexpr const char* TrustedDirectories[] = {"/lib64", "/usr/lib64", "/lib", "/usr/lib"};

void ReadLoaderConfiguration(const std::string& file, int depth, std::vector<std::string>& directories) {
  if (depth > MaxIncludeDepth) return;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(std::min(line.find('#'), line.size()));
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "include") {
      std::string pattern;
      while (words >> pattern) {
        if (pattern.front() != '/') pattern = "/etc/" + pattern;
        glob_t found{};
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
          for (std::size_t i = 0; i < found.gl_pathc; ++i) ReadLoaderConfiguration(found.gl_pathv[i], depth + 1, directories);
        }
        globfree(&found);
      }
    } else if (word.front() == '/') {
      directories.push_back(word);
    }
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> LibrarySearchDirectories() {
  std::vector<std::string> directories;
  // LD_LIBRARY_PATH's absolute entries only: an empty or relative entry would
  // be the working directory, or a folder under it.
  if (const char* variable = std::getenv("LD_LIBRARY_PATH")) {
    std::istringstream entries(variable);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
      if (!entry.empty() && entry.front() == '/') directories.push_back(entry);
    }
  }
  ReadLoaderConfiguration(LoaderConfiguration, 0, directories);
  directories.insert(directories.end(), std::begin(TrustedDirectories), std::end(TrustedDirectories));
  return directories;
}

std::string FindSystemLibrary(const std::string& fileName) {
  for (const std::string& directory : LibrarySearchDirectories()) {
    const std::string path = directory + "/" + fileName;
    if (IsRegularFile(path)) return path;
  }
  return {};
}

Expected<std::unique_ptr<SharedLibrary>> SharedLibrary::Open(const std::string& pathOrFileName) {
  // A bare file name is resolved here, so the loader gets an absolute path and
  // never searches on its own: its search honours an empty LD_LIBRARY_PATH
  // entry, which is the working directory.
  std::string path = pathOrFileName;
  if (!IsAbsoluteLibraryPath(path)) {
    path = FindSystemLibrary(pathOrFileName);
    if (path.empty()) {
      return {status::DeviceNotFound,
              "not found in the system's library directories or in an absolute entry of LD_LIBRARY_PATH"};
    }
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return {status::DeviceNotFound, reason != nullptr ? reason : "unknown error"};
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

bool IsAbsoluteLibraryPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace d2xx
