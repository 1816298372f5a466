// Growth of the monitor: lines appended two by two (one Send's worth) through
// the window's own append path, with the event loop run after each pair as it
// is in the program. Reports the time to append them, the cost of the first
// and the last 1,000 lines and the process's peak memory; run one case per
// process for a clean peak:
//   ui_monitor_bench --benchmark_filter=Growth/12/200000
//   ui_monitor_bench --benchmark_filter=Growth/245/200000
//   ui_monitor_bench --benchmark_filter=Growth/12/2000000
// And the cost of one Send in the real window on the simulated bus once the
// monitor holds 200,000 lines: beyond its two pauses of 1 ms and 20 ms, and
// beyond the device exchange alone (the same exchange timed by itself):
//   ui_monitor_bench --benchmark_filter=Send

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <vector>
#include <memory>
#include <string>

#include "device/ByteToHex.h"
#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/DemoBus.h"
#include "ui/DeviceComboBox.h"
#include "ui/MonitorBox.h"
#include "ui/SendCommand.h"
#include "ui/TForm1.h"

namespace {

constexpr int Window = 1000;
constexpr int LinesBeforeSends = 200000;
constexpr double PausesMs = 21.0;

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
  const auto Lines = static_cast<int>(state.range(1));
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
    state.counters["append_s"] = total;
    state.counters["first1000_ms"] = std::chrono::duration<double, std::milli>(first).count();
    state.counters["last1000_ms"] = std::chrono::duration<double, std::milli>(last).count();
    state.counters["last_vs_first"] =
        std::chrono::duration<double>(last).count() / std::chrono::duration<double>(first).count();
    state.counters["peak_MB"] = PeakMegabytes();
  }
}
BENCHMARK(BM_MonitorGrowth)
    ->Args({12, 200000})
    ->Args({245, 200000})
    ->Args({12, 2000000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// One Send of a 12-byte frame: the button's click to the window painted again,
// with the monitor already holding 200,000 lines of such frames.
void BM_SendAfterMonitorLines(benchmark::State& state) {
  auto form = std::make_unique<ui::TForm1>();
  form->show();
  QApplication::processEvents();
  const std::string sent = FrameLine(12, 0xA5);
  const std::string reply = FrameLine(12, 0x5A);
  for (int line = 0; line < LinesBeforeSends; line += 2) {
    form->AppendMonitorLine(sent);
    form->AppendMonitorLine(reply);
    if (line % Window == 0) QApplication::processEvents();
  }
  form->ComboBox1->setEditText(QString::fromLatin1(sim::DemoAdapterA));
  form->WriteHeaderText(ui::HeaderField::Destination, "001");
  form->WriteHeaderText(ui::HeaderField::Source, "002");
  form->WriteHeaderText(ui::HeaderField::Command, "003");
  form->Memo1->setPlainText(QStringLiteral("01 02 "));
  form->Button1->click();
  QApplication::processEvents();

  // The exchange alone, the same frame to the same device, for what the rest of a Send adds.
  using Clock = std::chrono::steady_clock;
  constexpr int Exchanges = 100;
  const auto e0 = Clock::now();
  for (int i = 0; i < Exchanges; ++i) ui::ExchangeFrame();
  const double exchangeMs = std::chrono::duration<double, std::milli>(Clock::now() - e0).count() / Exchanges;

  std::vector<double> beyondPauses;
  double paintMs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    form->Button1->click();
    const auto t1 = Clock::now();
    QApplication::processEvents();
    const auto t2 = Clock::now();
    const double wall = std::chrono::duration<double>(t2 - t0).count();
    state.SetIterationTime(wall);
    beyondPauses.push_back(wall * 1000.0 - PausesMs);
    paintMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  std::sort(beyondPauses.begin(), beyondPauses.end());
  double sum = 0;
  for (const double ms : beyondPauses) sum += ms;
  state.counters["beyond_pauses_ms"] = sum / static_cast<double>(beyondPauses.size());
  state.counters["beyond_pauses_median_ms"] = beyondPauses[beyondPauses.size() / 2];
  state.counters["exchange_beyond_pauses_ms"] = exchangeMs - PausesMs;
  state.counters["beyond_exchange_ms"] = sum / static_cast<double>(beyondPauses.size()) + PausesMs - exchangeMs;
  state.counters["event_loop_ms"] = paintMs / static_cast<double>(beyondPauses.size());
  state.counters["lines"] = static_cast<double>(form->Memo2->Text().LineCount());
}
BENCHMARK(BM_SendAfterMonitorLines)->Iterations(400)->UseManualTime()->Unit(benchmark::kMillisecond);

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
