// The workbench as an operator gets it.
//
// TableAppend: 1,000,000 exchanges appended one by one to the exchange table's
// model, shown in the exchange page (offscreen): the time per append of the
// last 10,000 against the first 10,000, and the memory each record takes on
// the heap, beside its frame bytes.
//
// RunResponsiveness: a 10,000-exchange frame-list run on the simulated bus
// from the workbench, wired to the main window (every exchange's two lines go
// to its monitor): the longest the window's event loop went without turning,
// measured by a 1 ms timer.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/WorkbenchLink.h"
#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "exchange/records/Record.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "sim/DemoBus.h"
#include "ui/TForm1.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/ExchangesPage.h"
#include "workbench/RunController.h"
#include "workbench/RunnerPage.h"

namespace {

QApplication& Application() {
  static int argc = 1;
  static char name[] = "workbench_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Bytes the heap hands out right now.
double HeapBytes() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
#else
  return 0;
#endif
}

// One ok exchange as a run records it: a 10-byte request, then the device's
// break and its 10-byte reply.
exchange::Record TypicalRecord() {
  protocol::FrameHeader request{1, 0, 0, 3, 0};
  protocol::FrameHeader reply{0, 1, 0, 3, 0};
  exchange::Record record;
  record.adapter = std::make_shared<const std::string>(sim::DemoAdapterA);
  record.bytes = protocol::MakeFrame(request, {});
  record.requestSize = static_cast<std::uint16_t>(record.bytes.size());
  record.bytes.push_back(0x00);
  const std::vector<std::uint8_t> answer = protocol::MakeFrame(reply, {});
  record.bytes.insert(record.bytes.end(), answer.begin(), answer.end());
  record.reply = protocol::DecodeReply(record.Received(), record.Request());
  record.judgement = protocol::Judge(request, record.reply, record.Received(), {});
  record.firstByteUs = 480;
  record.completeUs = 920;
  return record;
}

void TableAppend(benchmark::State& state) {
  Application();
  const auto total = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t Block = 10'000;
  constexpr std::size_t Slice = 500;
  exchange::Record record = TypicalRecord();
  const double frameBytes = static_cast<double>(record.bytes.size());
  for (auto _ : state) {
    workbench::ExchangeTableModel model;
    workbench::ExchangesPage page(model, {});
    page.resize(1000, 600);
    page.show();
    QApplication::processEvents();
    const double heapBefore = HeapBytes();
    // Each block of 10,000 is timed in slices of 500; the block's time per
    // append is its median slice, so a slice the scheduler took away from a
    // shared machine does not count as the table's.
    std::vector<double> slices;
    double firstSeconds = 0;
    double lastSeconds = 0;
    double firstMedian = 0;
    double lastMedian = 0;
    for (std::size_t done = 0; done < total; done += Block) {
      slices.clear();
      double seconds = 0;
      for (std::size_t slice = 0; slice < Block; slice += Slice) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = slice; i < slice + Slice; ++i) {
          record.index = static_cast<std::uint32_t>(done + i);
          record.timeMs = static_cast<std::int64_t>(done + i);
          model.Append(record);
        }
        slices.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        seconds += slices.back();
      }
      std::nth_element(slices.begin(), slices.begin() + static_cast<std::ptrdiff_t>(slices.size() / 2), slices.end());
      const double median = slices[slices.size() / 2] / Slice;
      if (done == 0) {
        firstSeconds = seconds;
        firstMedian = median;
      }
      lastSeconds = seconds;
      lastMedian = median;
      // The window paints between batches, as it does during a run.
      QApplication::processEvents();
    }
    const double perRecord = (HeapBytes() - heapBefore) / static_cast<double>(total);
    state.counters["first_us_per_append"] = firstMedian * 1e6;
    state.counters["last_us_per_append"] = lastMedian * 1e6;
    state.counters["last_to_first"] = lastMedian / firstMedian;
    state.counters["last_to_first_whole_blocks"] = lastSeconds / firstSeconds;
    state.counters["heap_bytes_per_record"] = perRecord;
    state.counters["frame_bytes_per_record"] = frameBytes;
    state.counters["bytes_per_record_beyond_frames"] = perRecord - frameBytes;
    state.counters["store_bytes_per_record"] =
        static_cast<double>(model.Store().MemoryBytes()) / static_cast<double>(total) - frameBytes;
  }
}
// Five runs; the figure is their median: the machine the benchmark shares
// changes speed by more than the table does.
BENCHMARK(TableAppend)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void RunResponsiveness(benchmark::State& state) {
  Application();
  const int exchanges = static_cast<int>(state.range(0));
  d2xx::InstallBackend(sim::MakeDemoBackend());
  D2XXUnit::SetErrorSink(nullptr);
  for (auto _ : state) {
    ui::TForm1 form;
    form.show();
    app::WorkbenchLink link(form, {});
    workbench::WorkbenchWindow& bench = link.Window();
    bench.ShowPage(workbench::Page::Runner);
    bench.SetAdapterText(QString::fromLatin1(sim::DemoAdapterA));
    // Ten requests, so the list is repeated to the count asked for.
    QString list = QStringLiteral("to,command,data\n");
    for (int i = 0; i < 10; ++i) list += QStringLiteral("%1,3,01 02 03 04\n").arg(i % 3 + 1);
    bench.Runner().LoadFrameListText(list, QStringLiteral("bench"));
    bench.Runner().SetRepeat(exchanges / 10);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, now - last);
      last = now;
    });
    QSignalSpy finished(&bench.Controller(), &workbench::RunController::Finished);
    clock.start();
    tick.start();
    bench.StartRun();
    finished.wait(600'000);
    tick.stop();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    state.counters["exchanges"] = static_cast<double>(bench.Counts().Exchanges());
    state.counters["longest_stall_ms"] = static_cast<double>(longest) / 1e6;
    state.counters["exchanges_per_s"] = static_cast<double>(bench.Counts().Exchanges()) / seconds;
  }
  d2xx::InstallBackend(nullptr);
}
BENCHMARK(RunResponsiveness)->Arg(10'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
