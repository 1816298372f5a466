// The Send command's device exchange on the simulated bus. Its two pauses
// (1 ms break, 20 ms reply window) set a floor of 21 ms; WallToFloor is the
// wall time of one exchange divided by that floor.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "device/D2XXUnit.h"
#include "protocol/Frame.h"
#include "sim/DemoBus.h"
#include "ui/SendCommand.h"

namespace {

constexpr double PauseFloorSeconds = 0.021;

void ExchangeOnSimulatedBus(benchmark::State& state) {
  auto previousBackend = d2xx::InstallBackend(sim::MakeDemoBackend());
  std::size_t boxes = 0;
  auto previousSink = D2XXUnit::SetErrorSink([&](const D2XXUnit::ErrorBox&) { ++boxes; });
  ui::SelectedDevice = sim::DemoAdapterA;
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
  protocol::BuildFrame(1, 0x10, 0, 3, 0x1234, data);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ui::ExchangeFrame();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

  if (boxes != 0 || D2XXUnit::InBuffer[1] != protocol::FrameStart) state.SkipWithError("the device did not answer");
  state.counters["WallToFloor"] = wall.count() / (static_cast<double>(state.iterations()) * PauseFloorSeconds);
  D2XXUnit::SetErrorSink(std::move(previousSink));
  d2xx::InstallBackend(std::move(previousBackend));
}

BENCHMARK(ExchangeOnSimulatedBus)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
