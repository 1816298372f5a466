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
// AtRate runs the same exchanges at 9,600 and 115,200 baud 8N1 and 250,000
// 8N2, on the simulated bus (the chip's nearest divisor) and on a
// pseudo-terminal whose far side keeps the line's pace; the floor is computed
// from the line as set. RtsAdded runs them on a pseudo-terminal with
// --direction auto and then rts, and reports what the transmitter's switching
// adds per exchange (the drain, the wait for the last character, the RTS
// calls that a terminal lets through). RtsWrite times the write call alone
// (the frame to a device that is not there, so nothing answers): with rts it
// holds RTS until the frame has gone, and that is the time RTS stays up after
// the write would otherwise have returned.
//
// FlatMemory runs 100,000 exchanges on the simulated bus with records written
// and summed up as the command line does, and reports how far the resident
// set grew between the 1,000th exchange and the last (a few minutes).
//
// LateEveryTenth runs 100,000 exchanges on the simulated bus against a device
// whose answer rule has the fault late:5 on every 10th match, with a 3 ms
// timeout (about five minutes). Each late exchange times out with nothing
// read, some 2.5 ms before its answer comes; the bench then pauses 4 ms, as
// an interval would, so that the answer is on the line and waiting before the
// next request: dropped right before that write and counted in its record.
// (Without the pause the answer lands wherever the machine's timing puts it,
// and an exchange whose own reply it precedes is judged stale-reply.) It
// reports the count of every verdict, the bytes dropped before a write, the
// open descriptors and the resident set at the start, the middle and the end.
// The second case (pause:0) has no pause and the fault late:8 with a 5 ms
// timeout: each late answer lands on the line about when the exchange after
// next sends its request. Bytes of it sooner than that request could have
// reached the device are dropped as they come and counted, and that exchange
// waits on for its own reply; an answer that begins after the request has
// reached the device is a reply by the line's timing and fails as stale-reply
// (how often is the machine's timing), and the label then says so.
// The counts must be what the fault gives: every other exchange ok (90,000),
// every late one no-reply (10,000), and every byte the device sent either read
// by an exchange or dropped before a write and counted. On a busy machine a
// late exchange's thread may wake well past its deadline and find its answer
// there: such exchanges are counted apart (ReadAfterDeadline), with the
// verdict that gave; a late exchange that saw a byte before its deadline, or
// any other exchange that did not pass, is wrong (Misplaced). The label gives
// the exact counts and says whether they are what the fault gives.
//
// Flood runs exchanges over a pseudo-terminal whose far side is a process of
// its own on the same CPU as the run, at nice 10: once as a plain device, once
// as a device behind a line that never goes quiet (a byte at every byte time,
// written by a far side that never sleeps). It reports the time per exchange of
// both and their ratio (FloodToNormal, at most 1.5), the context switches per
// exchange, and the CPU time per exchange of the plain run against a plain
// poll-and-read loop making the same exchanges on the same terminal
// (CpuToPlainLoop, the median over rounds, at most 1.0; CpuToPlainLoopLeast
// of the least of each), with the CPU time one 1 ms pause costs on this
// machine (SleepCpuUs): both make two of them an exchange.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/ExactSleep.h"
#include "exchange/runs/Run.h"
#include "exchange/records/Summary.h"
#include "exchange/records/Writers.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "device/d2xx/Divisor.h"
#include "exchange/records/Limits.h"
#include "protocol/Line.h"
#include "protocol/Verdict.h"
#include "sim/Bus.h"
#include "sim/DemoBus.h"
#include "sim/DeviceModel.h"
#include "sim/SimBackend.h"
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

// ---- A device that answers late every 10th time ---------------------------------

constexpr std::uint32_t LateEvery = 10;
// A late exchange's answer, how long it is waited for, and the pause after
// it: with the pause, the answer (due lateMs after the request's turnaround,
// about half a millisecond on the line) waits before the next request; without
// it, the answer straddles a later request.
struct LateCase {
  std::uint32_t lateMs;
  std::chrono::microseconds timeout;
  std::chrono::milliseconds pauseAfterLate;
};
constexpr LateCase LatePaused{5, std::chrono::microseconds(3000), std::chrono::milliseconds(4)};
constexpr LateCase LateUnpaused{8, std::chrono::microseconds(5000), std::chrono::milliseconds(0)};
// The device's break byte, then its frame.
constexpr std::uint64_t AnswerBytes = 1 + RequestBytes;

