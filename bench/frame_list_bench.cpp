// Big frame lists as the program meets them: `run` on the simulated bus with
// lists of 10^6 and 10^7 rows, timed from the start to the first record on
// stdout, with the program's peak resident memory (the run starts once the
// first 10^6 rows are read and checked). ReadWhole reads each list to its
// end in this process as a run does while it goes: rows a second, and the
// bytes each request read takes kept. FailingRun is the whole of a run of
// the 10^7-row list in which every exchange fails, as `run` keeps it: the
// list read to its end and the summary given a failing record for each row
// (without and with a JUnit report), with this process's peak memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/lists/FrameList.h"
#include "exchange/records/Record.h"
#include "exchange/records/Summary.h"
#include "protocol/Frame.h"

namespace {

std::filesystem::path ListOf(std::size_t rows) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("frame-list-bench-" + std::to_string(rows) + "-" + std::to_string(::getpid()) + ".csv");
  if (std::filesystem::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "to,command,data\n";
  for (std::size_t i = 0; i < rows; ++i) out << (i % 3 + 1) << ",3,01 02\n";
  return path;
}

struct Outcome {
  double secondsToFirstLine = 0;
  double peakMb = 0;
};

// Starts the program on the list, waits for its first line on stdout or its
// end, then stops it.
Outcome RunOnce(const std::filesystem::path& list) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(out[0]);
    ::execl(RS485_MONITOR_PROGRAM, RS485_MONITOR_PROGRAM, "--simulate", "run", list.c_str(), "--device",
            "RS485 Simulator A", "--format", "jsonl", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
  }
  const auto firstLine = std::chrono::steady_clock::now();
  ::kill(child, SIGKILL);
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {std::chrono::duration<double>(firstLine - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void BigList(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path list = ListOf(rows);
  Outcome last;
  double seconds = 0;
  for (auto _ : state) {
    last = RunOnce(list);
    seconds += last.secondsToFirstLine;
  }
  state.counters["SecondsToFirstRecordOrRefusal"] = seconds / static_cast<double>(state.iterations());
  state.counters["PeakRssMb"] = last.peakMb;
  std::filesystem::remove(list);
}

BENCHMARK(BigList)->Arg(1'000'000)->Arg(10'000'000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void ReadWhole(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path list = ListOf(rows);
  std::size_t read = 0;
  double bytesPerRow = 0;
  for (auto _ : state) {
    const auto stream = exchange::FrameListStream::Open(list);
    while (stream->At(stream->Read())) {
    }
    read = stream->Read();
    bytesPerRow = static_cast<double>(stream->Bytes()) / static_cast<double>(read);
  }
  if (read != rows) state.SkipWithError("the list was not read whole");
  state.counters["RowsPerSecond"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["KeptBytesPerRow"] = bytesPerRow;
  std::filesystem::remove(list);
}

BENCHMARK(ReadWhole)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double PeakRssMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Arg 0: no report (the summary keeps no per-request counts); 1: a JUnit
// report asked for.
void FailingRun(benchmark::State& state) {
  constexpr std::size_t Rows = 10'000'000;
  const bool report = state.range(0) != 0;
  const std::filesystem::path list = ListOf(Rows);
  exchange::Record failed;
  const std::vector<std::uint8_t> request = protocol::MakeFrame({1, 0, 0, 3, 0}, std::vector<std::uint8_t>{1, 2});
  failed.bytes = request;
  failed.requestSize = static_cast<std::uint16_t>(request.size());
  failed.judgement.verdict = protocol::Verdict::NoReply;
  std::uint64_t failures = 0;
  for (auto _ : state) {
    const auto stream = exchange::FrameListStream::Open(list);
    exchange::RunSummary summary(exchange::SummaryRule::Exchanges,
                                 report ? exchange::PerRequestCounts::Kept : exchange::PerRequestCounts::NotKept);
    for (std::size_t i = 0; stream->At(i) != nullptr; ++i) {
      failed.requestIndex = static_cast<std::uint32_t>(i);
      failed.index = static_cast<std::uint32_t>(i);
      summary.Add(failed);
    }
    failures = summary.Failed();
  }
  if (failures != Rows) state.SkipWithError("not every row failed once");
  state.counters["PeakRssMb"] = PeakRssMb();
  std::filesystem::remove(list);
}

BENCHMARK(FailingRun)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
