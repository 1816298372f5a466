// Listening to a bus: what splitting the line's bytes into frames costs, and
// that it holds no more memory after hours than after seconds.
//
//   SaturatedLine/Split, /Capture   one second of a 250,000-baud line with no
//       idle byte time (22,727 bytes), in the reads a 1 ms latency timer gives
//       (about 23 bytes each): CpuPercent is the share of one core it takes;
//       Capture also pairs the exchanges and writes the pcapng file through
//       the capture sink, as listen and the bus page do.
//   BigReads   the same traffic in 4 KiB reads: LineRates is how many such
//       lines one core splits.
//   MemoryFlat/N   N bytes of traffic, stray starts and noise: HeapGrowthMB is
//       what splitting and pairing them left on the heap, PeakRssMB the
//       process's peak.
//   RecordLatency_Simulated   last byte of a frame on the simulated bus to its
//       record in a capture's hands: MedianUs, P99Us, MaxUs.
//   PtyFedFlatOut   a pseudo-terminal fed as fast as it takes, read with the
//       kernel's error marking and split: LineRateMultiple.
//   ListenPtyFlood   the program itself (`listen`, text records on stdout
//       into a file and --pcap on) on a pseudo-terminal that a writer here
//       floods with valid frames, against a plain poll-and-read loop on the
//       same terminal: CPU milliseconds a MB of each (ListenMsPerMB,
//       PlainMsPerMB) and their ratio (ToPlainLoop). listen runs twice, for
//       a short and a long count of records, and the difference is taken, so
//       its start-up is no part of the figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/d2xx/Backend.h"
#include "device/d2xx/Capture.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureSink.h"
#include "exchange/capture/Pairing.h"
#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"
#include "sim/DemoBus.h"