std::size_t OpenDescriptors() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

void LateEveryTenth(benchmark::State& state) {
  const LateCase& c = state.range(0) != 0 ? LatePaused : LateUnpaused;
  auto sim = std::make_unique<sim::SimBackend>();
  sim->SetRecording(false);
  sim->AddAdapter("late device", {DeviceAddress});
  sim::AnswerRule rule;
  rule.to = DeviceAddress;
  rule.fault = {sim::FaultKind::Late, c.lateMs};
  rule.every = LateEvery;
  sim->AdapterBus(0).SetRules({rule});
  auto previous = d2xx::InstallBackend(std::move(sim));
  std::ofstream sink("/dev/null");

  using protocol::Verdict;
  exchange::RunSummary summary;
  std::uint64_t read = 0, dropped = 0, misplaced = 0, readAfterDeadline = 0;
  double rssStart = 0, rssMiddle = 0, rssEnd = 0;
  std::size_t fdsBefore = 0, fdsStart = 0, fdsEnd = 0, fdsAfter = 0;
  for (auto _ : state) {
    fdsBefore = OpenDescriptors();
    exchange::RunPlan plan = Plan("late device", LongRun, exchange::WaitMode::UntilComplete);
    plan.settings.timeout = c.timeout;
    exchange::Run run(std::move(plan));
    const auto writer = exchange::MakeRecordWriter(exchange::RecordFormat::JsonLines, sink);
    while (const std::optional<exchange::Record> record = run.Step()) {
      const exchange::Record& r = *record;
      writer->Write(r);
      summary.Add(r);
      read += r.Received().size();
      dropped += r.droppedBefore;
      const bool late = (r.index + 1) % LateEvery == 0;
      if (late && r.Verdict() != Verdict::NoReply) {
        if (r.firstByteUs > c.timeout.count()) ++readAfterDeadline;
        else ++misplaced;
      } else if (!late && !r.Passed()) {
        ++misplaced;
      }
      if (r.index == 0) fdsStart = OpenDescriptors();
      if (r.index + 1 == Exchanges) rssStart = ResidentBytes();
      if (r.index + 1 == LongRun / 2) rssMiddle = ResidentBytes();
      if (r.index + 1 == LongRun) {
        rssEnd = ResidentBytes();
        fdsEnd = OpenDescriptors();
      }
      if (late && c.pauseAfterLate.count() > 0) std::this_thread::sleep_for(c.pauseAfterLate);
    }
  }
  fdsAfter = OpenDescriptors();
  d2xx::InstallBackend(std::move(previous));

  std::string counts;
  for (std::size_t v = 0; v < protocol::VerdictCount; ++v) {
    const auto verdict = static_cast<Verdict>(v);
    if (summary.Count(verdict) == 0) continue;
    state.counters[std::string(protocol::VerdictName(verdict))] = static_cast<double>(summary.Count(verdict));
    counts += " " + std::string(protocol::VerdictName(verdict)) + "=" + std::to_string(summary.Count(verdict));
  }
  state.counters["DroppedBytes"] = static_cast<double>(dropped);
  state.counters["ReadAfterDeadline"] = static_cast<double>(readAfterDeadline);
  state.counters["Misplaced"] = static_cast<double>(misplaced);
  state.counters["FdsBeforeRun"] = static_cast<double>(fdsBefore);
  state.counters["FdsAtStart"] = static_cast<double>(fdsStart);
  state.counters["FdsAtEnd"] = static_cast<double>(fdsEnd);
  state.counters["FdsAfterRun"] = static_cast<double>(fdsAfter);
  state.counters["RssStartMB"] = rssStart / 1e6;
  state.counters["RssMiddleMB"] = rssMiddle / 1e6;
  state.counters["RssEndMB"] = rssEnd / 1e6;

  // The last exchange is a late one: its answer comes after the run.
  const std::uint64_t lateOnes = LongRun / LateEvery;
  const std::uint64_t sent = (LongRun - 1) * AnswerBytes;
  const bool asTheFaultGives = summary.Exchanges() == LongRun && misplaced == 0 &&
                               summary.Count(Verdict::NoReply) + readAfterDeadline == lateOnes && read + dropped == sent;
  // The figures stay in the output either way; the label says whether they
  // are what the fault gives.
  state.SetLabel(asTheFaultGives ? "as the fault gives:" + counts
                                 : "NOT as the fault gives:" + counts + ", read " + std::to_string(read) + " + dropped " +
                                       std::to_string(dropped) + " of " + std::to_string(sent) + " bytes sent");
}

