// The Python module as a user's script meets it, against the command line on
// the same line (bench/python_bench.py is the script).
//
// Exchanges: 2,000 exchanges from Python (one line.exchange() each) on a
// pseudo-terminal with rs485-bus-sim behind it, and `rs485-monitor run` of a
// 2,000-row list over the same device; each a fresh process, run in turns.
// An exchange's wall and CPU time (the child's user and system time) is the
// difference between a process making 2,001 exchanges and one making 1,
// over 2,000, so neither side's start-up counts; the median over the rounds.
// WallToCommandLine and CpuToCommandLine are Python's over the command line's.
//
// ServedTurnaround: a device scripted in Python (rs485.serve(None, handler) on
// its own pseudo-terminal, the handler answering with the asked delay) with
// `rs485-monitor run` of 1,000 exchanges as its master; the turnaround the
// serve records (request heard to answer written) beyond the asked delay, at
// the median and p99 (`median_over_us`, `p99_over_us`), as serve_bench
// measures serve.
//
// Run: build/<dir>/bench/python_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TurnaroundCounters.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Exchanges = 2000;
constexpr int Rounds = 7;
constexpr int ServedRequests = 1000;

// A child with its stdin and stdout on pipes of ours (or /dev/null).
struct Child {
  pid_t pid = -1;
  int in = -1;   // its stdin, written by us
  int out = -1;  // its stdout, read by us
  Clock::time_point started;
};

Child Start(std::vector<std::string> argv, bool pipeIn, bool pipeOut) {
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if ((pipeIn && ::pipe2(in, O_CLOEXEC) != 0) || (pipeOut && ::pipe2(out, O_CLOEXEC) != 0)) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (pipeIn) posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (pipeOut) posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Summaries and warnings: the figures are ours to print.
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Child c;
  c.started = Clock::now();
  const int failed = posix_spawn(&c.pid, pointers[0], &files, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  if (pipeIn) {
    ::close(in[0]);
    c.in = in[1];
  }
  if (pipeOut) {
    ::close(out[1]);
    c.out = out[0];
  }
  return c;
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Used {
  double wallS = 0;
  double cpuS = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Waits for the child's end; a failed child ends the benchmark, since its
// figures would mean nothing.
Used Finish(const Child& c, const char* what) {
  int status = 0;
  rusage usage{};
  if (::wait4(c.pid, &status, 0, &usage) != c.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", what, status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(Clock::now() - c.started).count(),
          Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

std::filesystem::path FrameList(int rows) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("python-bench-" + std::to_string(rows) + "-" + std::to_string(::getpid()) + ".csv");
  std::ofstream out(path, std::ios::binary);
  out << "to,command,data\n";  // python_bench.py's request
  for (int i = 0; i < rows; ++i) out << "1,3,01 02\n";
  return path;
}

Used CommandLineRun(const std::filesystem::path& list, const std::string& port) {
  return Finish(Start({RS485_MONITOR_PROGRAM, "run", list.string(), "--device", port}, false, false), "run");
}

Used PythonExchanges(int count, const std::string& port) {
  return Finish(Start({RS485_PYTHON, RS485_PYTHON_SCRIPT, "exchanges", port, std::to_string(count)}, false, false),
                "the Python script");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void UseTheBuildTreesModule() { ::setenv("PYTHONPATH", RS485_PYTHON_DIR, 1); }

void BM_ExchangesAgainstCommandLine(benchmark::State& state) {
  UseTheBuildTreesModule();
  Child sim = Start({RS485_BUS_SIM}, false, true);
  std::smatch found;
  const std::string said = ReadLine(sim.out);
  if (!std::regex_search(said, found, std::regex(R"(are on (\S+))"))) {
    state.SkipWithError("rs485-bus-sim gave no port");
    return;
  }
  const std::string port = found[1];
  const std::filesystem::path one = FrameList(1);
  const std::filesystem::path many = FrameList(Exchanges + 1);
  // Once each first, so neither pays for loading files into the cache.
  CommandLineRun(one, port);
  PythonExchanges(1, port);
  std::vector<double> cliWall, cliCpu, pyWall, pyCpu;
  Used cliWhole, pyWhole;
  for (auto _ : state) {
    for (int round = 0; round < Rounds; ++round) {
      const Used cliOne = CommandLineRun(one, port);
      cliWhole = CommandLineRun(many, port);
      const Used pyOne = PythonExchanges(1, port);
      pyWhole = PythonExchanges(Exchanges + 1, port);
      cliWall.push_back((cliWhole.wallS - cliOne.wallS) / Exchanges);
      cliCpu.push_back((cliWhole.cpuS - cliOne.cpuS) / Exchanges);
      pyWall.push_back((pyWhole.wallS - pyOne.wallS) / Exchanges);
      pyCpu.push_back((pyWhole.cpuS - pyOne.cpuS) / Exchanges);
    }
  }
  ::kill(sim.pid, SIGTERM);
  ::waitpid(sim.pid, nullptr, 0);
  ::close(sim.out);
  std::filesystem::remove(one);
  std::filesystem::remove(many);
  const double us = 1e6;
  state.counters["CliWallUs"] = Median(cliWall) * us;
  state.counters["PyWallUs"] = Median(pyWall) * us;
  state.counters["CliCpuUs"] = Median(cliCpu) * us;
  state.counters["PyCpuUs"] = Median(pyCpu) * us;
  state.counters["WallToCommandLine"] = Median(pyWall) / Median(cliWall);
  state.counters["CpuToCommandLine"] = Median(pyCpu) / Median(cliCpu);
  // The last round's whole processes, start-up included.
  state.counters["CliProcessS"] = cliWhole.wallS;
  state.counters["PyProcessS"] = pyWhole.wallS;
}
BENCHMARK(BM_ExchangesAgainstCommandLine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ServedTurnaround(benchmark::State& state) {
  UseTheBuildTreesModule();
  const auto delayUs = static_cast<int>(state.range(0));
  const std::filesystem::path list = FrameList(ServedRequests);
  std::vector<std::int64_t> over;
  for (auto _ : state) {
    Child served = Start({RS485_PYTHON, RS485_PYTHON_SCRIPT, "serve", std::to_string(delayUs)}, true, true);
    const std::string port = ReadLine(served.out);
    CommandLineRun(list, port);
    ::close(served.in);
    std::istringstream figures(ReadLine(served.out));
    for (std::int64_t v = 0; figures >> v;) over.push_back(v);
    ::close(served.out);
    Finish(served, "the Python serve");
  }
  std::filesystem::remove(list);
  ReportTurnaroundsOver(state, std::move(over));
}
BENCHMARK(BM_ServedTurnaround)->Arg(100)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
