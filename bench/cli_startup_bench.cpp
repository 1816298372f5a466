// Start-up of the program without its window: `rs485-monitor --version` and one
// `send` on the simulated bus, each a fresh process, against the smallest Qt
// Core + SerialPort program started the same way. Runs alternate so both see
// the same machine state; `ratio` is the program's mean time over the
// baseline's. The send's figure includes its exchange (break, request, reply).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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

const std::vector<std::string> Baseline{RS485_CORE_BASELINE};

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
  CompareWithBaseline(state, {RS485_MONITOR_PROGRAM, "--simulate", "send", "--device", "RS485 Simulator A", "--to", "1"});
}
BENCHMARK(BM_SimulatedSendAgainstCoreProgram)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
