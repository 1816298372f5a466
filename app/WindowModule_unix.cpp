#include <cstdio>
#include <system_error>

#include "app/WindowModule.h"

namespace app {

bool StartMessagesNeedWindow() { return false; }

namespace window_module {

std::filesystem::path ProgramPath(std::string& error) {
  // The kernel's own record of the file this process runs, links resolved;
  // argv[0] is whatever the caller chose to pass.
  std::error_code failed;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    error = "/proc/self/exe: " + failed.message();
    return {};
  }
  return path;
}

void ShowFailure(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace window_module
}  // namespace app
