/*
 * Loads a DLL by UTF-8 path or bare name through the wide Windows API, and frees it when the
 * owning object is destroyed.
 */
#include <windows.h>

#include "device/d2xx/vendor/SharedLibrary.h"

namespace d2xx {
namespace {

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  // The -1 length makes n count the closing NUL, so "a.dll" gives 6 and the final resize leaves 5;
  // a failed conversion gives n = 0 and ends as an empty string.
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

std::string LastErrorText() {
  char text[512] = {};
  // No insert arguments are passed, so inserts must be ignored; if formatting fails, the zeroed
  // buffer yields an empty reason.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                 sizeof text, nullptr);
  return text;
}

}  // namespace

Expected<std::unique_ptr<SharedLibrary>> SharedLibrary::Open(const std::string& pathOrFileName) {
  // The driver installs the library in the system directory; a bare name is
  // looked up there only, never in the working or the program's directory.
  const DWORD flags = IsAbsoluteLibraryPath(pathOrFileName) ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS |
                                                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
                                                            : LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = LoadLibraryExW(Wide(pathOrFileName).c_str(), nullptr, flags);
  if (module == nullptr) return {status::DeviceNotFound, LastErrorText()};
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
}

// Addresses obtained from Symbol are invalid after this.
SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool IsAbsoluteLibraryPath(const std::string& path) {
  // C:\dir\FTD2XX.DLL or \\server\share\FTD2XX.DLL
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  // One leading separator is not enough: \dir\x.dll still depends on the current drive, as C:x.dll
  // does on that drive's current directory.
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
}

}  // namespace d2xx
