// rs485-bus-sim: simulated bus devices behind a pseudo-terminal, so the
// program's serial-port path can be tried without an adapter. It prints the
// port to type into the device box and serves it until interrupted.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

constexpr int MaxAddress = 255;

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("rs485-bus-sim");

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Simulated RS-485 devices on a pseudo-terminal. Type the printed port into the device box of rs485-monitor.");
  parser.addHelpOption();
  const QCommandLineOption deviceOption(QStringList{"d", "device"},
                                        "A device at this bus address (0..255); may be given more than once. "
                                        "Default: devices 1, 2 and 3.",
                                        "address");
  parser.addOption(deviceOption);
  parser.process(app);

  std::vector<std::uint8_t> addresses;
  for (const QString& text : parser.values(deviceOption)) {
    bool ok = false;
    const int address = text.toInt(&ok);
    if (!ok || address < 0 || address > MaxAddress) {
      std::fprintf(stderr, "rs485-bus-sim: '%s' is not a bus address (0..255)\n", qPrintable(text));
      return 2;
    }
    addresses.push_back(static_cast<std::uint8_t>(address));
  }
  if (addresses.empty()) addresses = {1, 2, 3};

  // Block the stop signals before the server thread starts, so they all reach
  // the wait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    bussim::PtyBus bus(addresses);
    std::string list;
    for (const std::uint8_t a : addresses) list += (list.empty() ? "" : ", ") + std::to_string(a);
    std::printf("Devices at addresses %s are on %s\n", list.c_str(), bus.PortPath().c_str());
    std::printf("Type %s into the device box of rs485-monitor. Ctrl+C stops.\n", bus.PortPath().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rs485-bus-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
