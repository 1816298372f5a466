#pragma once
// A shared library opened at run time and closed with its owner.

#include <memory>
#include <string>
#include <vector>

#include "device/d2xx/Result.h"

namespace d2xx {

class SharedLibrary {
 public:
  // Opens the library at an absolute path, or by file name from the system's
  // library directories (never the working directory); the loader's reason
  // when it cannot.
  static Expected<std::unique_ptr<SharedLibrary>> Open(const std::string& pathOrFileName);

  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Address of an exported function, or null.
  void* Symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// True when the path is absolute on this platform.
bool IsAbsoluteLibraryPath(const std::string& path);

#ifndef _WIN32
// Where a bare library name is looked for, in order: the absolute entries of
// LD_LIBRARY_PATH, the directories of the loader's configuration, then the
// loader's own defaults.
std::vector<std::string> LibrarySearchDirectories();
// The first of those directories that holds `fileName`, as an absolute path;
// empty when none does.
std::string FindSystemLibrary(const std::string& fileName);
#endif

}  // namespace d2xx
