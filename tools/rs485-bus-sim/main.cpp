// rs485-bus-sim: simulated bus devices behind a pseudo-terminal, so the
// program's serial-port path can be tried without an adapter. It prints the
// port to type into the device box and serves it until interrupted.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

// The largest value a std::uint8_t holds, so the cast in AddressOf() cannot wrap.
constexpr int MaxAddress = 255;

// A bus address from the command line, or nothing (with the reason on stderr).
std::optional<std::uint8_t> AddressOf(const QString& text) {
  bool ok = false;
  // Reads decimal only: "0x10" and an empty text clear ok, while "256" converts and then fails the
  // range check.
  const int address = text.toInt(&ok);
  if (!ok || address < 0 || address > MaxAddress) {
    std::fprintf(stderr, "rs485-bus-sim: '%s' is not a bus address (0..255)\n", qPrintable(text));
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(address);
}

}  // namespace

// Checks the whole command line before opening a terminal. Returns 2 for a usage error, 1 when an
// exception ends the run and 0 after a stop signal.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("rs485-bus-sim");
  QCoreApplication::setApplicationVersion(RS485_VERSION);

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Simulated RS-485 devices on a pseudo-terminal. Type the printed port into the device box of rs485-monitor.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption deviceOption(QStringList{"d", "device"},
                                        "A device at this bus address (0..255); may be given more than once. "
                                        "Default: devices 1, 2 and 3.",
                                        "address");
  const QCommandLineOption lateOption("late", "The device at this address answers late, after MS more "
                                      "milliseconds (default 50): ADDRESS or ADDRESS:MS.", "address[:ms]");
  const QCommandLineOption badChecksumOption("bad-checksum", "The device at this address answers with a wrong "
                                             "checksum.", "address");
  const QCommandLineOption silentOption("silent", "The device at this address never answers.", "address");
  const QCommandLineOption echoOption("echo", "A 2-wire line: the program hears every byte it sends.");
  parser.addOptions({deviceOption, lateOption, badChecksumOption, silentOption, echoOption});
  // A bad option is a usage error (exit 2); the help and version are Qt's.
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "rs485-bus-sim: %s\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "rs485-bus-sim: unexpected argument '%s'\n", qPrintable(parser.positionalArguments().front()));
    return 2;
  }
  // Acts on help and version, which parse() only records; for those it exits the program itself.
  parser.process(app);

  std::vector<std::uint8_t> addresses;
  for (const QString& text : parser.values(deviceOption)) {
    const std::optional<std::uint8_t> address = AddressOf(text);
    if (!address) return 2;
    if (std::find(addresses.begin(), addresses.end(), *address) != addresses.end()) {
      std::fprintf(stderr, "rs485-bus-sim: device %d is given twice\n", *address);
      return 2;
    }
    addresses.push_back(*address);
  }
  // Empty here means no device option was given, since a bad value has already returned.
  if (addresses.empty()) addresses = {1, 2, 3};

  bussim::LineFaults line;
  line.echo = parser.isSet(echoOption);
  // Keyed by address, so options for one device add up: "--late 2:80 --bad-checksum 2" leaves one
  // entry with both an 80 ms delay and a wrong checksum.
  auto& faults = line.devices;
  for (const QString& text : parser.values(lateOption)) {
    constexpr int defaultLateMs = 50;
    const QStringList parts = text.split(u':');
    const std::optional<std::uint8_t> address = AddressOf(parts.front());
    // "2" takes 50 ms and "2:80" takes 80. "2:" fails in toInt(), and "2:80:1" fails here because
    // it has three parts.
    bool ok = parts.size() <= 2;
    const int ms = parts.size() == 2 ? parts[1].toInt(&ok) : defaultLateMs;
    if (!address || !ok || ms < 0) {
      // AddressOf() has already printed its own reason for a bad address, so this message is only
      // for a bad delay or too many parts.
      if (address) std::fprintf(stderr, "rs485-bus-sim: '%s' is not ADDRESS or ADDRESS:MS\n", qPrintable(text));
      return 2;
    }
    faults[*address].delay = std::chrono::milliseconds(ms);
  }
  for (const QString& text : parser.values(badChecksumOption)) {
    const std::optional<std::uint8_t> address = AddressOf(text);
    if (!address) return 2;
    faults[*address].badChecksum = true;
  }
  for (const QString& text : parser.values(silentOption)) {
    const std::optional<std::uint8_t> address = AddressOf(text);
    if (!address) return 2;
    faults[*address].silent = true;
  }
  // Waits until all options are read, so their order does not matter. With the default devices 1,
  // 2 and 3, "--silent 7" is refused here.
  for (const auto& entry : faults) {
    if (std::find(addresses.begin(), addresses.end(), entry.first) == addresses.end()) {
      std::fprintf(stderr, "rs485-bus-sim: no device at address %d\n", entry.first);
      return 2;
    }
  }

  // Block the stop signals before the server thread starts, so they all reach
  // the wait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // A new thread inherits the signal mask of the thread that creates it, and sigwait() needs its
  // signals blocked. Blocked any later, a signal could end the process by its default action
  // before the bus is closed.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The options as a device table: one rule a device.
  for (const std::uint8_t a : addresses) {
    // Looks up with find(), as not every device has an entry; one without gets default
    // DeviceFaults and still needs its rule, because the bus takes its devices from the rules.
    const auto f = faults.find(a);
    line.rules.push_back(sim::RuleOf(a, f == faults.end() ? sim::DeviceFaults{} : f->second));
  }

  try {
    // Lives inside the try block, so a failed openpty is reported below, and leaving the block
    // stops the server thread and closes the terminal.
    bussim::PtyBus bus(addresses, line);
    bus.KeepRecord(false);
    std::string list;
    // The separator goes before each address but the first, giving "1, 2, 3".
    for (const std::uint8_t a : addresses) list += (list.empty() ? "" : ", ") + std::to_string(a);
    std::printf("Devices at addresses %s are on %s\n", list.c_str(), bus.PortPath().c_str());
    std::printf("Type %s into the device box of rs485-monitor. Ctrl+C stops.\n", bus.PortPath().c_str());
    // Output to a pipe or file is buffered in full, so without the flush a script would not see
    // the port while the program waits below.
    std::fflush(stdout);
    int received = 0;
    // Sleeps until one of the blocked signals arrives and takes it off the queue; which one it was
    // makes no difference.
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rs485-bus-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
