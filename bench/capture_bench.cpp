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
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

}  // namespace

BENCHMARK_MAIN();
