// vendor_load_probe DIR: loads the vendor library by its bare name with DIR as
// the working directory, and prints "loaded=PATH" (the file the process
// mapped) or "error=TEXT". The tests run it with their own LD_LIBRARY_PATH,
// which the loader reads only when a process starts.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "device/d2xx/vendor/VendorLibraryBackend.h"

int main(int argc, char* argv[]) {
  if (argc != 2 || chdir(argv[1]) != 0) return 2;
  const d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary("");
  if (!loaded.Ok()) {
    std::printf("error=%s\n", loaded.Detail().c_str());
    return 0;
  }
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto path = line.find('/');
    if (path != std::string::npos && line.find(d2xx::VendorLibraryFileName(), path) != std::string::npos) {
      std::printf("loaded=%s\n", line.substr(path).c_str());
      return 0;
    }
  }
  std::printf("loaded=?\n");
  return 0;
}
