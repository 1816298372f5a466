// Runs of exchanges as `rs485-monitor run` makes them: 1,000 exchanges of a
// 10-byte request, on the simulated bus and through the serial-port backend on
// a pseudo-terminal with the device tool's model behind it.
//
// ToFloor is the time per exchange over its floor. Waiting until the reply is
// complete, the floor is the line itself: the 1 ms break, the request's line
// time, the 100 us turnaround and the reply's line time (its break byte and 10
// bytes) at 44 us a byte. With the window's fixed wait, it is 21 ms and the
// request's line time.
//
// FlatMemory runs 100,000 exchanges on the simulated bus with records written
// and summed up as the command line does, and reports how far the resident
// set grew between the 1,000th exchange and the last (a few minutes).

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/Run.h"
#include "exchange/Writers.h"
#include "sim/DemoBus.h"
#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t Exchanges = 1000;
constexpr std::uint32_t LongRun = 100'000;
constexpr std::uint8_t DeviceAddress = 1;
constexpr double ByteSeconds = 44e-6;
constexpr std::size_t RequestBytes = 10;
constexpr std::size_t ReplyBytes = 1 + RequestBytes;  // the device's break byte, then its frame
constexpr double CompleteFloorSeconds = 1e-3 + RequestBytes * ByteSeconds + 100e-6 + ReplyBytes * ByteSeconds;
constexpr double FixedFloorSeconds = 21e-3 + RequestBytes * ByteSeconds;

enum Backend { Simulated = 0, PseudoTerminal = 1 };

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

// The backend and the adapter name for a case; the pseudo-terminal lives as
// long as the object.
struct Line {
  explicit Line(Backend backend) {
    if (backend == Simulated) {
      previous = d2xx::InstallBackend(sim::MakeDemoBackend());
      device = sim::DemoAdapterA;
    } else {
      pty = std::make_unique<bussim::PtyBus>(std::vector<std::uint8_t>{DeviceAddress});
      previous = d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
      device = pty->PortPath();
    }
  }
  ~Line() { d2xx::InstallBackend(std::move(previous)); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  std::unique_ptr<bussim::PtyBus> pty;
  std::unique_ptr<d2xx::Backend> previous;
  std::string device;
};

exchange::RunPlan Plan(const std::string& device, std::uint32_t repeat, exchange::WaitMode mode) {
  exchange::RunPlan plan;
  plan.device = device;
  exchange::RunRequest request;
  request.header = {DeviceAddress, 0x10, 0, 3, 0x1234};
  plan.requests.push_back(request);
  plan.repeat = repeat;
  plan.settings.mode = mode;
  return plan;
}

void RunOf(benchmark::State& state, exchange::WaitMode mode, double floorSeconds) {
  const Line line(static_cast<Backend>(state.range(0)));
  std::uint64_t failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    exchange::Run run(Plan(line.device, Exchanges, mode));
    const auto start = std::chrono::steady_clock::now();
    run.RunToEnd([&](const exchange::Record& r) { failed += r.Passed() ? 0 : 1; });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (failed != 0) state.SkipWithError("an exchange failed");
  const double perExchange = seconds / (static_cast<double>(state.iterations()) * Exchanges);
  state.counters["ToFloor"] = perExchange / floorSeconds;
  state.counters["UsPerExchange"] = perExchange * 1e6;
}

void UntilComplete(benchmark::State& state) { RunOf(state, exchange::WaitMode::UntilComplete, CompleteFloorSeconds); }
void FixedWindow(benchmark::State& state) { RunOf(state, exchange::WaitMode::FixedWindow, FixedFloorSeconds); }

// Resident set size in bytes (Linux).
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      double kib = 0;
      fields >> kib;
      return kib * 1024.0;
    }
  }
  return 0;
}

void FlatMemory(benchmark::State& state) {
  const Line line(Simulated);
  std::ofstream sink("/dev/null");
  for (auto _ : state) {
    exchange::Run run(Plan(line.device, LongRun, exchange::WaitMode::UntilComplete));
    const auto writer = exchange::MakeRecordWriter(exchange::RecordFormat::JsonLines, sink);
    exchange::RunSummary summary;
    double after1000 = 0;
    run.RunToEnd([&](const exchange::Record& r) {
      writer->Write(r);
      summary.Add(r);
      if (r.index + 1 == Exchanges) after1000 = ResidentBytes();
    });
    const double after = ResidentBytes();
    state.counters["RssAfter1000MB"] = after1000 / 1e6;
    state.counters["RssAfter100000MB"] = after / 1e6;
    state.counters["RssGrowthMB"] = (after - after1000) / 1e6;
    if (summary.Failed() != 0) state.SkipWithError("an exchange failed");
  }
}

BENCHMARK(UntilComplete)->ArgName("pty")->Arg(Simulated)->Arg(PseudoTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FixedWindow)->ArgName("pty")->Arg(Simulated)->Arg(PseudoTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlatMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
