// serial_port_probe: opens a port through the serial-port backend, as an
// unprivileged user when started as root, and prints what happened, one
// "key=value" line each. The tests run it in a child process because root
// passes both file permissions and exclusive locks.
//
//   serial_port_probe UID PORT

#include <grp.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ProcessUsage.h"

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  const std::string port = argv[2];
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      std::printf("error=cannot drop to uid %u\n", static_cast<unsigned>(uid));
      return 3;
    }
  }
  std::printf("uid=%u\n", static_cast<unsigned>(geteuid()));

  QCoreApplication app(argc, argv);
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend([] { return std::vector<d2xx::SerialPortDescription>{}; }));
  const std::size_t descriptors = testsupport::OpenDescriptorCount();
  {
    testsupport::BoxRecorder boxes;
    const auto st = D2XXUnit::Open_USB_Device_By_Device_Description(port);
    std::printf("status=%u\n", static_cast<unsigned>(st));
    for (const auto& box : boxes.Boxes()) std::printf("text=%s\ndetail=%s\n", box.text.c_str(), box.detail.c_str());
    if (st == d2xx::status::Ok) std::printf("close=%u\n", static_cast<unsigned>(D2XXUnit::CloseDevice()));
  }
  std::printf("leaked=%lld\n", static_cast<long long>(testsupport::OpenDescriptorCount()) -
                                  static_cast<long long>(descriptors));
  d2xx::InstallBackend(nullptr);
  return 0;
}
