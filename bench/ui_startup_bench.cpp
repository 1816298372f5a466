// Start-up of the program's window against a bare Qt Widgets window, each a
// fresh process started the same way and timed until its window has first been
// painted; and the window on the serial-port backend against the simulated bus.
// Runs alternate so both see the same machine state.

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "StartComparison.h"

namespace {

double StartSeconds(const char* which) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), "offscreen");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const auto start = std::chrono::steady_clock::now();
  child.start(QStringLiteral(RS485_STARTUP_CHILD), {QString::fromLatin1(which)});
  if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    std::fprintf(stderr, "start of '%s' failed\n", which);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CompareStarts(benchmark::State& state, const char* baseline, const char* measured) {
  AlternateStarts(state, baseline, [=] { return StartSeconds(baseline); }, measured,
                  [=] { return StartSeconds(measured); });
}

void BM_StartToFirstShownWindow(benchmark::State& state) { CompareStarts(state, "bare", "form"); }
BENCHMARK(BM_StartToFirstShownWindow)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// The program's window on the serial-port backend, with the system's port
// listing, against the same window on the simulated bus, each until it has
// been painted and activated (both refreshes of the device box done).
void BM_SerialStartAgainstSimulated(benchmark::State& state) { CompareStarts(state, "simulated", "serial"); }
BENCHMARK(BM_SerialStartAgainstSimulated)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