// ---- A far side that never goes quiet -----------------------------------------

constexpr std::uint32_t FloodExchanges = 500;
// Rounds of the plain run and the plain loop, for their CPU time.
constexpr int CpuRounds = 9;
constexpr int FarSideNice = 10;
constexpr std::uint8_t FloodByte = 0x55;
constexpr std::size_t FarSideChunk = 4096;

// The device at the far end of a pseudo-terminal, in a child process pinned to
// `cpu` at nice 10. Flooding, it never sleeps: whenever the line would be idle
// it puts one more byte on it, so the line carries a byte at every byte time
// and the process is always ready to run. Otherwise it sleeps until the host
// writes or the next byte of an answer is due.
class FarSide {
 public:
  // A negative `cpu` leaves the far side unpinned at the normal priority;
  // `byteTime` is the line's pace.
  FarSide(int cpu, bool flood, std::chrono::nanoseconds byteTime = sim::ByteTime) {
    termios raw{};
    cfmakeraw(&raw);
    std::array<char, 256> name{};
    int master = -1;
    int keeper = -1;
    if (openpty(&master, &keeper, name.data(), &raw, nullptr) != 0) return;
    port_ = name.data();
    child_ = fork();
    if (child_ == 0) {
      Serve(master, cpu, flood, byteTime);  // never returns
    }
    close(master);
    close(keeper);
  }
  ~FarSide() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  FarSide(const FarSide&) = delete;
  FarSide& operator=(const FarSide&) = delete;

  bool Ok() const { return child_ > 0; }
  const std::string& Port() const { return port_; }

 private:
  [[noreturn]] static void Serve(int master, int cpu, bool flood, std::chrono::nanoseconds byteTime) {
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
      setpriority(PRIO_PROCESS, 0, FarSideNice);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::uint8_t address = DeviceAddress;
    sim::Bus bus(std::span(&address, 1));
    bus.SetByteTime(byteTime);
    std::array<std::uint8_t, FarSideChunk> chunk{};
    for (;;) {
      int timeoutMs = -1;
      if (flood) {
        timeoutMs = 0;
      } else if (const auto due = bus.NextReady()) {
        timeoutMs = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(*due - sim::Clock::now()).count()));
      }
      pollfd line{master, POLLIN, 0};
      if (poll(&line, 1, timeoutMs) < 0 && errno != EINTR) _exit(1);
      if ((line.revents & POLLHUP) != 0 && !flood) {
        // No host has the terminal open: wait for one without spinning.
        timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
      }
      const auto now = sim::Clock::now();
      if ((line.revents & POLLIN) != 0) {
        const ssize_t n = read(master, chunk.data(), chunk.size());
        if (n > 0) bus.Feed(std::span(chunk.data(), static_cast<std::size_t>(n)), now);
      }
      if (flood && bus.Pending() == 0) bus.Inject(std::span(&FloodByte, 1), now + byteTime);
      const std::vector<std::uint8_t> ready = bus.TakeReady(now);
      for (std::size_t done = 0; done < ready.size();) {
        const ssize_t n = write(master, ready.data() + done, ready.size() - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          break;
        }
      }
    }
  }

  std::string port_;
  pid_t child_ = -1;
};

// Pins the calling thread to the CPU it runs on, for as long as the object
// lives.
class PinnedHere {
 public:
  PinnedHere() : cpu_(sched_getcpu()) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu_, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~PinnedHere() { sched_setaffinity(0, sizeof before_, &before_); }
  PinnedHere(const PinnedHere&) = delete;
  PinnedHere& operator=(const PinnedHere&) = delete;
  int Cpu() const { return cpu_; }

