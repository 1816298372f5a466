// The Send command's device exchange through the serial-port backend, over a
// pseudo-terminal with the simulated devices on its far side, with the
// system's own port listing as the program has it. Its two pauses (1 ms
// break, 20 ms reply window) set a floor of 21 ms; WallToFloor is the wall
// time of one exchange divided by that floor. OpenAndClose is the part the
// port's open and close take of each exchange.
//
// AgainstAFloodingDevice runs the same exchange against a device that never
// stops sending: its time per Send and the process's peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "protocol/Frame.h"
#include "tools/rs485-bus-sim/PtyBus.h"
#include "ui/SendCommand.h"

namespace {

constexpr double PauseFloorSeconds = 0.021;
constexpr std::uint8_t DeviceAddress = 1;
constexpr std::uint8_t FloodByte = 0x55;
constexpr double KilobytesPerMegabyte = 1024.0;

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / KilobytesPerMegabyte;
}

// The program's backend, with the start-up's count behind it, and a frame for
// the device in OutBuffer.
class ExchangeRig {
 public:
  explicit ExchangeRig(const bussim::PtyBus& bus)
      : previousBackend_(d2xx::InstallBackend(d2xx::MakeSerialPortBackend())),
        previousSink_(D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox&) { ++boxes_; })) {
    D2XXUnit::GetFTDeviceCount();
    ui::SelectedDevice = bus.PortPath();
    const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
    protocol::BuildFrame(DeviceAddress, 0x10, 0, 3, 0x1234, data);
    protocol::ComputeFrameChecksum();
  }
  ~ExchangeRig() {
    D2XXUnit::SetErrorSink(std::move(previousSink_));
    d2xx::InstallBackend(std::move(previousBackend_));
  }
  ExchangeRig(const ExchangeRig&) = delete;
  ExchangeRig& operator=(const ExchangeRig&) = delete;

  std::size_t Boxes() const { return boxes_; }

 private:
  std::unique_ptr<d2xx::Backend> previousBackend_;
  D2XXUnit::ErrorSink previousSink_;
  std::size_t boxes_ = 0;
};

void ExchangeOverPseudoTerminal(benchmark::State& state) {
  bussim::PtyBus bus({DeviceAddress});
  const ExchangeRig rig(bus);

  std::chrono::duration<double> openClose{};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ui::ExchangeFrame();
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    D2XXUnit::Open_USB_Device_By_Device_Description(ui::SelectedDevice);
    D2XXUnit::CloseDevice();
    openClose += std::chrono::steady_clock::now() - t0;
    state.ResumeTiming();
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start - openClose;

  if (rig.Boxes() != 0 || D2XXUnit::InBuffer[1] != protocol::FrameStart) state.SkipWithError("the device did not answer");
  const auto n = static_cast<double>(state.iterations());
  state.counters["WallToFloor"] = wall.count() / (n * PauseFloorSeconds);
  state.counters["OpenAndCloseMs"] = openClose.count() * 1000.0 / n;
}

void AgainstAFloodingDevice(benchmark::State& state) {
  bussim::PtyBus bus({DeviceAddress});
  bus.KeepRecord(false);
  bus.Flood(FloodByte);
  const ExchangeRig rig(bus);

  std::uint64_t taken = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ui::ExchangeFrame();
    taken += D2XXUnit::RxQueueCount;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (rig.Boxes() != 0) state.SkipWithError("a Send failed against the flood");
  const auto n = static_cast<double>(state.iterations());
  state.counters["WallToFloor"] = wall.count() / (n * PauseFloorSeconds);
  state.counters["BytesTakenPerSend"] = static_cast<double>(taken) / n;
  state.counters["PeakRssMB"] = PeakResidentMegabytes();
}

BENCHMARK(ExchangeOverPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(AgainstAFloodingDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