namespace {

using protocol::CaptureTime;
using protocol::FrameSplitter;
using protocol::SplitEvent;
using protocol::StreamMark;
using Bytes = std::vector<std::uint8_t>;

constexpr CaptureTime ByteTime = std::chrono::microseconds(44);
constexpr double LineBytesPerSecond = 1e6 / 44.0;  // 22,727 at 250,000 baud 8N2

// A master polling devices 1..3 with no pause at all: a break, a request, a
// break, a reply with a few data bytes; now and then a reply is damaged or a
// stray byte stands between frames.
struct Traffic {
  Bytes bytes;
  std::vector<std::size_t> frameStarts;  // where a break stands before a frame
};

Traffic MakeTraffic(std::size_t size, std::uint32_t seed, bool hostile) {
  std::mt19937 random(seed);
  Traffic t;
  std::uint8_t transaction = 0;
  while (t.bytes.size() < size) {
    const auto device = static_cast<std::uint8_t>(1 + random() % 3);
    const Bytes request = protocol::MakeFrame({device, 16, transaction, 3, 0}, {});
    Bytes data(random() % 16);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    Bytes reply = protocol::MakeFrame({16, device, transaction, 3, 0}, data);
    ++transaction;
    if (random() % 50 == 0) reply.back() ^= 0x01;
    for (const Bytes* frame : std::initializer_list<const Bytes*>{&request, &reply}) {
      t.frameStarts.push_back(t.bytes.size());
      t.bytes.insert(t.bytes.end(), frame->begin(), frame->end());
    }
    if (random() % 20 == 0) t.bytes.push_back(static_cast<std::uint8_t>(random()));
    if (hostile && random() % 10 == 0) {
      // Start bytes with random lengths, and plain noise.
      for (int i = 0; i < 64; ++i) t.bytes.push_back(i % 2 == 0 ? protocol::FrameStart : static_cast<std::uint8_t>(random()));
      for (int i = 0; i < 64; ++i) t.bytes.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  t.bytes.resize(size);
  return t;
}

// Feeds `t` in reads of `chunk` bytes, as they would arrive on a saturated
// line from `start`; calls `sink` with each read's events.
template <class Sink>
CaptureTime FeedLine(FrameSplitter& splitter, const Traffic& t, std::size_t chunk, CaptureTime start,
                     std::vector<SplitEvent>& events, Sink&& sink) {
  std::vector<StreamMark> marks;
  std::size_t nextBreak = 0;
  CaptureTime now = start;
  for (std::size_t at = 0; at < t.bytes.size(); at += chunk) {
    const std::size_t n = std::min(chunk, t.bytes.size() - at);
    marks.clear();
    while (nextBreak < t.frameStarts.size() && t.frameStarts[nextBreak] < at + n) {
      marks.push_back({t.frameStarts[nextBreak] - at, protocol::MarkKind::Break});
      ++nextBreak;
    }
    now += ByteTime * static_cast<std::int64_t>(n);
    events.clear();
    splitter.Feed(std::span(t.bytes).subspan(at, n), marks, now, events);
    sink(events);
  }
  return now;
}

// What a capture does with each read: split it, and pair the events.
struct Capture {
  FrameSplitter splitter;
  exchange::Pairing pairing;
  std::vector<SplitEvent> events;
  std::vector<exchange::HeardExchange> exchanges;
  CaptureTime now{0};
  std::uint64_t sequence = 0;

  // Feeds `t` once, in reads of `chunk` bytes; `each` sees every event.
  template <class Each>
  void Listen(const Traffic& t, std::size_t chunk, Each&& each) {
    now = FeedLine(splitter, t, chunk, now, events, [&](const std::vector<SplitEvent>& heard) {
      exchanges.clear();
      for (const SplitEvent& e : heard) {
        pairing.Add(e, sequence++, exchanges);
        each(e);
      }
    });
  }
};

const Traffic& OneSecond() {
  static const Traffic t = MakeTraffic(static_cast<std::size_t>(LineBytesPerSecond), 1, false);
  return t;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Each iteration is one second of the line; `cpuSeconds` what the loop took.
void SetLineCounters(benchmark::State& state, double cpuSeconds) {
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(iterations * LineBytesPerSecond));
  // CPU time over line time, as a percentage of one core; and its inverse.
  state.counters["CpuPercent"] = cpuSeconds / iterations * 100.0;
  state.counters["LineRates"] = iterations / cpuSeconds;
}

void BM_SaturatedLine_Split(benchmark::State& state) {
  const Traffic& t = OneSecond();
  FrameSplitter splitter;
  std::vector<SplitEvent> events;
  CaptureTime now{0};
  std::size_t frames = 0;
  const double cpu = ThreadCpuSeconds();
  for (auto _ : state) {
    now = FeedLine(splitter, t, 23, now, events, [&](const std::vector<SplitEvent>& e) { frames += e.size(); });
  }
  benchmark::DoNotOptimize(frames);
  SetLineCounters(state, ThreadCpuSeconds() - cpu);
}
BENCHMARK(BM_SaturatedLine_Split)->Unit(benchmark::kMillisecond);

void BM_SaturatedLine_Capture(benchmark::State& state) {
  const Traffic& t = OneSecond();
  char path[] = "/tmp/capture-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  exchange::CaptureSinkSettings settings;
  settings.path = path;
  exchange::PcapStatus status;
  auto sink = exchange::CaptureSink::Open(settings, status);
  if (!sink) {
    state.SkipWithError(status.reason.c_str());
    return;
  }
  Capture capture;
  // Each event as the capture hands it to the sink: a record of its own.
  exchange::CaptureRecord record;
  const double cpu = ThreadCpuSeconds();
  for (auto _ : state) {
    capture.Listen(t, 23, [&](const SplitEvent& e) {
      record.event = e;
      if (!sink->Add(std::span(&record, 1))) state.SkipWithError("pcapng write failed");
    });
    // Keep the file small: a capture of hours is the disk's concern.
    if (sink->Packets() > 200000) {
      sink->Finish();
      sink = exchange::CaptureSink::Open(settings, status);
      if (!sink) break;
    }
  }
  if (sink) sink->Finish();
  const double used = ThreadCpuSeconds() - cpu;
  std::remove(path);
  SetLineCounters(state, used);
}
BENCHMARK(BM_SaturatedLine_Capture)->Unit(benchmark::kMillisecond);

void BM_BigReads(benchmark::State& state) {
  const Traffic& t = OneSecond();
  FrameSplitter splitter;
  std::vector<SplitEvent> events;
  CaptureTime now{0};
  const double cpu = ThreadCpuSeconds();
  for (auto _ : state) now = FeedLine(splitter, t, 4096, now, events, [](const std::vector<SplitEvent>&) {});
  SetLineCounters(state, ThreadCpuSeconds() - cpu);
}
BENCHMARK(BM_BigReads)->Unit(benchmark::kMillisecond);

// What the heap holds, mapped blocks included.
double HeapMegabytes() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / 1e6;
}
double PeakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1e3;
}

void BM_MemoryFlat(benchmark::State& state) {
  const auto total = static_cast<std::uint64_t>(state.range(0));
  // A block of hostile traffic replayed: the splitter and the pairing see a
  // stream of `total` bytes.
  const Traffic t = MakeTraffic(1 << 20, 2, true);
  for (auto _ : state) {
    const double heapBefore = HeapMegabytes();
    Capture capture;
    for (std::uint64_t fed = 0; fed < total; fed += t.bytes.size()) capture.Listen(t, 256, [](const SplitEvent&) {});
    state.counters["HeapGrowthMB"] = HeapMegabytes() - heapBefore;
    state.counters["PeakRssMB"] = PeakRssMegabytes();
    state.counters["FedMB"] = static_cast<double>(capture.splitter.BytesIn()) / 1e6;
    state.counters["PendingBytes"] = static_cast<double>(capture.splitter.PendingBytes());
    state.counters["OpenRequests"] = static_cast<double>(capture.pairing.OpenRequests());
  }
}
BENCHMARK(BM_MemoryFlat)->Arg(1000000)->Arg(100000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Record latency on the simulated bus: from the end of a frame's last byte on
// the line to the moment its record is in the listener's hands, over two
// seconds of the simulated master's polling (MedianUs, P99Us, MaxUs).
void BM_RecordLatency_Simulated(benchmark::State& state) {
  d2xx::InstallBackend(sim::MakeDemoBackend());
  std::vector<std::int64_t> latencies;
  for (auto _ : state) {
    exchange::CaptureSettings settings;
    settings.device = sim::DemoAdapterA;
    exchange::Capture capture(settings);
    std::string error;
    if (!capture.Open(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    std::vector<exchange::CaptureRecord> records;
    std::vector<exchange::ExchangeRecord> exchanges;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      capture.Step(std::chrono::steady_clock::now() + std::chrono::milliseconds(50), records, exchanges, error);
      const CaptureTime now = capture.CaptureTimeOf(std::chrono::steady_clock::now());
      for (const exchange::CaptureRecord& r : records) {
        if (r.event.kind == protocol::SplitKind::Frame) {
          latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - r.event.end).count());
        }
      }
      records.clear();
      exchanges.clear();
    }
    capture.Finish(records, exchanges);
  }
  d2xx::InstallBackend(nullptr);
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["Frames"] = static_cast<double>(latencies.size());
  state.counters["MedianUs"] = static_cast<double>(latencies[latencies.size() / 2]);
  state.counters["P99Us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]);
  state.counters["MaxUs"] = static_cast<double>(latencies.back());
}
BENCHMARK(BM_RecordLatency_Simulated)->Iterations(1)->Unit(benchmark::kMillisecond);

// A pseudo-terminal fed as fast as it takes, read through the serial-port
// backend's capture read (the kernel's error marking on) and split:
// LineRateMultiple is how many saturated 250,000-baud lines that is.
void BM_PtyFedFlatOut(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "capture_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend([] { return std::vector<d2xx::SerialPortDescription>{}; }));
  std::string port = ptsname(master);
  d2xx::FT_HANDLE handle = nullptr;
  if (d2xx::FT_OpenEx(port.data(), d2xx::OpenByDescription, &handle) != d2xx::status::Ok) {
    state.SkipWithError("the serial backend cannot open the pseudo-terminal");
    close(master);
    return;
  }
  const Traffic& t = OneSecond();
  std::atomic<bool> done{false};
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::thread feeder([&] {
    std::size_t at = 0;
    while (!done.load()) {
      pollfd out{master, POLLOUT, 0};
      if (poll(&out, 1, 10) <= 0) continue;
      const ssize_t n = write(master, t.bytes.data() + at, std::min<std::size_t>(4096, t.bytes.size() - at));
      if (n > 0) at = (at + static_cast<std::size_t>(n)) % t.bytes.size();
    }
  });
  FrameSplitter splitter;
  std::vector<SplitEvent> events;
  std::vector<StreamMark> marks;
  d2xx::CaptureChunk chunk;
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (d2xx::ReadCapture(handle, std::chrono::steady_clock::now() + std::chrono::milliseconds(50), 4096, &chunk) !=
        d2xx::status::Ok) {
      state.SkipWithError("capture read failed");
      break;
    }
    marks.clear();
    events.clear();
    splitter.Feed(chunk.bytes, marks, CaptureTime(chunk.arrival - start), events);
    bytes += chunk.bytes.size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done.store(true);
  feeder.join();
  d2xx::FT_Close(handle);
  close(master);
  d2xx::InstallBackend(nullptr);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["LineRateMultiple"] = static_cast<double>(bytes) / seconds / LineBytesPerSecond;
}
BENCHMARK(BM_PtyFedFlatOut)->Iterations(20000)->Unit(benchmark::kMillisecond);

// A pseudo-terminal whose far side a thread here floods with `stream`, over
// and over, as fast as the terminal takes it, until the flood is dropped.
class FloodedPty {
 public:
  explicit FloodedPty(const Bytes& stream) : stream_(stream) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    port_ = ptsname(master_);
    writer_ = std::thread([this] {
      std::size_t at = 0;
      while (!done_.load()) {
        pollfd out{master_, POLLOUT, 0};
        if (poll(&out, 1, 10) <= 0) continue;
        const ssize_t n = write(master_, stream_.data() + at, std::min<std::size_t>(4096, stream_.size() - at));
        if (n > 0) at = (at + static_cast<std::size_t>(n)) % stream_.size();
      }
    });
  }
  ~FloodedPty() {
    done_.store(true);
    if (writer_.joinable()) writer_.join();
    if (master_ >= 0) close(master_);
  }
  FloodedPty(const FloodedPty&) = delete;
  FloodedPty& operator=(const FloodedPty&) = delete;

  bool Ok() const { return !port_.empty(); }
  const std::string& Port() const { return port_; }

 private:
  const Bytes& stream_;
  int master_ = -1;
  std::string port_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

// Valid frames only, 14 bytes each: a master polling devices 1..3 and each
// answering at once, as `listen` hears a busy, healthy bus.
constexpr std::size_t FloodFrameBytes = 14;
const Bytes& FloodStream() {
  static const Bytes stream = [] {
    const Bytes RequestData{0x01, 0x02, 0x03, 0x04};
    const Bytes ReplyData{0x00, 0x2A, 0x13, 0x37};
    Bytes s;
    std::uint8_t transaction = 0;
    while (s.size() < (1u << 16)) {
      const auto device = static_cast<std::uint8_t>(1 + transaction % 3);
      const Bytes request = protocol::MakeFrame({device, 16, transaction, 3, 0}, RequestData);
      const Bytes reply = protocol::MakeFrame({16, device, transaction, 3, 0}, ReplyData);
      s.insert(s.end(), request.begin(), request.end());
      s.insert(s.end(), reply.begin(), reply.end());
      ++transaction;
    }
    // Whole frames only, so the stream joins its own start without a seam.
    s.resize(s.size() / (2 * FloodFrameBytes) * (2 * FloodFrameBytes));
    return s;
  }();
  return stream;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// `listen` on `port` until it has written `records` frame records (text, on
// stdout into `out`) with its capture in `pcap`: its CPU seconds (user and
// system), or a negative number when it failed.
double ListenCpuSeconds(const std::string& port, std::uint64_t records, const std::string& out,
                        const std::string& pcap) {
  const std::string count = std::to_string(records);
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(RS485_MONITOR_PROGRAM, RS485_MONITOR_PROGRAM, "listen", "--device", port.c_str(), "--count",
            count.c_str(), "--pcap", pcap.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The floor: a loop that polls the terminal and reads what came, 4 KiB at a
// time, as listen's reads do, until `bytes` came: its CPU seconds.
double PlainLoopCpuSeconds(const std::string& port, std::uint64_t bytes) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  std::vector<std::uint8_t> buffer(4096);
  std::uint64_t got = 0;
  const double cpu = ThreadCpuSeconds();
  while (got < bytes) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) got += static_cast<std::uint64_t>(n);
  }
  const double used = ThreadCpuSeconds() - cpu;
  ::close(fd);
  return used;
}

void BM_ListenPtyFlood(benchmark::State& state) {
  constexpr std::uint64_t ShortRecords = 50'000;
  constexpr std::uint64_t LongRecords = 650'000;
  constexpr double Megabyte = 1e6;
  const double megabytes = static_cast<double>((LongRecords - ShortRecords) * FloodFrameBytes) / Megabyte;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("capture-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  double listenMs = 0;
  double plainMs = 0;
  for (auto _ : state) {
    FloodedPty pty(FloodStream());
    if (!pty.Ok()) {
      state.SkipWithError("no pseudo-terminal");
      break;
    }
    const std::string out = (folder / "records.txt").string();
    const std::string pcap = (folder / "capture.pcapng").string();
    const double shortRun = ListenCpuSeconds(pty.Port(), ShortRecords, out, pcap);
    const double longRun = ListenCpuSeconds(pty.Port(), LongRecords, out, pcap);
    if (shortRun < 0 || longRun < 0) {
      state.SkipWithError("listen failed on the pseudo-terminal");
      break;
    }
    listenMs += (longRun - shortRun) * 1e3 / megabytes;
    plainMs += PlainLoopCpuSeconds(pty.Port(), static_cast<std::uint64_t>(megabytes * Megabyte)) * 1e3 / megabytes;
  }
  std::filesystem::remove_all(folder);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ListenMsPerMB"] = listenMs / iterations;
  state.counters["PlainMsPerMB"] = plainMs / iterations;
  state.counters["ToPlainLoop"] = plainMs > 0 ? listenMs / plainMs : 0;
}
BENCHMARK(BM_ListenPtyFlood)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