 private:
  int cpu_;
  cpu_set_t before_{};
};

// What the process spent: wall time, CPU time and context switches.
struct Usage {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpuSeconds = 0;
  long switches = 0;

  static Usage Now() {
    Usage u;
    // The process's CPU clock counts its threads' run time exactly; the
    // user and system times of getrusage are sampled at the scheduler's tick,
    // too coarse for a program that sleeps most of an exchange.
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    u.cpuSeconds = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    u.switches = r.ru_nvcsw + r.ru_nivcsw;
    return u;
  }
};

struct PerExchange {
  double wallUs = 0;
  double cpuUs = 0;
  double switches = 0;
  std::uint32_t complete = 0;  // exchanges that ended with a whole reply frame
};

PerExchange Between(const Usage& a, const Usage& b, std::uint32_t exchanges, std::uint32_t complete) {
  const double n = exchanges;
  return {std::chrono::duration<double, std::micro>(b.wall - a.wall).count() / n, (b.cpuSeconds - a.cpuSeconds) * 1e6 / n,
          static_cast<double>(b.switches - a.switches) / n, complete};
}

// A run's exchanges through the program's serial-port backend.
PerExchange ProgramRun(const std::string& port) {
  auto previous = d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  std::uint32_t complete = 0;
  Usage start, end;
  {
    exchange::Run run(Plan(port, FloodExchanges, exchange::WaitMode::UntilComplete));
    // The first exchange opens the port; it is not counted.
    run.Step();
    start = Usage::Now();
    while (const std::optional<exchange::Record> r = run.Step()) complete += r->reply.state == protocol::ReplyState::Frame;
    end = Usage::Now();
  }
  d2xx::InstallBackend(std::move(previous));
  return Between(start, end, FloodExchanges - 1, complete);
}

