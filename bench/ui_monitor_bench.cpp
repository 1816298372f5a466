// Growth of the monitor: 200,000 lines (100,000 Sends) appended through the
// window's own append path, with the event loop run after each Send as it is
// in the program. Reports the cost of the first and the last 1,000 lines and
// the process's peak memory; run one frame size per process for a clean peak:
//   ui_monitor_bench --benchmark_filter=/12
//   ui_monitor_bench --benchmark_filter=/245

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <string>

#include "device/ByteToHex.h"
#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/DemoBus.h"
#include "ui/TForm1.h"

namespace {

constexpr int Lines = 200000;
constexpr int Window = 1000;

std::string FrameLine(std::size_t bytes, std::uint8_t seed) {
  std::string line;
  for (std::size_t i = 0; i < bytes; ++i) line += iotst::ByteToHex(static_cast<std::uint8_t>(seed + i)) + " ";
  return line;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_MonitorGrowth(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string sent = FrameLine(bytes, 0xA5);
  const std::string reply = FrameLine(bytes, 0x5A);
  for (auto _ : state) {
    auto form = std::make_unique<ui::TForm1>();
    form->show();
    QApplication::processEvents();
    state.counters["start_MB"] = PeakMegabytes();
    using Clock = std::chrono::steady_clock;
    Clock::duration first{};
    Clock::duration last{};
    const auto start = Clock::now();
    for (int line = 0; line < Lines; line += 2) {
      const auto t0 = Clock::now();
      form->AppendMonitorLine(sent);
      form->AppendMonitorLine(reply);
      QApplication::processEvents();
      const auto spent = Clock::now() - t0;
      if (line < Window) first += spent;
      if (line >= Lines - Window) last += spent;
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(total);
    state.counters["first1000_ms"] = std::chrono::duration<double, std::milli>(first).count();
    state.counters["last1000_ms"] = std::chrono::duration<double, std::milli>(last).count();
    state.counters["last_vs_first"] =
        std::chrono::duration<double>(last).count() / std::chrono::duration<double>(first).count();
    state.counters["peak_MB"] = PeakMegabytes();
  }
}
BENCHMARK(BM_MonitorGrowth)->Arg(12)->Arg(245)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  d2xx::InstallBackend(sim::MakeDemoBackend());
  D2XXUnit::SetErrorSink(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  d2xx::InstallBackend(nullptr);
  return 0;
}
