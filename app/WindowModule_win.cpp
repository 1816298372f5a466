#include <windows.h>

#include <string>
#include <vector>

#include "app/WindowModule.h"

namespace app {

// A window program has no console: its help and errors come in a box, which
// the module shows.
bool StartMessagesNeedWindow() { return true; }

namespace window_module {

std::filesystem::path ProgramPath(std::string& error) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      error = "GetModuleFileNameW failed with error " + std::to_string(GetLastError());
      return {};
    }
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

void ShowFailure(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  MessageBoxW(nullptr, wide.c_str(), L"rs485-monitor", MB_OK | MB_ICONERROR);
}

}  // namespace window_module
}  // namespace app
