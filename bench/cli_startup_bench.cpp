// Start-up of the program without its window: `rs485-monitor --version` and one
// `send` on the simulated bus, each a fresh process, against the smallest Qt
// Core + SerialPort program started the same way. Runs alternate so both see
// the same machine state; `ratio` is the program's mean time over the
// baseline's. The send's figure includes its exchange (break, request, reply):
// the line time no start-up can save. `exchange_ms` is that exchange as the
// send's own record times it, and `ratio_without_exchange` the send's start
// against the baseline once it is taken off.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "StartComparison.h"

extern char** environ;

namespace {

// Runs the program to its end with its output dropped; seconds from the spawn
// to its exit. A failed run ends the benchmark: its figure would mean nothing.
double RunSeconds(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  int status = 0;
  const bool started = posix_spawn(&child, pointers[0], &files, nullptr, pointers.data(), environ) == 0;
  const bool ended = started && waitpid(child, &status, 0) == child;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&files);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return seconds;
}

// Runs the program to its end and gives what it wrote on stdout; empty when
// it could not run or failed.
std::string RunOutput(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&files, pipeEnds[0]);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const bool started = posix_spawn(&child, pointers[0], &files, nullptr, pointers.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&files);
  close(pipeEnds[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t n; started && (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  if (!started || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return output;
}

const std::vector<std::string> Baseline{RS485_CORE_BASELINE};
const std::vector<std::string> SimulatedSend{RS485_MONITOR_PROGRAM, "--simulate", "send", "--device",
                                             "RS485 Simulator A", "--to", "1"};

// The exchange of one send as its record times it (break, request, reply):
// the median of a few sends, in seconds. A send that gives no record ends the
// benchmark, as a failed start does.
double ExchangeSeconds() {
  std::vector<double> seconds;
  std::vector<std::string> argv = SimulatedSend;
  argv.insert(argv.end(), {"--format", "jsonl"});
  constexpr std::string_view Field = "\"duration_us\":";
  for (int i = 0; i < 21; ++i) {
    const std::string record = RunOutput(argv);
    const std::size_t at = record.find(Field);
    if (at == std::string::npos) {
      std::fprintf(stderr, "%s send gave no record\n", argv[0].c_str());
      std::exit(1);
    }
    seconds.push_back(std::strtod(record.c_str() + at + Field.size(), nullptr) / 1e6);
  }
  std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
  return seconds[seconds.size() / 2];
}

void CompareWithBaseline(benchmark::State& state, const std::vector<std::string>& measured) {
  // Once each first, so neither pays for loading files into the cache.
  RunSeconds(Baseline);
  RunSeconds(measured);
  AlternateStarts(state, "baseline", [] { return RunSeconds(Baseline); }, "program",
                  [&] { return RunSeconds(measured); });
}

void BM_VersionAgainstCoreProgram(benchmark::State& state) {
  CompareWithBaseline(state, {RS485_MONITOR_PROGRAM, "--version"});
}
BENCHMARK(BM_VersionAgainstCoreProgram)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_SimulatedSendAgainstCoreProgram(benchmark::State& state) {
  const double exchange = ExchangeSeconds();
  CompareWithBaseline(state, SimulatedSend);
  const double program = state.counters["program_ms"] / 1e3;
  const double baseline = state.counters["baseline_ms"] / 1e3;
  state.counters["exchange_ms"] = exchange * 1e3;
  state.counters["ratio_without_exchange"] = (program - exchange) / baseline;
}
BENCHMARK(BM_SimulatedSendAgainstCoreProgram)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
