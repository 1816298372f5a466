// The Send command's device exchange through the serial-port backend, over a
// pseudo-terminal with the simulated devices on its far side. Its two pauses
// (1 ms break, 20 ms reply window) set a floor of 21 ms; WallToFloor is the
// wall time of one exchange divided by that floor. OpenAndClose is the part
// the port's open and close take of each exchange.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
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

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

void ExchangeOverPseudoTerminal(benchmark::State& state) {
  bussim::PtyBus bus({DeviceAddress});
  auto previousBackend = d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  std::size_t boxes = 0;
  auto previousSink = D2XXUnit::SetErrorSink([&](const D2XXUnit::ErrorBox&) { ++boxes; });
  ui::SelectedDevice = bus.PortPath();
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
  protocol::BuildFrame(DeviceAddress, 0x10, 0, 3, 0x1234, data);
  protocol::ComputeFrameChecksum();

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

  if (boxes != 0 || D2XXUnit::InBuffer[1] != protocol::FrameStart) state.SkipWithError("the device did not answer");
  const auto n = static_cast<double>(state.iterations());
  state.counters["WallToFloor"] = wall.count() / (n * PauseFloorSeconds);
  state.counters["OpenAndCloseMs"] = openClose.count() * 1000.0 / n;
  D2XXUnit::SetErrorSink(std::move(previousSink));
  d2xx::InstallBackend(std::move(previousBackend));
}

BENCHMARK(ExchangeOverPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // QtSerialPort expects one, as in the program
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