// The same exchanges as a plain program makes them on the terminal: break,
// write, then poll and read until the reply frame is whole or the window ends.
PerExchange PlainLoop(const std::string& port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  tcflush(fd, TCIFLUSH);
  std::array<std::uint8_t, 64> frame{};
  const exchange::RunPlan plan = Plan(port, 1, exchange::WaitMode::UntilComplete);
  const std::size_t length = protocol::BuildFrameInto(frame, plan.requests[0].header, {});
  const auto request = std::span<const std::uint8_t>(frame).first(length);
  std::vector<std::uint8_t> received;
  std::array<std::uint8_t, FarSideChunk> chunk{};
  std::uint32_t complete = 0;
  const Usage start = Usage::Now();
  for (std::uint32_t i = 1; i < FloodExchanges; ++i) {
    while (read(fd, chunk.data(), chunk.size()) > 0) {
    }
    ioctl(fd, TIOCSBRK);
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 1'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_nsec -= 1'000'000'000;
      ++until.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    ioctl(fd, TIOCCBRK);
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    const auto deadline = std::chrono::steady_clock::now() + plan.settings.timeout;
    received.clear();
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd line{fd, POLLIN, 0};
      if (poll(&line, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = read(fd, chunk.data(), chunk.size());
      if (n > 0) received.insert(received.end(), chunk.begin(), chunk.begin() + n);
      if (protocol::DecodeReply(received, request).state == protocol::ReplyState::Frame) {
        ++complete;
        break;
      }
    }
  }
  const Usage end = Usage::Now();
  close(fd);
  return Between(start, end, FloodExchanges - 1, complete);
}

// The CPU time one pause of 1 ms costs the thread that makes it: going to
// sleep, the timer's wake-up and the switches around it. Each exchange makes
// two such waits (the break, and the reply wait the device's answer ends),
// in the program and in the plain loop alike.
double SleepCpuUs() {
  constexpr int Sleeps = 200;
  const Usage start = Usage::Now();
  for (int i = 0; i < Sleeps; ++i) device::SleepExactly(std::chrono::milliseconds(1));
  return (Usage::Now().cpuSeconds - start.cpuSeconds) * 1e6 / Sleeps;
}

void Flood(benchmark::State& state) {
  const PinnedHere pinned;
  const double sleepCpuUs = SleepCpuUs();
  PerExchange normal, flooded, plain;
  std::vector<double> ratios;
  for (auto _ : state) {
    {
      const FarSide device(pinned.Cpu(), false);
      if (!device.Ok()) state.SkipWithError("no pseudo-terminal");
      // The two take turns, and each keeps its least CPU time of the rounds:
      // on a shared machine the rest is other programs' doing. Their ratio is
      // the median of the rounds' own: a round's two runs meet the same
      // machine, and from one round to the next it differs by half.
      for (int round = 0; round < CpuRounds; ++round) {
        const PerExchange n = ProgramRun(device.Port());
        const PerExchange p = PlainLoop(device.Port());
        if (round == 0 || n.cpuUs < normal.cpuUs) normal = n;
        if (round == 0 || p.cpuUs < plain.cpuUs) plain = p;
        if (p.cpuUs > 0) ratios.push_back(n.cpuUs / p.cpuUs);
      }
    }
    const FarSide flooding(pinned.Cpu(), true);
    flooded = ProgramRun(flooding.Port());
  }
  if (normal.complete != FloodExchanges - 1 || plain.complete != FloodExchanges - 1) {
    state.SkipWithError("an exchange without the flood got no whole reply");
  }
  state.counters["UsPerExchange"] = normal.wallUs;
  state.counters["FloodUsPerExchange"] = flooded.wallUs;
  state.counters["FloodToNormal"] = flooded.wallUs / normal.wallUs;
  state.counters["FloodComplete"] = static_cast<double>(flooded.complete) / (FloodExchanges - 1);
  state.counters["SwitchesPerExchange"] = normal.switches;
  state.counters["FloodSwitchesPerExchange"] = flooded.switches;
  state.counters["CpuUsPerExchange"] = normal.cpuUs;
  state.counters["PlainLoopCpuUsPerExchange"] = plain.cpuUs;
  state.counters["PlainLoopUsPerExchange"] = plain.wallUs;
  state.counters["PlainLoopSwitchesPerExchange"] = plain.switches;
  std::sort(ratios.begin(), ratios.end());
  state.counters["CpuToPlainLoop"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["CpuToPlainLoopLeast"] = normal.cpuUs / plain.cpuUs;
  state.counters["SleepCpuUs"] = sleepCpuUs;
}

// The break's length: the pause a run holds the line in break for, 1 ms,
// asked 1,000 times on the run's CPU, quiet and beside a process at nice 10
// that never sleeps. It may never be shorter (ShortestUs at least 1000); it
// is longer by the OS's wake-up (MeanOverUs, P99OverUs, MaxOverUs).
void BreakLength(benchmark::State& state) {
  const PinnedHere pinned;
  const bool busy = state.range(0) != 0;
  pid_t spinner = -1;
  if (busy) {
    spinner = fork();
    if (spinner == 0) {
      if (nice(10) == -1) _exit(1);
      for (;;) {
      }
    }
  }
  constexpr int Pauses = 1000;
  constexpr auto Break = std::chrono::microseconds(1000);
  std::vector<double> over;
  over.reserve(Pauses);
  double shortest = 1e9;
  for (auto _ : state) {
    over.clear();
    for (int i = 0; i < Pauses; ++i) {
      const auto start = std::chrono::steady_clock::now();
      device::SleepExactly(Break);
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      shortest = std::min(shortest, us);
      over.push_back(us - static_cast<double>(Break.count()));
    }
  }
  if (spinner > 0) {
    kill(spinner, SIGKILL);
    waitpid(spinner, nullptr, 0);
  }
  std::sort(over.begin(), over.end());
  double sum = 0;
  for (const double o : over) sum += o;
  state.counters["ShortestUs"] = shortest;
  state.counters["MeanOverUs"] = sum / static_cast<double>(over.size());
  state.counters["P99OverUs"] = over[over.size() * 99 / 100];
  state.counters["MaxOverUs"] = over.back();
}

// ---- Other rates, and the rts direction -----------------------------------------

// 250,000 baud is the window's 8N2; the slower rates are the common 8N1.
protocol::LineSetting LineAt(std::uint32_t baud) {
  protocol::LineSetting line;
  line.baud = baud;
  if (baud != protocol::WindowLine.baud) protocol::ApplyFraming(line, {8, protocol::Parity::None, 1});
  return line;
}

// The break, the request, the turnaround and the reply (its break byte and
// frame) at the line's pace.
double FloorSeconds(const protocol::LineSetting& line) {
  return std::chrono::duration<double>(line.breakTime + line.LineTime(RequestBytes) + sim::Turnaround +
                                       line.LineTime(ReplyBytes))
      .count();
}

// A slow line makes each exchange long: fewer of them make the figure there.
std::uint32_t ExchangesAt(std::uint32_t baud) { return baud < 100'000 ? 200 : Exchanges; }

struct RunFigures {
  double perExchange = 0;
  std::uint64_t failed = 0;
};

RunFigures RunPlanOnce(exchange::RunPlan plan) {
  RunFigures f;
  const std::uint32_t n = plan.repeat;
  exchange::Run run(std::move(plan));
  const auto start = std::chrono::steady_clock::now();
  run.RunToEnd([&](const exchange::Record& r) { f.failed += r.Passed() ? 0 : 1; });
  f.perExchange = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
  return f;
}

exchange::RunPlan PlanAt(const std::string& device, const protocol::LineSetting& line, protocol::Direction direction) {
  exchange::RunPlan plan = Plan(device, ExchangesAt(line.baud), exchange::WaitMode::UntilComplete);
  plan.settings.line = line;
  plan.settings.timeout = exchange::ReplyWindowFor(line);
  plan.settings.direction = direction;
  return plan;
}

void AtRate(benchmark::State& state) {
  const auto backend = static_cast<Backend>(state.range(0));
  protocol::LineSetting line = LineAt(static_cast<std::uint32_t>(state.range(1)));
  std::unique_ptr<d2xx::Backend> previous;
  std::unique_ptr<FarSide> farSide;
  std::string device;
  if (backend == Simulated) {
    // The bus's devices keep the chip's nearest rate, which is the line's.
    const std::optional<d2xx::DivisorChoice> choice = d2xx::DivisorForBaud(line.baud, exchange::limits::BaudTolerancePermille);
    auto sim = std::make_unique<sim::SimBackend>();
    sim->SetRecording(false);
    sim->AddAdapter("bench", {DeviceAddress});
    sim->SetBusLine(0, choice->divisor, line.dataBits, line.stopBits == 1 ? d2xx::OneStopBit : d2xx::TwoStopBits,
                    d2xx::NoParity);
    previous = d2xx::InstallBackend(std::move(sim));
    device = "bench";
    line.baud = choice->baud;
  } else {
    farSide = std::make_unique<FarSide>(-1, false, line.LineTime(1));
    if (!farSide->Ok()) state.SkipWithError("no pseudo-terminal");
    previous = d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
    device = farSide->Port();
  }
  RunFigures f;
  for (auto _ : state) f = RunPlanOnce(PlanAt(device, line, protocol::Direction::Auto));
  d2xx::InstallBackend(std::move(previous));
  if (f.failed != 0) state.SkipWithError("an exchange failed");
  state.counters["ToFloor"] = f.perExchange / FloorSeconds(line);
  state.counters["UsPerExchange"] = f.perExchange * 1e6;
  state.counters["FloorUs"] = FloorSeconds(line) * 1e6;
}

// Auto and rts alternate a few times on one terminal; the least of each is
// taken, so a moment of load on the machine does not count as the mode's.
constexpr int RtsRounds = 3;

void RtsAdded(benchmark::State& state) {
  const protocol::LineSetting line = LineAt(static_cast<std::uint32_t>(state.range(0)));
  const FarSide farSide(-1, false, line.LineTime(1));
  if (!farSide.Ok()) state.SkipWithError("no pseudo-terminal");
  auto previous = d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  double autoBest = 1e9, rtsBest = 1e9;
  std::uint64_t failed = 0;
  for (auto _ : state) {
    for (int round = 0; round < RtsRounds; ++round) {
      const RunFigures a = RunPlanOnce(PlanAt(farSide.Port(), line, protocol::Direction::Auto));
      const RunFigures r = RunPlanOnce(PlanAt(farSide.Port(), line, protocol::Direction::Rts));
      failed += a.failed + r.failed;
      autoBest = std::min(autoBest, a.perExchange);
      rtsBest = std::min(rtsBest, r.perExchange);
    }
  }
  d2xx::InstallBackend(std::move(previous));
  if (failed != 0) state.SkipWithError("an exchange failed");
  state.counters["AutoUsPerExchange"] = autoBest * 1e6;
  state.counters["RtsUsPerExchange"] = rtsBest * 1e6;
  state.counters["RtsAddedUs"] = (rtsBest - autoBest) * 1e6;
  state.counters["CharacterUs"] = std::chrono::duration<double, std::micro>(line.LineTime(1)).count();
  state.counters["RtsToFloor"] = rtsBest / FloorSeconds(line);
}

constexpr std::uint8_t AbsentAddress = 0x7E;

// Mean time of one FT_Write of the request in `mode`, on the open terminal.
double WriteSeconds(const std::string& port, const protocol::LineSetting& line, d2xx::DirectionMode mode) {
  d2xx::FT_HANDLE h = nullptr;
  std::string name = port;
  if (d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &h) != d2xx::status::Ok) return 0;
  d2xx::DWORD actual = 0;
  const d2xx::DirectionSetting direction{mode};
  if (d2xx::SetBaudRate(h, line.baud, &actual) != d2xx::status::Ok ||
      d2xx::FT_SetDataCharacteristics(h, line.dataBits, line.stopBits == 1 ? d2xx::OneStopBit : d2xx::TwoStopBits,
                                      d2xx::NoParity) != d2xx::status::Ok ||
      d2xx::SetDirection(h, &direction) != d2xx::status::Ok) {
    d2xx::FT_Close(h);
    return 0;
  }
  std::array<std::uint8_t, 64> frame{};
  const std::size_t length = protocol::BuildFrameInto(frame, {AbsentAddress, 0x10, 0, 3, 0x1234}, {});
  double seconds = 0;
  const std::uint32_t calls = ExchangesAt(line.baud);
  for (std::uint32_t i = 0; i < calls; ++i) {
    d2xx::DWORD written = 0;
    const auto start = std::chrono::steady_clock::now();
    d2xx::FT_Write(h, frame.data(), static_cast<d2xx::DWORD>(length), &written);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The next frame after this one's line time, as a run would send it.
    std::this_thread::sleep_for(line.LineTime(length));
  }
  d2xx::FT_Close(h);
  return seconds / calls;
}

void RtsWrite(benchmark::State& state) {
  const protocol::LineSetting line = LineAt(static_cast<std::uint32_t>(state.range(0)));
  const FarSide farSide(-1, false, line.LineTime(1));
  if (!farSide.Ok()) state.SkipWithError("no pseudo-terminal");
  auto previous = d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  double autoWrite = 0, rtsWrite = 0;
  for (auto _ : state) {
    autoWrite = WriteSeconds(farSide.Port(), line, d2xx::DirectionMode::Auto);
    rtsWrite = WriteSeconds(farSide.Port(), line, d2xx::DirectionMode::Rts);
  }
  d2xx::InstallBackend(std::move(previous));
  if (autoWrite == 0 || rtsWrite == 0) state.SkipWithError("the terminal refused a call");
  state.counters["AutoWriteUs"] = autoWrite * 1e6;
  state.counters["RtsWriteUs"] = rtsWrite * 1e6;
  state.counters["RtsHeldUs"] = (rtsWrite - autoWrite) * 1e6;
  state.counters["CharacterUs"] = std::chrono::duration<double, std::micro>(line.LineTime(1)).count();
}

BENCHMARK(UntilComplete)->ArgName("pty")->Arg(Simulated)->Arg(PseudoTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FixedWindow)->ArgName("pty")->Arg(Simulated)->Arg(PseudoTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FlatMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LateEveryTenth)->ArgName("pause")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Flood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BreakLength)->ArgName("busy")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(AtRate)
    ->ArgNames({"pty", "baud"})
    ->ArgsProduct({{Simulated, PseudoTerminal}, {9'600, 115'200, 250'000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RtsAdded)->ArgName("baud")->Arg(115'200)->Arg(250'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RtsWrite)->ArgName("baud")->Arg(9'600)->Arg(115'200)->Arg(250'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
