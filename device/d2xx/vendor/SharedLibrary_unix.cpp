#include <dlfcn.h>

#include "device/d2xx/vendor/SharedLibrary.h"

namespace d2xx {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string& pathOrFileName, std::string& error) {
  // A bare file name goes through the dynamic loader's own search (its cache
  // and the system directories), which does not include the working directory.
  dlerror();
  void* handle = dlopen(pathOrFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

bool IsAbsoluteLibraryPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace d2xx
