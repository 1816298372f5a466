#pragma once
// A shared library opened at run time and closed with its owner.

#include <memory>
#include <string>

namespace d2xx {

class SharedLibrary {
 public:
  // Opens the library at an absolute path, or by file name from the system's
  // search path (never the working directory). Null with `error` set on failure.
  static std::unique_ptr<SharedLibrary> Open(const std::string& pathOrFileName, std::string& error);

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

}  // namespace d2xx
