// vendor_fault_probe LIBRARY RECORDS WHERE: writes one record to RECORDS as the
// subcommands do (flushed at once), loads the vendor library at LIBRARY and
// then faults where WHERE says: "open" calls the library's open (the fake
// faults there as FAKE_FTD2XX_FAULT tells it), "outside" faults in the program
// itself, after a library call has returned. Prints "survived" if it lives.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"

namespace {

// A handler of the program's own, there before the library was loaded.
void OwnHandler(int) {
  const char text[] = "own handler\n";
  [[maybe_unused]] const auto n = std::fwrite(text, 1, sizeof text - 1, stderr);
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) return 2;
  const std::string where = argv[3];
  // The faults are made on purpose: no core files of them.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::signal(SIGABRT, OwnHandler);
  std::ofstream records(argv[2], std::ios::app | std::ios::binary);
  records << "{\"index\":0}\n" << std::flush;

  d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(argv[1]);
  if (!loaded.Ok()) {
    std::fprintf(stderr, "error=%s\n", loaded.Detail().c_str());
    return 2;
  }
  d2xx::InstallBackend(std::move(*loaded));
  if (where == "open") {
    D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A");
  } else if (where == "outside") {
    D2XXUnit::GetFTDeviceCount();
    std::raise(SIGABRT);
  }
  std::printf("survived\n");
  d2xx::InstallBackend(nullptr);
  return 0;
}
